#pragma once

// Pass searches on a worker thread. A search takes milliseconds for a fresh
// low satellite but may take far longer for deep-space elements years old,
// so the window never runs one itself: it asks here and is told when the
// answer is ready, on its own thread, by `found`. Each channel holds one
// search at a time: a newer request cancels the one still running, and an
// answer nobody waits for any more is dropped.

#include "core/passes.h"
#include "core/tracking.h"

#include <QObject>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QThreadPool;

namespace virelo {

// One satellite over one station from a time on.
struct PassQuery {
    Tle tle;
    Observer observer;
    PassOptions options;  // its `cancel` is the worker's own
    TrackTime from;
    std::chrono::hours span{24};
    // Tells queries apart by all but `from`.
    std::string Key() const;
};

struct PassAnswer {
    std::string key;
    TrackTime from;
    // The passes of the span, a pass cut off by the end of the search left
    // out unless it is the first (it is searched in full next time).
    std::vector<VisibleSpan> spans;
    std::vector<double> aosAzimuths;  // one for each span
    std::vector<AzEl> path;           // the first pass across the sky
    // The search ran out of its budget: passes after what is listed may be
    // missing.
    bool cut = false;
};

// The search itself, as the worker runs it; `cancel` may stop it early.
PassAnswer SearchPasses(const PassQuery& query, const std::atomic<bool>& cancel);

class PassWorker : public QObject {
    Q_OBJECT
public:
    enum Channel { Shown, Tracked };

    explicit PassWorker(QObject* parent = nullptr);
    // Cancels what runs and waits for it: at most one orbit computation.
    ~PassWorker() override;

    void Request(Channel channel, PassQuery query);
    // The last answer the channel gave; nullptr before the first.
    std::shared_ptr<const PassAnswer> Answer(Channel channel) const { return answers_[channel]; }
    // A search with this key runs on the channel.
    bool Pending(Channel channel, const std::string& key) const;
    bool Busy(Channel channel) const { return running_[channel] != nullptr; }

signals:
    void found(int channel);

private:
    struct Job {
        std::atomic<bool> cancel{false};
        std::string key;
    };
    QThreadPool* pool_;
    std::array<std::shared_ptr<Job>, 2> running_;
    std::array<std::shared_ptr<const PassAnswer>, 2> answers_;
};

}  // namespace virelo
