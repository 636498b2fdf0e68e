#pragma once

#include "core/controller_settings.h"
#include "core/rotator_session.h"

#include <QObject>

#include <memory>
#include <string>
#include <vector>

namespace virelo {

class RotorDatagramInput;
class WsjtxInput;

// The PST and N1MM rotor datagrams and WSJT-X's messages, each running only when the operator
// enabled it: clients of the station's rotator sessions. What they ask for
// goes to a session as the operator's own click, STOP and park do, what they
// report comes from the sessions, and their failures and refused datagrams
// are told to the operator through the first rotator's session. (Each
// rotator's rotctld port is its own: station/StationRotator.h.)
class RotatorSharing : public QObject, public SessionObserver {
    Q_OBJECT
public:
    explicit RotatorSharing(QObject* parent = nullptr);
    ~RotatorSharing() override;

    // Starts, moves or stops each input as `settings` says; an input whose
    // settings did not change and that runs is left alone. Returns the
    // failures (a bind refused), one text each; the other inputs run anyway.
    std::vector<std::string> Apply(const ControllerSettings& settings);

    // The station's rotators, the first first, and which one is active. PST
    // commands turn the active one; N1MM commands go to the rotor they name,
    // else to one serving their band, and are refused when neither picks
    // one; N1MM status reports every named rotor. The sessions must outlive
    // this or be replaced by another call first.
    struct Rotator {
        RotatorSession* session = nullptr;
        std::string name;
        std::vector<double> bands;
    };
    void SetRotators(std::vector<Rotator> rotators, std::size_t active);

    RotorDatagramInput* Pst() const { return pst_.get(); }
    RotorDatagramInput* N1mm() const { return n1mm_.get(); }
    WsjtxInput& Wsjtx() const { return *wsjtx_; }

    void HeadingApplied(RotatorSession& session, const std::string& shown) override;

private:
    // Runs a request of `who`; a failure is told to the operator through `session`.
    template <class F>
    void Request(RotatorSession& session, const char* who, F&& request);
    RotatorSession& Active() const;
    RotatorSession& First() const { return *rotators_.front().session; }
    void Announce(const std::string& text);
    // The rotator an N1MM command is for, or null (the operator is told).
    RotatorSession* Route(const QString& rotor, double band);
    void Unsubscribe();

    ControllerSettings applied_;
    bool appliedOnce_ = false;
    std::unique_ptr<RotorDatagramInput> pst_;
    std::unique_ptr<RotorDatagramInput> n1mm_;
    std::unique_ptr<WsjtxInput> wsjtx_;
    std::vector<Rotator> rotators_;
    std::size_t active_ = 0;
};

}  // namespace virelo
