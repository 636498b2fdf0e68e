#pragma once

#include "core/controller_settings.h"
#include "core/rotator.h"
#include "core/rotctld_station.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace virelo {

class RotctldServer;
class RotorDatagramInput;

// The rotator shared with the station's other programs: the rotctld server
// and the PST and N1MM rotor datagrams, each running only when the operator
// enabled it. What they ask for reaches the station through the same three
// actions as the operator's own click, STOP and park; the headings the
// controller reports go out to them.
class RotatorSharing : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(std::int32_t mapAzimuth)> turn;
        std::function<void()> stop;
        std::function<void()> park;
    };

    RotatorSharing(Actions actions, QObject* parent = nullptr);
    ~RotatorSharing() override;

    // Starts, moves or stops each input as `settings` says; an input whose
    // settings did not change and that runs is left alone, so its clients
    // stay connected. Returns the failures (a bind refused), one text each;
    // the other inputs run anyway.
    std::vector<std::string> Apply(const ControllerSettings& settings);

    void SetHeading(std::int32_t mapAzimuth);
    void ForgetHeading();
    void SetRotator(const Rotator& rotator);
    void SetMoving(bool moving);

    RotctldServer* Server() const { return server_.get(); }
    RotorDatagramInput* Pst() const { return pst_.get(); }
    RotorDatagramInput* N1mm() const { return n1mm_.get(); }

private:
    Actions actions_;
    ControllerSettings applied_;
    StationRotctldBackend backend_;
    std::unique_ptr<RotctldServer> server_;
    std::unique_ptr<RotorDatagramInput> pst_;
    std::unique_ptr<RotorDatagramInput> n1mm_;
};

}  // namespace virelo
