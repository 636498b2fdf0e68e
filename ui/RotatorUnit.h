#pragma once

#include "core/controller_settings.h"
#include "core/rotator_session.h"
#include "core/session_rotctld.h"

#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QTimer;

namespace virelo {

class BuiltinRotator;
class ComPort;
class RotctldServer;

// One of the station's further rotators, with everything it needs of its
// own: its controller (the built-in protocol on a serial port of its own,
// or a Hamlib model, which runs on a worker thread of its own), its session
// and its rotctld port. A unit never touches another: one whose controller
// falls silent, vanishes or blocks leaves the others turning.
class RotatorUnit : public QObject {
    Q_OBJECT
public:
    explicit RotatorUnit(QObject* parent = nullptr);
    ~RotatorUnit() override;

    // Uses `settings` from now on. The controller is replaced only when the
    // settings choose another one, so renaming, recolouring or moving the
    // rotator in the list keeps its connection. The rotctld port is shared
    // on `rotctldAddress` when `rotctldEnabled` and the rotator has a port.
    // Returns the failures, one text each (a port that cannot open yet is
    // tried again every few seconds).
    std::vector<std::string> Apply(const ExtraRotator& settings, bool rotctldEnabled, const std::string& rotctldAddress);
    const ExtraRotator& Settings() const { return applied_; }
    // Lets go of the rotctld port and the serial port now, for another unit
    // that takes them over; the unit is about to go.
    void Release();

    RotatorSession& Session() { return *session_; }
    RotctldServer& Server() { return *server_; }
    // The built-in protocol's port while it drives the rotator, else null.
    ComPort* Port() const { return builtin_ ? port_ : nullptr; }
    // Why the built-in protocol's port did not open, if it did not.
    const QString& OpenFailure() const { return openFailure_; }

signals:
    // The port opened or failed to: the link state shown may change.
    void portNews();

private:
    void UseController(const ExtraRotator& settings);
    void TryOpen();

    ExtraRotator applied_;
    bool controllerApplied_ = false;
    ComPort* port_ = nullptr;
    BuiltinRotator* builtin_ = nullptr;
    std::unique_ptr<RotatorSession> session_;
    std::unique_ptr<SessionRotctldBackend> backend_;
    std::unique_ptr<RotctldServer> server_;
    QTimer* retry_ = nullptr;
    QString openFailure_;
    bool shared_ = false;
    std::string sharedAddress_;
};

}  // namespace virelo
