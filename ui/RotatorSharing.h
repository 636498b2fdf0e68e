#pragma once

#include "core/controller_settings.h"
#include "core/rotator_session.h"
#include "core/session_rotctld.h"

#include <QObject>

#include <memory>
#include <string>
#include <vector>

namespace virelo {

class RotctldServer;
class RotorDatagramInput;

// A rotator shared with the station's other programs: the rotctld server
// and the PST and N1MM rotor datagrams, each running only when the operator
// enabled it. They are clients of the rotator's session: what they ask for
// goes to the session as the operator's own click, STOP and park do, what
// they report comes from it, and their failures and refused datagrams are
// told to the operator through it.
class RotatorSharing : public QObject, public SessionObserver {
    Q_OBJECT
public:
    // `session` must outlive this.
    explicit RotatorSharing(RotatorSession& session, QObject* parent = nullptr);
    ~RotatorSharing() override;

    // Starts, moves or stops each input as `settings` says; an input whose
    // settings did not change and that runs is left alone, so its clients
    // stay connected. Returns the failures (a bind refused), one text each;
    // the other inputs run anyway.
    std::vector<std::string> Apply(const ControllerSettings& settings);

    // The station's other rotators (the first is this object's session) and
    // which one is active (0: the first). PST commands turn the active one;
    // N1MM commands go to the rotor they name, else to one serving their
    // band, and are refused when neither picks one; N1MM status reports
    // every named rotor.
    struct Rotator {
        RotatorSession* session = nullptr;
        std::string name;
        std::vector<double> bands;
    };
    void SetRotators(std::vector<Rotator> others, std::size_t active);

    RotctldServer* Server() const { return server_.get(); }
    RotorDatagramInput* Pst() const { return pst_.get(); }
    RotorDatagramInput* N1mm() const { return n1mm_.get(); }

    void HeadingApplied(RotatorSession& session, const std::string& shown) override;

private:
    // Runs a request of `who`; a failure is told to the operator through `session`.
    template <class F>
    void Request(RotatorSession& session, const char* who, F&& request);
    RotatorSession& Active() const;
    // The rotator an N1MM command is for, or null (the operator is told).
    RotatorSession* Route(const QString& rotor, double band);

    RotatorSession& session_;
    ControllerSettings applied_;
    SessionRotctldBackend backend_;
    std::unique_ptr<RotctldServer> server_;
    std::unique_ptr<RotorDatagramInput> pst_;
    std::unique_ptr<RotorDatagramInput> n1mm_;
    std::vector<Rotator> others_;
    std::size_t active_ = 0;
};

}  // namespace virelo
