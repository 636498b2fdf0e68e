#pragma once

// Talking to a running `virelo --station` from a test: free loopback ports,
// rotctld questions, the station process's memory, and a rotctld probe on a
// thread of its own that times every answer while a test floods the station.

#include "tests/support/qt_wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace virelo::testing_support {

inline quint16 FreeTcpPort()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

inline quint16 FreeUdpPort()
{
    QUdpSocket probe;
    EXPECT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
    return probe.localPort();
}

// `lines` lines of a rotctld answer to `line`, or "" (no connection, no answer).
inline QString Ask(quint16 port, const QByteArray& line, int lines = 1)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(1000)) return {};
    s.write(line);
    QByteArray got;
    WaitUntil(
        [&] {
            while (s.canReadLine()) got += s.readLine();
            return got.count('\n') >= lines;
        },
        3000);
    return QString::fromUtf8(got).trimmed();
}

// The azimuth rotctld's `p` answers, or NaN.
inline double Heading(quint16 port)
{
    const QStringList lines = Ask(port, "p\n", 2).split(QLatin1Char('\n'));
    bool ok = false;
    const double az = lines.value(0).toDouble(&ok);
    return ok && lines.size() == 2 ? az : std::nan("");
}

// A process's resident memory in kB, or -1.
inline long ResidentKbOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Asks `p` every 100 ms on a connection of its own until stopped, keeping
// the longest wait for an answer and how many came.
class RotctldProbe {
public:
    explicit RotctldProbe(quint16 port)
        : thread_([this, port] {
              QTcpSocket s;
              s.connectToHost(QHostAddress::LocalHost, port);
              if (!s.waitForConnected(2000)) return;
              while (running_) {
                  QElapsedTimer t;
                  t.start();
                  s.write("p\n");
                  QByteArray got;
                  while (got.count('\n') < 2 && t.elapsed() < 10000)
                      if (s.waitForReadyRead(100)) got += s.readAll();
                  longestMs_ = std::max<qint64>(longestMs_, t.elapsed());
                  if (got.count('\n') >= 2) ++answered_;
                  QThread::msleep(100);
              }
          })
    {
    }
    ~RotctldProbe() { Stop(); }
    RotctldProbe(const RotctldProbe&) = delete;
    RotctldProbe& operator=(const RotctldProbe&) = delete;

    void Stop()
    {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    qint64 LongestMs() const { return longestMs_; }
    int Answered() const { return answered_; }

private:
    std::atomic<bool> running_{true};
    std::atomic<qint64> longestMs_{0};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

}  // namespace virelo::testing_support
