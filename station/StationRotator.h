#pragma once

#include "core/controller_settings.h"
#include "core/rotator_session.h"
#include "core/safety_supervisor.h"
#include "core/session_rotctld.h"

#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QTimer;

namespace virelo {

class ComPort;
class RotctldServer;

// One of the station's rotators, the first as the others: its controller
// (made by its kind's backend, station/RotatorBackends.h), its session, its
// serial port where the controller needs one, and its rotctld port. A
// rotator never touches another: one whose controller falls silent,
// vanishes or blocks leaves the others turning.
//
// The serial port is the rotator's own (opened, and tried again every few
// seconds while it does not open), or lent by a window that opens it by its
// own rules (the main window's ComPort1 for the first rotator): a lent port
// is only closed when another kind of controller takes over, and opened
// again when the built-in protocol comes back.
class StationRotator : public QObject {
    Q_OBJECT
public:
    // `lentPort`: the port to use instead of one of its own (not owned);
    // `towers`: where rotators of one tower wait for each other (not owned).
    explicit StationRotator(ComPort* lentPort = nullptr, QObject* parent = nullptr, TowerInterlock* towers = nullptr);
    ~StationRotator() override;

    // Uses `settings` from now on; `portName` is the serial port of a
    // controller that needs one (ignored for a lent port). The controller is
    // replaced only when the settings choose another one (or `renew`), so
    // renaming, recolouring or moving the rotator keeps its connection. The
    // rotctld port is shared on `rotctldAddress` when `rotctldEnabled` and
    // the rotator has a port. Returns the failures, one text each.
    std::vector<std::string> Apply(const ExtraRotator& settings, const std::string& portName, bool rotctldEnabled,
                                   const std::string& rotctldAddress, bool renew = false);
    const ExtraRotator& Settings() const { return applied_; }
    // Lets go of the rotctld port and its own serial port now, for another
    // rotator that takes them over; this one is about to go.
    void Release();

    RotatorSession& Session() { return *session_; }
    // Its protections ([SafetyN]); all off until the operator turns them on.
    SafetySupervisor& Supervisor() { return *supervisor_; }
    RotctldServer& Server() { return *server_; }
    // The serial port while the controller uses one, else null.
    ComPort* Port() const { return serial_ ? port_ : nullptr; }
    // Why its own port did not open, if it did not.
    const QString& OpenFailure() const { return openFailure_; }
    // One run of the receive procedure on its port (a CR has arrived).
    void ReceiveReport();

signals:
    // The port opened or failed to: the link state shown may change.
    void portNews();

private:
    void UseController(const ExtraRotator& settings, const std::string& portName);
    void TryOpen();
    void WatchPort();

    ComPort* port_ = nullptr;
    bool lent_ = false;
    // The controller reads and writes the serial port.
    bool serial_ = false;
    ExtraRotator applied_;
    std::string portName_;
    bool controllerApplied_ = false;
    std::unique_ptr<RotatorSession> session_;
    std::unique_ptr<SafetySupervisor> supervisor_;
    std::unique_ptr<SessionRotctldBackend> backend_;
    std::unique_ptr<RotctldServer> server_;
    QTimer* retry_ = nullptr;
    QString openFailure_;
    bool shared_ = false;
    std::string sharedAddress_;
};

}  // namespace virelo
