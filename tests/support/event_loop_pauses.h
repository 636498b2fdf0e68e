#pragma once

// The longest pause of an event loop as the program causes it: a timer
// ticks on the loop's thread, and each gap between two ticks counts less the
// time the thread stood ready to run while other processes had the cores.
// Work on the thread (a loop over a flood) and waits inside it (a blocking
// read) still count in full; a busy machine (other suites, a build) no
// longer does. Where the kernel keeps no scheduler statistics the gaps are
// wall time.

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace virelo::testing_support {

class EventLoopPauses {
public:
    explicit EventLoopPauses(int tickMs = 20)
    {
        lastWaitNs_ = RunQueueWaitNs();
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 wallNs = clock_.nsecsElapsed();
            clock_.restart();
            const qint64 waitNs = RunQueueWaitNs();
            const qint64 ownNs = wallNs - std::clamp<qint64>(waitNs - lastWaitNs_, 0, wallNs);
            lastWaitNs_ = waitNs;
            longest = std::max(longest, ownNs / 1000000);
            longestWall = std::max(longestWall, wallNs / 1000000);
        });
        timer_.start(tickMs);
    }
    void Stop() { timer_.stop(); }

    qint64 longest = 0;      // ms, the loop's own
    qint64 longestWall = 0;  // ms, by the clock on the wall

private:
    // Nanoseconds this thread has spent waiting on a run queue (the second
    // field of its schedstat); 0 where there is none.
    static qint64 RunQueueWaitNs()
    {
        std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
        if (!f) return 0;
        long long running = 0, waiting = 0;
        const bool read = std::fscanf(f, "%lld %lld", &running, &waiting) == 2;
        std::fclose(f);
        return read ? waiting : 0;
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastWaitNs_ = 0;
};

}  // namespace virelo::testing_support
