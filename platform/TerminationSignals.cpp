#include "platform/TerminationSignals.h"

#include <QSocketNotifier>

#include <csignal>

#ifdef Q_OS_WIN
#include <QGuiApplication>
#include <QSessionManager>

namespace virelo {

// A Windows program is not ended by signals: a session that ends asks it
// through Qt (WM_QUERYENDSESSION, commitDataRequest) and ends the process
// soon after, without going back to its event loop. The request is answered
// at once, as SIGTERM is on Linux, so that the program closes through its
// normal path while it still can.
void TerminationSignals::CatchFromNowOn() {}

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { emit Received(SIGTERM); },
                Qt::DirectConnection);
}

TerminationSignals::~TerminationSignals() = default;

void TerminationSignals::Drain() {}

}  // namespace virelo

#else
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace virelo {

namespace {

int gPipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

extern "C" void OnTerminationSignal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    if (gPipe[0] >= 0) (void)!::write(gPipe[0], &byte, 1);
    errno = saved;
}

}  // namespace

void TerminationSignals::CatchFromNowOn()
{
    if (gPipe[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gPipe) != 0) {
        gPipe[0] = gPipe[1] = -1;
        return;
    }
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals) ::sigaction(number, &action, nullptr);
}

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    CatchFromNowOn();
    if (gPipe[1] < 0) return;
    // A signal caught before now waits in the socket and is delivered as
    // soon as the event loop runs.
    notifier_ = new QSocketNotifier(gPipe[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::Drain);
}

TerminationSignals::~TerminationSignals()
{
    for (const int number : kSignals) ::signal(number, SIG_DFL);
    delete notifier_;
    for (int& fd : gPipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void TerminationSignals::Drain()
{
    unsigned char bytes[16];
    const ssize_t got = ::read(gPipe[1], bytes, sizeof bytes);
    for (ssize_t i = 0; i < got; ++i) emit Received(bytes[i]);
}

}  // namespace virelo
#endif
