/*
 * Owns one rotator: its serial port (lent by the desktop or its own), a RotatorSession with a
 * replaceable controller, a SafetySupervisor, and a rotctld server that asks the session. Apply
 * swaps the controller only when it, or the name of its own port, changes, and then sets offset,
 * park, safety and the rotctld port. A port of its own that fails to open is retried every
 * kRetryOpenMs until it opens, and a new failure text is reported through portNews. Port signals
 * reach the built-in controller only while serial_ is set.
 */
#include "station/StationRotator.h"

#include "core/builtin_rotator.h"
#include "platform/ComPort.h"
#include "platform/QtTimer.h"
#include "platform/RotctldServer.h"
#include "station/RotatorBackends.h"

#include <QTimer>

#include <chrono>
#include <exception>

namespace virelo {

namespace {

// How often a port of its own that would not open is tried again.
constexpr int kRetryOpenMs = 3000;

}  // namespace

StationRotator::StationRotator(ComPort* lentPort, QObject* parent, TowerInterlock* towers) : QObject(parent)
{
    // A lent port is never opened or closed here.
    lent_ = lentPort != nullptr;
    port_ = lent_ ? lentPort : new ComPort(this);
    // Until settings say otherwise: the built-in protocol, as a first start has it.
    session_ = std::make_unique<RotatorSession>(std::make_unique<BuiltinRotator>(*port_), QtTimer::Make());
    // True because the session starts with the built-in controller, which uses the port.
    serial_ = true;
    supervisor_ = std::make_unique<SafetySupervisor>(
        *session_,
        [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch());
        },
        QtTimer::Make(), towers);
    backend_ = std::make_unique<SessionRotctldBackend>(*session_);
    server_ = std::make_unique<RotctldServer>(*backend_);
    retry_ = new QTimer(this);
    retry_->setInterval(kRetryOpenMs);
    connect(retry_, &QTimer::timeout, this, &StationRotator::TryOpen);
    WatchPort();
}

StationRotator::~StationRotator()
{
    // Nothing may reach the session once it goes: the port first, then the
    // server that asks it, then the session (and with it a Hamlib worker).
    retry_->stop();
    port_->disconnect(this);
    if (!lent_) port_->Close();
    server_.reset();
    backend_.reset();
    supervisor_.reset();
    session_.reset();
}

void StationRotator::WatchPort()
{
    // A lent port's arrivals are its owner's to hand over (ReceiveReport).
    if (!lent_)
        connect(port_, &ComPort::RxFlag, this, &StationRotator::ReceiveReport);
    connect(port_, &ComPort::DeviceLost, this, [this](const QString& message) {
        // With a non-serial controller, lost and reopened news is ignored.
        if (auto* builtin = serial_ ? dynamic_cast<BuiltinRotator*>(&session_->Backend()) : nullptr)
            builtin->SetLinkState(LinkState::Lost, message.toStdString());
    });
    connect(port_, &ComPort::Reopened, this, [this] {
        if (auto* builtin = serial_ ? dynamic_cast<BuiltinRotator*>(&session_->Backend()) : nullptr)
            builtin->SetLinkState(LinkState::Silent, "");
    });
    connect(port_, &ComPort::Opened, this, [this] {
        openFailure_.clear();
        emit portNews();
    });
    connect(port_, &ComPort::OpenFailed, this, [this] { emit portNews(); });
}

void StationRotator::ReceiveReport()
{
    if (auto* builtin = serial_ ? dynamic_cast<BuiltinRotator*>(&session_->Backend()) : nullptr)
        builtin->ReceiveReport();
}

void StationRotator::Release()
{
    // Frees the rotctld port and an owned serial port so another rotator can take them, without
    // touching the session.
    server_->Stop();
    retry_->stop();
    if (!lent_) port_->Close();
}

std::vector<std::string> StationRotator::Apply(const ExtraRotator& settings, const std::string& portName,
                                               bool rotctldEnabled, const std::string& rotctldAddress, bool renew)
{
    std::vector<std::string> failures;
    const std::string who = settings.name.empty() ? std::string("ротатор") : settings.name;
    // An owned port with a new name needs a new controller so that the port is reopened.
    if (!controllerApplied_ || renew || !settings.SameController(applied_) || (!lent_ && portName != portName_))
        UseController(settings, portName);
    controllerApplied_ = true;
    applied_ = settings;
    portName_ = portName;
    try {
        session_->SetOffset(settings.offset);
    } catch (const std::exception& e) {
        failures.push_back(who + ": " + e.what());
    }
    session_->SetPark(settings.parkAzimuth ? std::optional(AzEl{*settings.parkAzimuth, settings.parkElevation})
                                           : std::nullopt,
                      settings.parkByController);
    session_->SetBidirectional(settings.bidirectional);
    supervisor_->SetName(who);
    supervisor_->Configure(settings.safety, settings.azimuthRate, settings.elevationRate);

    // A rotctld port of 0 means no server for this rotator.
    const bool share = rotctldEnabled && settings.rotctldPort != 0;
    // The server is restarted only when something changed or when it is not running.
    const bool same = share == shared_ && rotctldAddress == sharedAddress_ &&
                      server_->Port() == static_cast<std::uint16_t>(settings.rotctldPort) && server_->Active();
    if (!share) {
        server_->Stop();
    } else if (!same) {
        try {
            server_->Start(rotctldAddress, static_cast<std::uint16_t>(settings.rotctldPort));
        } catch (const std::exception& e) {
            failures.push_back(who + ": rotctld: " + e.what());
        }
    }
    shared_ = share;
    sharedAddress_ = rotctldAddress;
    // A serial open failure is reported on each Apply until the port opens.
    if (serial_ && !lent_ && !port_->Connected() && !openFailure_.isEmpty())
        failures.push_back(who + ": " + openFailure_.toStdString());
    return failures;
}

void StationRotator::UseController(const ExtraRotator& s, const std::string& portName)
{
    retry_->stop();
    openFailure_.clear();
    const RotatorBackend* backend = FindBackend(s.kind);
    if (!backend) backend = FindBackend(ControllerKind::Builtin);
    const bool serial = backend->fields.serialPort;
    // One program on the device: a controller that opens it itself (Hamlib)
    // finds it free.
    if (!serial || !lent_) port_->Close();
    BackendContext context{port_};
    // Cleared during the swap, so port signals do not reach the backend while it is being
    // replaced.
    serial_ = false;
    session_->SetRotator(backend->make(s, context));
    serial_ = serial;
    if (serial && !lent_ && !portName.empty()) {
        port_->SetPort(QString::fromStdString(portName));
        TryOpen();
    }
    emit portNews();
}

void StationRotator::TryOpen()
{
    // Nothing to open: the retry timer stops.
    if (!serial_ || lent_ || port_->Connected()) {
        retry_->stop();
        return;
    }
    try {
        port_->Open();
        retry_->stop();
    } catch (const std::exception& e) {
        const QString failure = QString::fromStdString(e.what());
        // portNews fires only when the text changes, so the same failure every three seconds is
        // reported once.
        const bool news = failure != openFailure_;
        openFailure_ = failure;
        if (!retry_->isActive()) retry_->start();
        if (news) emit portNews();
    }
}

}  // namespace virelo
