// The real program as the operator runs it, measured from outside: its own
// X server (Xvfb), a pseudo-terminal playing the controller, and the
// process's CPU time and memory read from /proc. The floor is the same
// window made the simplest way (bench/minimal_window.cpp --floor: a main
// window with a menu bar, the 400 x 400 map and a status line, reading the
// same reports with QSerialPort and writing each into the status line),
// built beside it and measured the same way.
//
//   program_bench VIRELO MINIMAL MAP.bmp [LINE_SECONDS] [RUNS]
//
// Prints a Markdown table: start-up to the main window being mapped (median
// of RUNS alternating starts), CPU while the controller reports at the line's
// limit of 240 reports a second (to each in turn, a second at a time, while
// both run), CPU while idle, resident memory.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& what)
{
    std::fprintf(stderr, "program_bench: %s\n", what.c_str());
    std::exit(1);
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& display, const std::string& dir, int stdoutFd = -1)
{
    const pid_t pid = ::fork();
    if (pid < 0) Die("fork");
    if (pid == 0) {
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(127);
        if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
        ::unsetenv("QT_QPA_PLATFORM");
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(stdoutFd >= 0 ? stdoutFd : null, 1);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

void Stop(pid_t pid)
{
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// CPU seconds (user + system) the process has used so far.
double CpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15; ++i) {
        rest >> field;
        if (i == 14) utime = std::stoul(field);
        if (i == 15) stime = std::stoul(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double ResidentMb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

class Xvfb {
public:
    Xvfb()
    {
        int fds[2];
        if (::pipe(fds) != 0) Die("pipe");
        pid_ = Spawn({"Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, "", "", fds[1]);
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) Die("Xvfb did not start");
        name = ":" + number;
    }
    ~Xvfb()
    {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::string name;

private:
    pid_t pid_;
};

// Starts `argv` and returns when its top-level window titled `title` is
// mapped; `elapsedMs` receives the time from the start.
pid_t StartAndWaitForWindow(const std::vector<std::string>& argv, const std::string& dir, const std::string& display,
                            const char* title, double& elapsedMs)
{
    Display* dpy = nullptr;
    for (int tries = 0; !dpy && tries < 100; ++tries) {
        dpy = XOpenDisplay(display.c_str());
        if (!dpy) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!dpy) Die("cannot open display " + display);
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, False);
    const auto t0 = Clock::now();
    const pid_t pid = Spawn(argv, display, dir);
    const auto deadline = t0 + std::chrono::seconds(20);
    bool found = false;
    while (!found && Clock::now() < deadline) {
        if (!XPending(dpy)) {
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            ::poll(&p, 1, 50);
            continue;
        }
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type != MapNotify) continue;
        char* name = nullptr;
        if (XFetchName(dpy, e.xmap.window, &name) && name) {
            found = std::strcmp(name, title) == 0;
            XFree(name);
        }
    }
    elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    XCloseDisplay(dpy);
    if (!found) Die(std::string("no window \"") + title + "\" appeared");
    return pid;
}

std::string TempDir()
{
    char path[] = "/tmp/virelo-program-bench-XXXXXX";
    if (!::mkdtemp(path)) Die("mkdtemp");
    return path;
}

int FreeUdpPort()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures {
    double startupMs = 0, residentMb = 0, idleCpu = 0, lineCpu = -1, stillCpu = -1;
    long reportsWritten = 0;
};

// Writes one report every 1/240 s on absolute deadlines for `seconds`, the
// heading moving one degree a report or standing still; returns how many
// were written.
long FeedReports(int master, double seconds, bool moving)
{
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    const long periodNs = 1000000000L / 240;
    const long total = static_cast<long>(seconds * 240);
    char buffer[4096];
    for (long i = 0; i < total; ++i) {
        char report[5];
        std::snprintf(report, sizeof report, "%03ld\r", moving ? i % 360 + 1 : 100);
        if (::write(master, report, 4) != 4) Die("write to the pseudo-terminal");
        while (::read(master, buffer, sizeof buffer) > 0) {
        }
        next.tv_nsec += periodNs;
        if (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    return total;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: program_bench VIRELO MINIMAL MAP.bmp [LINE_SECONDS] [RUNS]\n");
        return 2;
    }
    const auto absolute = [](const char* path) {
        char* resolved = ::realpath(path, nullptr);
        if (!resolved) Die(std::string("no such file: ") + path);
        std::string result = resolved;
        std::free(resolved);
        return result;
    };
    const std::string virelo = absolute(argv[1]), minimal = absolute(argv[2]), map = absolute(argv[3]);
    const double lineSeconds = argc > 4 ? std::atof(argv[4]) : 30;
    const int runs = argc > 5 ? std::atoi(argv[5]) : 15;
    const double idleSeconds = 5;

    Xvfb x;
    const std::string dir = TempDir();
    if (std::system(("cp '" + virelo + "' '" + dir + "/virelo'").c_str()) != 0) Die("cannot copy the program");

    // One pseudo-terminal for each, so that both can run at once.
    struct Line {
        int master = -1, slave = -1;
        char name[256] = {};
    } floorLine, programLine;
    for (Line* line : {&floorLine, &programLine}) {
        if (::openpty(&line->master, &line->slave, line->name, nullptr, nullptr) != 0) Die("openpty");
        termios raw{};
        ::tcgetattr(line->slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(line->slave, TCSANOW, &raw);
        ::fcntl(line->master, F_SETFL, ::fcntl(line->master, F_GETFL) | O_NONBLOCK);
        // The programs open their line by name and inherit neither end.
        ::fcntl(line->master, F_SETFD, FD_CLOEXEC);
        ::fcntl(line->slave, F_SETFD, FD_CLOEXEC);
    }
    {
        std::ofstream ini(dir + "/options.ini", std::ios::binary);
        ini << "[IP]\r\nIdUDPServer1=127.0.0.1\r\n[Port]\r\nIdUDPServer1=" << FreeUdpPort()
            << "\r\n[ComPort]\r\nComPort1=" << programLine.name << "\r\n[Image]\r\nImage1=" << map << "\r\n";
    }
    const std::vector<std::string> floorCommand = {minimal, "--floor", floorLine.name, map};
    const std::vector<std::string> programCommand = {dir + "/virelo"};

    // Starts alternate between the floor and the program, so that the
    // machine's load swings fall on both alike.
    Figures program, floor;
    std::vector<double> programStarts, floorStarts;
    for (int run = 0; run < runs; ++run) {
        double ms = 0;
        Stop(StartAndWaitForWindow(floorCommand, dir, x.name, "Minimal", ms));
        floorStarts.push_back(ms);
        Stop(StartAndWaitForWindow(programCommand, dir, x.name, "Virelo v1", ms));
        programStarts.push_back(ms);
    }

    // Then both run side by side, and the reports go to one and then the
    // other in slices of a second, so that the load swings of a shared
    // machine fall on both alike; each one's CPU is counted in its own
    // slices only.
    double ms = 0;
    const pid_t floorPid = StartAndWaitForWindow(floorCommand, dir, x.name, "Minimal", ms);
    const pid_t programPid = StartAndWaitForWindow(programCommand, dir, x.name, "Virelo v1", ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    floor.residentMb = ResidentMb(floorPid);
    program.residentMb = ResidentMb(programPid);
    const auto idleCpu = [&](pid_t pid) {
        const double c0 = CpuSeconds(pid);
        std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
        return (CpuSeconds(pid) - c0) / idleSeconds * 100;
    };
    floor.idleCpu = idleCpu(floorPid);
    program.idleCpu = idleCpu(programPid);
    struct Load {
        double cpu = 0, wall = 0;
        double Percent() const { return wall > 0 ? cpu / wall * 100 : 0; }
    };
    const auto feed = [&](pid_t pid, const Line& line, double seconds, bool moving, Load& load, long& written) {
        const double before = CpuSeconds(pid);
        const auto t0 = Clock::now();
        written += FeedReports(line.master, seconds, moving);
        load.wall += std::chrono::duration<double>(Clock::now() - t0).count();
        load.cpu += CpuSeconds(pid) - before;
    };
    Load floorLoad, programLoad, stillLoad;
    const int slices = std::max(1, static_cast<int>(lineSeconds));
    for (int i = 0; i < slices; ++i) {
        feed(floorPid, floorLine, lineSeconds / slices, true, floorLoad, floor.reportsWritten);
        feed(programPid, programLine, lineSeconds / slices, true, programLoad, program.reportsWritten);
    }
    long stillReports = 0;
    feed(programPid, programLine, lineSeconds, false, stillLoad, stillReports);
    floor.lineCpu = floorLoad.Percent();
    program.lineCpu = programLoad.Percent();
    program.stillCpu = stillLoad.Percent();
    floor.residentMb = std::max(floor.residentMb, ResidentMb(floorPid));
    program.residentMb = std::max(program.residentMb, ResidentMb(programPid));
    Stop(floorPid);
    Stop(programPid);
    program.startupMs = Median(programStarts);
    floor.startupMs = Median(floorStarts);
    std::system(("rm -rf '" + dir + "'").c_str());

    std::printf("| measure | Virelo | floor | ratio | goal |\n|---|---|---|---|---|\n");
    std::printf("| start to the main window mapped, median of %d alternating starts | %.0f ms | %.0f ms | %.2f | at most 1.1 |\n",
                runs, program.startupMs, floor.startupMs, program.startupMs / floor.startupMs);
    std::printf("| CPU at 240 reports/s, %.0f s each in alternating 1 s slices (%ld reports each, heading moving) | %.2f %% | %.2f %% | %.2f | at most 0.5 |\n",
                lineSeconds, program.reportsWritten, program.lineCpu, floor.lineCpu, program.lineCpu / floor.lineCpu);
    std::printf("| CPU at 240 reports/s, %.0f s (heading standing still) | %.2f %% | | | |\n", lineSeconds,
                program.stillCpu);
    std::printf("| CPU while idle, %.0f s | %.2f %% | %.2f %% | | 0 |\n", idleSeconds, program.idleCpu, floor.idleCpu);
    std::printf("| resident memory (highest, idle or at line rate) | %.1f MB | %.1f MB | %.2f | |\n", program.residentMb,
                floor.residentMb, program.residentMb / floor.residentMb);
    return 0;
}
