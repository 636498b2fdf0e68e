#pragma once

// tools/rotator_sim on a pseudo-terminal linked at a path of the test's own
// (VIRELO_ROTATOR_SIM names the built program).

#include "tests/support/qt_wait.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <signal.h>

namespace virelo::testing_support {

class Simulator {
public:
    explicit Simulator(const QString& link) : link_(link) {}
    ~Simulator() { End(); }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Starts it with `args`; what it logs (every frame, timed) is appended to `log`.
    bool Start(const QStringList& args, const QString& log)
    {
        process_.setStandardErrorFile(log, QIODevice::Append);
        process_.start(QStringLiteral(VIRELO_ROTATOR_SIM), QStringList{"--link", link_} + args);
        if (!process_.waitForStarted()) return false;
        return WaitUntil([&] { return QFile::exists(link_); }, 5000);
    }
    void Signal(int sig) { ::kill(static_cast<pid_t>(process_.processId()), sig); }
    void End()
    {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(3000)) process_.kill();
        process_.waitForFinished(1000);
    }

private:
    QString link_;
    QProcess process_;
};

}  // namespace virelo::testing_support
