#pragma once

// A rotator driven through Hamlib. Hamlib calls block (a silent line holds a
// read for the model's timeout times its retries) and Hamlib is not
// thread-safe, so one worker thread per rotator owns its ROT handle and is
// the only code that calls it. The session's calls leave requests in a
// mailbox the worker empties between Hamlib calls:
//
//   TurnTo       latest wins: a burst of targets sends one turn, to the newest
//   Stop         ahead of anything still waiting; drops a waiting turn or park
//   Park         like a turn, to the controller's park position
//   DropPending  forgets a waiting turn or park (the link was lost)
//
// The worker polls the position about 4 times a second while the antenna
// moves and slowly when idle, and hands every reading, state change, fault
// and the range it learns to the GUI thread, where the events are delivered.
// A failed open, an I/O error or a controller that stops answering closes
// the handle and reopens it with a back-off (1 s doubling to 10 s); reports
// resume by themselves once the controller is back. Requests wait while the
// link is only silent; a lost link drops them (the session asks).

#include "core/controller_settings.h"
#include "core/rotator.h"

#include <QObject>

#include <chrono>
#include <memory>
#include <string>

class QThread;

namespace virelo {

struct HamlibRotatorOptions {
    int model = kHamlibDummyModel;
    // The serial device, or host[:port] of rotctld for the network model.
    std::string device;
    // Baud rate; 0 keeps the model's own.
    int speed = 0;

    std::chrono::milliseconds movingPoll{250};
    std::chrono::milliseconds idlePoll{1000};
    std::chrono::milliseconds firstRetry{1000};
    std::chrono::milliseconds maxRetry{10000};
};

// The options a Hamlib controller in the settings runs with.
HamlibRotatorOptions HamlibRotatorOptionsFrom(const RotatorSettings& settings);

class HamlibRotator : public QObject, public Rotator {
    Q_OBJECT
public:
    explicit HamlibRotator(HamlibRotatorOptions options, QObject* parent = nullptr);
    // Returns at once: a worker still inside a Hamlib call finishes that
    // call, closes its handle and ends on its own.
    ~HamlibRotator() override;

    // Starts the worker, which opens the controller; call after SetEvents
    // (the session does).
    void Start() override;

    void SetEvents(RotatorEvents* events) override { events_ = events; }
    void TurnTo(double azimuth, double elevation) override;
    void Stop() override;
    void Park() override;
    void DropPending() override;
    LinkState State() const override { return state_; }
    // Only while the controller answers: a silent one is being reopened.
    bool Connected() const override { return state_ == LinkState::Reporting; }
    bool StopPending() const override;
    RotatorLimits Limits() const override { return limits_; }
    RotatorCapabilities Capabilities() const override { return capabilities_; }
    std::string Description() const override { return description_; }

    // Shared between this object and its worker (defined in the .cpp).
    struct Shared;

private:
    friend class HamlibWorker;
    void OnHeading(double azimuth, double elevation, bool moving);
    void OnState(LinkState state, const std::string& text);
    void OnCommandRefused(const std::string& text);
    void RequireLink() const;
    void OnFault(const std::string& text);
    void OnLimits(const RotatorLimits& limits);

    HamlibRotatorOptions options_;
    std::shared_ptr<Shared> shared_;
    QThread* thread_ = nullptr;
    RotatorEvents* events_ = nullptr;
    LinkState state_ = LinkState::Closed;
    RotatorLimits limits_;
    RotatorCapabilities capabilities_;
    std::string description_;
};

}  // namespace virelo
