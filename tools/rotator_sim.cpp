// Rotator controller simulator on a pseudo-terminal.
//
// Plays the antenna control unit. The built-in dialect reports the heading as
// three digits and CR (001..360) at a fixed interval, turns toward a
// commanded "DDD\r" at a set speed without crossing its end stop at north,
// and stops on a lone CR. The device to open is printed on standard output
// (and linked at --link); every frame received is logged with a timestamp on
// standard error.
//
// The other dialects only answer when asked, as those controllers do:
//
//   --dialect gs232b  (Yaesu GS-232B; commands end with CR, replies with CR LF)
//     C            -> "AZ=aaa"            C2 -> "AZ=aaa  EL=eee"    B -> "EL=eee"
//     Maaa         turn to aaa (elevation kept)    Waaa eee  turn to aaa and eee
//     S  all stop  A  azimuth stop        R / L  turn right / left to the stop
//     E  elevation stop  U / D  elevation up / down to the stop
//     Xn  speed 1..4: accepted, nothing else happens
//     anything else -> "?>"               an empty command is ignored
//   --dialect easycomm2  (Easycomm II; words separated by blanks, CR or LF)
//     AZ EL        -> "AZaaa.a ELeee.e" LF   (each word asked answers; one line per command line)
//     AZaaa.a      turn to aaa.a           ELeee.e  turn the elevation to eee.e
//     SA / SE      stop azimuth / elevation    ML / MR  turn left / right to the stop
//     VE           -> "VE1.0"              unknown words are ignored
//
// The azimuth travel is --min-azimuth..--max-azimuth (default 0..360), taken
// directly, never across the stops; the elevation travel is 0..--max-elevation
// (90, or 180 for a rotator that flips over the top) at --elevation-speed,
// both axes turning at once. SIGUSR1 makes any dialect stop answering
// (as --silent does from the start) and SIGUSR2 makes it answer again.
//
// Faults, for rehearsing what the program's protections catch, in every
// dialect: --fault NAME[:AMOUNT] at start, or a line "fault NAME [AMOUNT]"
// on the control socket (a Unix stream socket at PATH.control beside the
// --link PATH, or at --control PATH; each line is answered "ok" or
// "error: ..."):
//   stall          the heading stands still while commanded (a frozen
//                  sensor, a jammed mast)
//   slow [F]       the motor turns at F times its speed (0.05)
//   reverse        the motor turns away from the target
//   coast [DEG]    a turn runs DEG (20) past its target before it stops
//   noise [DEG]    every other report is DEG (15) off, alternately each way
//   slip [DEG/S]   while idle the heading creeps DEG/S (3) a second
//   none           healthy again
//
//   rotator_sim [--link PATH] [--dialect builtin|gs232b|easycomm2] [--interval MS]
//               [--speed DEG_PER_S] [--heading DEG] [--min-azimuth DEG] [--max-azimuth DEG]
//               [--elevation DEG] [--max-elevation DEG] [--elevation-speed DEG_PER_S]
//               [--stray-byte-every N] [--short-every N] [--out-of-range-every N]
//               [--silent] [--vanish-after SECONDS] [--fault NAME[:AMOUNT]] [--control PATH]

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Dialect { Builtin, Gs232b, Easycomm2 };

enum class FaultKind { None, Stall, Slow, Reverse, Coast, Noise, Slip };

// The fault the mast has now, and what it needs to play it.
struct Fault {
    FaultKind kind = FaultKind::None;
    double amount = 0;
    double coastLeft = 0;
    double direction = 1;
    bool wasTurning = false;
    double lastTarget = 0;
    long reports = 0;
};

// "stall", "slip 3", "coast:30": the fault, or false when there is none such.
bool ParseFault(std::string text, Fault& fault)
{
    for (char& c : text)
        if (c == ':' || c == '\t') c = ' ';
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
    const std::size_t space = text.find(' ');
    const std::string name = text.substr(0, space);
    double amount = -1;
    if (space != std::string::npos) {
        char* end = nullptr;
        amount = std::strtod(text.c_str() + space + 1, &end);
        if (!end || *end != '\0' || !std::isfinite(amount) || amount < 0) return false;
    }
    static const struct {
        const char* name;
        FaultKind kind;
        double amount;
    } kinds[] = {{"none", FaultKind::None, 0},       {"stall", FaultKind::Stall, 0}, {"slow", FaultKind::Slow, 0.05},
                 {"reverse", FaultKind::Reverse, 0}, {"coast", FaultKind::Coast, 20}, {"noise", FaultKind::Noise, 15},
                 {"slip", FaultKind::Slip, 3}};
    for (const auto& k : kinds) {
        if (name != k.name) continue;
        fault = Fault{};
        fault.kind = k.kind;
        fault.amount = amount >= 0 ? amount : k.amount;
        return true;
    }
    return false;
}

// One step of the azimuth's motion with the fault the mast has.
void MoveAzimuth(double& heading, double& target, bool& turning, double step, double dt, double low, double high,
                 Fault& f)
{
    if (turning && (!f.wasTurning || target != f.lastTarget)) {
        // A new turn: a coasting motor runs past this one's target.
        f.coastLeft = f.kind == FaultKind::Coast ? f.amount : 0;
        if (target != heading) f.direction = target > heading ? 1 : -1;
    }
    f.wasTurning = turning;
    if (!turning) {
        if (f.kind == FaultKind::Slip) heading = std::fmin(high, std::fmax(low, heading + f.amount * dt));
        f.lastTarget = target;
        return;
    }
    switch (f.kind) {
    case FaultKind::Stall:
        break;
    case FaultKind::Reverse:
        heading = std::fmin(high, std::fmax(low, heading - f.direction * step));
        break;
    default: {
        if (f.kind == FaultKind::Slow) step *= f.amount;
        if (std::fabs(target - heading) <= step) {
            heading = target;
            if (f.coastLeft > 0) {
                target = std::fmin(high, std::fmax(low, target + f.direction * f.coastLeft));
                f.coastLeft = 0;
            } else {
                turning = false;
            }
        } else {
            heading += target > heading ? step : -step;
        }
    }
    }
    f.lastTarget = target;
    f.wasTurning = turning;
}

// The heading as the sensor reports it.
double Shown(double heading, Fault& f, double low, double high)
{
    if (f.kind != FaultKind::Noise) return heading;
    const double off = (f.reports++ % 2) ? f.amount : -f.amount;
    return std::fmin(high, std::fmax(low, heading + off));
}

Fault fault;

struct Options {
    std::string link;
    Dialect dialect = Dialect::Builtin;
    double minAzimuth = 0.0, maxAzimuth = 360.0;
    int intervalMs = 200;
    double speed = 6.0;
    double heading = 180.0;
    double elevation = 0.0, maxElevation = 90.0, elevationSpeed = 2.5;
    int strayEvery = 0, shortEvery = 0, outOfRangeEvery = 0;
    bool silent = false;
    double vanishAfter = -1;
    std::string control;
};

volatile sig_atomic_t stopRequested = 0;
void OnSignal(int) { stopRequested = 1; }
// 1: answer, 0: keep quiet (SIGUSR1), back to 1 on SIGUSR2.
volatile sig_atomic_t answering = 1;
void OnQuiet(int) { answering = 0; }
void OnAnswer(int) { answering = 1; }

void Log(const char* format, const std::string& text)
{
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const time_t secs = static_cast<time_t>(ms / 1000);
    struct tm local {};
    localtime_r(&secs, &local);
    std::fprintf(stderr, "[%02d:%02d:%02d.%03d] ", local.tm_hour, local.tm_min, local.tm_sec,
                 static_cast<int>(ms % 1000));
    std::fprintf(stderr, format, text.c_str());
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

std::string Visible(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r') out += "\\r";
        else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else out += static_cast<char>(c);
    }
    return out;
}

bool ParseArgs(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "rotator_sim: %s needs a value\n", name);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--link") o.link = value("--link");
        else if (a == "--dialect") {
            const std::string d = value("--dialect");
            if (d == "builtin") o.dialect = Dialect::Builtin;
            else if (d == "gs232b") o.dialect = Dialect::Gs232b;
            else if (d == "easycomm2") o.dialect = Dialect::Easycomm2;
            else {
                std::fprintf(stderr, "rotator_sim: unknown dialect %s (builtin, gs232b, easycomm2)\n", d.c_str());
                return false;
            }
        }
        else if (a == "--min-azimuth") o.minAzimuth = std::atof(value("--min-azimuth"));
        else if (a == "--max-azimuth") o.maxAzimuth = std::atof(value("--max-azimuth"));
        else if (a == "--interval") o.intervalMs = std::max(1, std::atoi(value("--interval")));
        else if (a == "--speed") o.speed = std::atof(value("--speed"));
        else if (a == "--heading") o.heading = std::atof(value("--heading"));
        else if (a == "--elevation") o.elevation = std::atof(value("--elevation"));
        else if (a == "--max-elevation") o.maxElevation = std::atof(value("--max-elevation"));
        else if (a == "--elevation-speed") o.elevationSpeed = std::atof(value("--elevation-speed"));
        else if (a == "--stray-byte-every") o.strayEvery = std::atoi(value("--stray-byte-every"));
        else if (a == "--short-every") o.shortEvery = std::atoi(value("--short-every"));
        else if (a == "--out-of-range-every") o.outOfRangeEvery = std::atoi(value("--out-of-range-every"));
        else if (a == "--silent") o.silent = true;
        else if (a == "--vanish-after") o.vanishAfter = std::atof(value("--vanish-after"));
        else if (a == "--control") o.control = value("--control");
        else if (a == "--fault") {
            const std::string f = value("--fault");
            if (!ParseFault(f, fault)) {
                std::fprintf(stderr, "rotator_sim: unknown fault %s (stall, slow, reverse, coast, noise, slip, none)\n",
                             f.c_str());
                return false;
            }
        }
        else {
            std::fprintf(stderr, "usage: rotator_sim [--link PATH] [--dialect builtin|gs232b|easycomm2] "
                                 "[--interval MS] [--speed DEG_PER_S] "
                                 "[--heading DEG] [--min-azimuth DEG] [--max-azimuth DEG] "
                                 "[--elevation DEG] [--max-elevation DEG] [--elevation-speed DEG_PER_S] "
                                 "[--stray-byte-every N] [--short-every N] "
                                 "[--out-of-range-every N] [--silent] [--vanish-after SECONDS] "
                                 "[--fault NAME[:AMOUNT]] [--control PATH]\n");
            return false;
        }
    }
    if (o.maxAzimuth < o.minAzimuth) std::swap(o.minAzimuth, o.maxAzimuth);
    if (o.dialect == Dialect::Builtin) o.heading = std::fmin(360.0, std::fmax(0.0, o.heading));
    else o.heading = std::fmin(o.maxAzimuth, std::fmax(o.minAzimuth, o.heading));
    o.maxElevation = std::fmin(180.0, std::fmax(0.0, o.maxElevation));
    o.elevation = std::fmin(o.maxElevation, std::fmax(0.0, o.elevation));
    return true;
}

// The controller's own frame: 1..360; a heading at the stop reads 360.
std::string ReportFrame(double heading)
{
    long value = std::lround(heading);
    if (value <= 0 || value > 360) value = 360;
    char frame[24];
    std::snprintf(frame, sizeof frame, "%03ld\r", value);
    return frame;
}

// What a dialect controller does with the motion; the main loop moves it.
struct Motion {
    double heading = 0, target = 0;
    double elevation = 0, elevationTarget = 0;
    bool turning = false, raising = false;

    void Elevate(double to, const Options& o)
    {
        elevationTarget = std::fmin(o.maxElevation, std::fmax(0.0, to));
        raising = true;
    }
    void HoldElevation()
    {
        raising = false;
        elevationTarget = elevation;
    }
};

// One step of an axis toward its target; false once it is there.
bool Approach(double& value, double target, double step)
{
    if (std::fabs(target - value) <= step) {
        value = target;
        return false;
    }
    value += target > value ? step : -step;
    return true;
}

std::string Fixed(const char* format, double value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// One GS-232B command (without its CR); returns the reply, CR LF included, or "".
std::string Gs232bCommand(const std::string& command, Motion& m, const Options& o)
{
    std::string c = command;
    while (!c.empty() && (c.back() == '\n' || c.back() == ' ')) c.pop_back();
    while (!c.empty() && (c.front() == '\n' || c.front() == ' ')) c.erase(c.begin());
    for (char& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const auto whole = [](double v) { return static_cast<int>(std::lround(v)); };
    char reply[64];
    if (c.empty()) return "";
    if (c == "C") {
        std::snprintf(reply, sizeof reply, "AZ=%03d\r\n", whole(Shown(m.heading, fault, o.minAzimuth, o.maxAzimuth)));
        return reply;
    }
    if (c == "C2") {
        std::snprintf(reply, sizeof reply, "AZ=%03d  EL=%03d\r\n",
                      whole(Shown(m.heading, fault, o.minAzimuth, o.maxAzimuth)), whole(m.elevation));
        return reply;
    }
    if (c == "B") {
        std::snprintf(reply, sizeof reply, "EL=%03d\r\n", whole(m.elevation));
        return reply;
    }
    if (c == "S" || c == "A") {
        m.turning = false;
        m.target = m.heading;
        if (c == "S") m.HoldElevation();
        return "";
    }
    if (c == "E") {
        m.HoldElevation();
        return "";
    }
    if (c == "U" || c == "D") {
        m.Elevate(c == "U" ? o.maxElevation : 0.0, o);
        return "";
    }
    if ((c.size() == 2 && c[0] == 'X' && c[1] >= '1' && c[1] <= '4')) return "";
    if (c == "R" || c == "L") {
        m.target = c == "R" ? o.maxAzimuth : o.minAzimuth;
        m.turning = true;
        return "";
    }
    if ((c[0] == 'M' || c[0] == 'W') && c.size() >= 4 && std::isdigit(static_cast<unsigned char>(c[1])) &&
        std::isdigit(static_cast<unsigned char>(c[2])) && std::isdigit(static_cast<unsigned char>(c[3]))) {
        const double az = std::atof(c.substr(1, 3).c_str());
        if (c[0] == 'W') {
            if (c.size() != 8 || c[4] != ' ' || !std::isdigit(static_cast<unsigned char>(c[5])) ||
                !std::isdigit(static_cast<unsigned char>(c[6])) || !std::isdigit(static_cast<unsigned char>(c[7])))
                return "?>\r\n";
            m.Elevate(std::atof(c.substr(5).c_str()), o);
        } else if (c.size() != 4) {
            return "?>\r\n";
        }
        m.target = std::fmin(o.maxAzimuth, std::fmax(o.minAzimuth, az));
        m.turning = true;
        return "";
    }
    return "?>\r\n";
}

// One Easycomm II word; a query adds its answer to `reply`.
void Easycomm2Word(const std::string& word, Motion& m, const Options& o, std::string& reply)
{
    const auto add = [&](const std::string& part) {
        if (!reply.empty()) reply += ' ';
        reply += part;
    };
    if (word == "AZ") add(Fixed("AZ%.1f", Shown(m.heading, fault, o.minAzimuth, o.maxAzimuth)));
    else if (word == "EL") add(Fixed("EL%.1f", m.elevation));
    else if (word == "VE") add("VE1.0");
    else if (word == "SA") {
        m.turning = false;
        m.target = m.heading;
    } else if (word == "SE") {
        m.HoldElevation();
    } else if (word == "ML" || word == "MR") {
        m.target = word == "MR" ? o.maxAzimuth : o.minAzimuth;
        m.turning = true;
    } else if (word.size() > 2 && word.compare(0, 2, "AZ") == 0) {
        char* end = nullptr;
        const double az = std::strtod(word.c_str() + 2, &end);
        if (end && *end == '\0') {
            m.target = std::fmin(o.maxAzimuth, std::fmax(o.minAzimuth, az));
            m.turning = true;
        }
    } else if (word.size() > 2 && word.compare(0, 2, "EL") == 0) {
        char* end = nullptr;
        const double el = std::strtod(word.c_str() + 2, &end);
        if (end && *end == '\0') m.Elevate(el, o);
    }
}

// The control socket: a listener and the lines its clients send.
struct ControlClient {
    int fd;
    std::string pending;
};

int OpenControl(const std::string& path)
{
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "rotator_sim: control socket path too long: %s\n", path.c_str());
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0) {
        std::perror("rotator_sim: control socket");
        if (listener >= 0) close(listener);
        return -1;
    }
    return listener;
}

std::string ControlLine(const std::string& line)
{
    std::string text = line;
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.rfind("fault ", 0) != 0) return "error: expected fault NAME [AMOUNT]\n";
    if (!ParseFault(text.substr(6), fault)) return "error: unknown fault (stall, slow, reverse, coast, noise, slip, none)\n";
    Log("fault %s", text.substr(6));
    return "ok\n";
}

void ServeControl(int listener, std::vector<ControlClient>& clients)
{
    if (listener < 0) return;
    for (int fd; clients.size() < 8 && (fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
        clients.push_back({fd, {}});
    for (auto it = clients.begin(); it != clients.end();) {
        char buffer[256];
        const ssize_t n = read(it->fd, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || it->pending.size() > 1024) {
            close(it->fd);
            it = clients.erase(it);
            continue;
        }
        if (n > 0) it->pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = it->pending.find('\n')) != std::string::npos;) {
            const std::string reply = ControlLine(it->pending.substr(0, end));
            it->pending.erase(0, end + 1);
            if (write(it->fd, reply.data(), reply.size()) < 0) break;
        }
        ++it;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!ParseArgs(argc, argv, o)) return 2;
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGUSR1, OnQuiet);
    signal(SIGUSR2, OnAnswer);
    if (o.silent) answering = 0;

    int master = -1, slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("rotator_sim: openpty");
        return 1;
    }
    // Raw line from the start, so nothing is echoed back before the program
    // opening the device sets its own modes. The slave end stays open here so
    // the master does not see a hang-up while nobody has the device open.
    termios raw {};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    cfsetspeed(&raw, B9600);
    tcsetattr(slave, TCSANOW, &raw);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    if (!o.link.empty()) {
        unlink(o.link.c_str());
        if (symlink(name, o.link.c_str()) != 0) {
            std::perror("rotator_sim: symlink");
            return 1;
        }
    }
    const std::string controlPath = !o.control.empty() ? o.control : o.link.empty() ? std::string() : o.link + ".control";
    const int control = controlPath.empty() ? -1 : OpenControl(controlPath);
    std::vector<ControlClient> controlClients;
    std::printf("%s\n", o.link.empty() ? name : o.link.c_str());
    std::fflush(stdout);
    Log("device %s", name);
    if (fault.kind != FaultKind::None) Log("fault %s", "set at start");

    double heading = o.heading, target = heading;
    bool turning = false;
    std::string pending;
    Motion motion;
    motion.heading = motion.target = o.heading;
    motion.elevation = motion.elevationTarget = o.elevation;
    std::string easycommReply;
    bool wasAnswering = answering != 0;
    long reportCount = 0;
    const auto started = Clock::now();
    auto nextReport = started;
    auto lastStep = started;

    while (!stopRequested) {
        const auto now = Clock::now();
        if (o.vanishAfter >= 0 &&
            std::chrono::duration<double>(now - started).count() >= o.vanishAfter) {
            Log("%s", "vanishing");
            break;
        }
        const int waitMs = static_cast<int>(std::max<long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(nextReport - now).count()));
        ServeControl(control, controlClients);
        if ((answering != 0) != wasAnswering) {
            wasAnswering = answering != 0;
            Log("%s", wasAnswering ? "answering again" : "not answering");
        }
        if (o.dialect != Dialect::Builtin) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
                char buffer[256];
                const ssize_t n = read(master, buffer, sizeof buffer);
                for (ssize_t i = 0; i < n; ++i) {
                    const char c = buffer[i];
                    std::string reply;
                    if (o.dialect == Dialect::Gs232b) {
                        if (c != '\r') {
                            pending.push_back(c);
                            continue;
                        }
                        reply = Gs232bCommand(pending, motion, o);
                        Log("rx %s", Visible(pending + "\r"));
                        pending.clear();
                    } else {
                        const bool separator = c == ' ' || c == '\r' || c == '\n';
                        if (!separator) {
                            pending.push_back(c);
                            continue;
                        }
                        if (!pending.empty()) {
                            Log("rx %s", Visible(pending));
                            Easycomm2Word(pending, motion, o, easycommReply);
                            pending.clear();
                        }
                        if (c == ' ' || easycommReply.empty()) continue;
                        reply = easycommReply + "\n";
                        easycommReply.clear();
                    }
                    if (reply.empty() || !answering) continue;
                    Log("tx %s", Visible(reply));
                    if (write(master, reply.data(), reply.size()) < 0 && errno != EAGAIN) stopRequested = 1;
                }
            }
            const auto t = Clock::now();
            const double dt = std::chrono::duration<double>(t - lastStep).count();
            lastStep = t;
            MoveAzimuth(motion.heading, motion.target, motion.turning, o.speed * dt, dt, o.minAzimuth, o.maxAzimuth,
                        fault);
            if (motion.raising)
                motion.raising = Approach(motion.elevation, motion.elevationTarget, o.elevationSpeed * dt);
            continue;
        }
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, std::min(waitMs, 50)) > 0 && (p.revents & POLLIN)) {
            char buffer[256];
            const ssize_t n = read(master, buffer, sizeof buffer);
            for (ssize_t i = 0; i < n; ++i) {
                pending.push_back(buffer[i]);
                if (buffer[i] != '\r') continue;
                const std::string frame = pending.substr(0, pending.size() - 1);
                pending.clear();
                if (frame.empty()) {
                    turning = false;
                    target = heading;
                    Log("rx %s stop", "\\r");
                } else if (frame.size() == 3 && std::isdigit(static_cast<unsigned char>(frame[0])) &&
                           std::isdigit(static_cast<unsigned char>(frame[1])) &&
                           std::isdigit(static_cast<unsigned char>(frame[2]))) {
                    target = std::fmin(360.0, std::atof(frame.c_str()));
                    turning = true;
                    Log("rx %s turn", Visible(frame + "\r"));
                } else {
                    Log("rx %s unknown frame, ignored", Visible(frame + "\r"));
                }
            }
        }

        const auto t = Clock::now();
        const double dt = std::chrono::duration<double>(t - lastStep).count();
        lastStep = t;
        // The end stop is at north: 0..360 is the whole travel, so the way
        // that does not cross it is the direct one.
        MoveAzimuth(heading, target, turning, o.speed * dt, dt, 0.0, 360.0, fault);

        if (t >= nextReport) {
            nextReport += std::chrono::milliseconds(o.intervalMs);
            if (nextReport < t) nextReport = t + std::chrono::milliseconds(o.intervalMs);
            ++reportCount;
            if (!answering) continue;
            std::string frame = ReportFrame(Shown(heading, fault, 0.0, 360.0));
            if (o.outOfRangeEvery > 0 && reportCount % o.outOfRangeEvery == 0) frame = "999\r";
            if (o.shortEvery > 0 && reportCount % o.shortEvery == 0) frame = frame.substr(1);
            if (o.strayEvery > 0 && reportCount % o.strayEvery == 0) frame = "7" + frame;
            // A full line (nobody reading) drops the report, as a UART would.
            if (write(master, frame.data(), frame.size()) < 0 && errno != EAGAIN) break;
        }
    }
    for (const ControlClient& c : controlClients) close(c.fd);
    if (control >= 0) {
        close(control);
        unlink(controlPath.c_str());
    }
    close(master);
    close(slave);
    if (!o.link.empty()) unlink(o.link.c_str());
    return 0;
}
