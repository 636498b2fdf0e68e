// Rotator controller simulator on a pseudo-terminal.
//
// Plays the antenna control unit: reports the heading as three digits and CR
// (001..360) at a fixed interval, turns toward a commanded "DDD\r" at a set
// speed without crossing its end stop at north, and stops on a lone CR. The
// device to open is printed on standard output (and linked at --link); every
// frame received is logged with a timestamp on standard error.
//
//   rotator_sim [--link PATH] [--interval MS] [--speed DEG_PER_S] [--heading DEG]
//               [--stray-byte-every N] [--short-every N] [--out-of-range-every N]
//               [--silent] [--vanish-after SECONDS]

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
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

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string link;
    int intervalMs = 200;
    double speed = 6.0;
    double heading = 180.0;
    int strayEvery = 0, shortEvery = 0, outOfRangeEvery = 0;
    bool silent = false;
    double vanishAfter = -1;
};

volatile sig_atomic_t stopRequested = 0;
void OnSignal(int) { stopRequested = 1; }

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
        else if (a == "--interval") o.intervalMs = std::max(1, std::atoi(value("--interval")));
        else if (a == "--speed") o.speed = std::atof(value("--speed"));
        else if (a == "--heading") o.heading = std::atof(value("--heading"));
        else if (a == "--stray-byte-every") o.strayEvery = std::atoi(value("--stray-byte-every"));
        else if (a == "--short-every") o.shortEvery = std::atoi(value("--short-every"));
        else if (a == "--out-of-range-every") o.outOfRangeEvery = std::atoi(value("--out-of-range-every"));
        else if (a == "--silent") o.silent = true;
        else if (a == "--vanish-after") o.vanishAfter = std::atof(value("--vanish-after"));
        else {
            std::fprintf(stderr, "usage: rotator_sim [--link PATH] [--interval MS] [--speed DEG_PER_S] "
                                 "[--heading DEG] [--stray-byte-every N] [--short-every N] "
                                 "[--out-of-range-every N] [--silent] [--vanish-after SECONDS]\n");
            return false;
        }
    }
    o.heading = std::fmin(360.0, std::fmax(0.0, o.heading));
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

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!ParseArgs(argc, argv, o)) return 2;
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    signal(SIGPIPE, SIG_IGN);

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
    std::printf("%s\n", o.link.empty() ? name : o.link.c_str());
    std::fflush(stdout);
    Log("device %s", name);

    double heading = o.heading, target = heading;
    bool turning = false;
    std::string pending;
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
        if (turning) {
            // The end stop is at north: 0..360 is the whole travel, so the
            // way that does not cross it is the direct one.
            const double step = o.speed * dt;
            if (std::fabs(target - heading) <= step) {
                heading = target;
                turning = false;
            } else {
                heading += target > heading ? step : -step;
            }
        }

        if (t >= nextReport) {
            nextReport += std::chrono::milliseconds(o.intervalMs);
            if (nextReport < t) nextReport = t + std::chrono::milliseconds(o.intervalMs);
            ++reportCount;
            if (o.silent) continue;
            std::string frame = ReportFrame(heading);
            if (o.outOfRangeEvery > 0 && reportCount % o.outOfRangeEvery == 0) frame = "999\r";
            if (o.shortEvery > 0 && reportCount % o.shortEvery == 0) frame = frame.substr(1);
            if (o.strayEvery > 0 && reportCount % o.strayEvery == 0) frame = "7" + frame;
            // A full line (nobody reading) drops the report, as a UART would.
            if (write(master, frame.data(), frame.size()) < 0 && errno != EAGAIN) break;
        }
    }
    close(master);
    close(slave);
    if (!o.link.empty()) unlink(o.link.c_str());
    return 0;
}
