/*
 * Builds one rotator's own stack: a serial port, a controller (the built-in protocol on that port,
 * or a Hamlib model), a session over that controller, and a rotctld server that reaches the
 * session through a backend. Apply replaces the controller only when the settings pick another
 * one. It then passes offset, park and bidirectional to the session and starts, moves or stops the
 * server. While the built-in protocol drives the rotator, a port that fails to open is retried by
 * a timer until it opens, and each new failure text raises portNews.
 */
#include "ui/RotatorUnit.h"

#include "core/builtin_rotator.h"
#include "platform/ComPort.h"
#include "platform/HamlibRotator.h"
#include "platform/QtTimer.h"
#include "platform/RotctldServer.h"

#include <QTimer>

#include <exception>

namespace virelo {

namespace {

// How often a port that would not open is tried again.
constexpr int kRetryOpenMs = 3000;

}  // namespace

// Starts on the built-in protocol. builtin_ is a raw pointer into the controller that the session
// owns, so it is valid only until UseController hands the session another controller.
RotatorUnit::RotatorUnit(QObject* parent) : QObject(parent)
{
    port_ = new ComPort(this);
    auto builtin = std::make_unique<BuiltinRotator>(*port_);
    builtin_ = builtin.get();
    session_ = std::make_unique<RotatorSession>(std::move(builtin), QtTimer::Make());
    backend_ = std::make_unique<SessionRotctldBackend>(*session_);
    server_ = std::make_unique<RotctldServer>(*backend_);
    retry_ = new QTimer(this);
    retry_->setInterval(kRetryOpenMs);
    connect(retry_, &QTimer::timeout, this, &RotatorUnit::TryOpen);
    // Each port signal is dropped while builtin_ is null, that is, while a Hamlib model drives the
    // rotator.
    connect(port_, &ComPort::RxFlag, this, [this] {
        if (builtin_) builtin_->ReceiveReport();
    });
    connect(port_, &ComPort::DeviceLost, this, [this](const QString& message) {
        if (builtin_) builtin_->SetLinkState(LinkState::Lost, message.toStdString());
    });
    connect(port_, &ComPort::Reopened, this, [this] {
        if (builtin_) builtin_->SetLinkState(LinkState::Silent, "");
    });
    connect(port_, &ComPort::Opened, this, [this] {
        // A successful open forgets the last failure, so Apply stops reporting it and the link
        // state shown can change.
        openFailure_.clear();
        emit portNews();
    });
}

RotatorUnit::~RotatorUnit()
{
    // Nothing may reach the session once it goes: the port first, then the
    // server that asks it, then the session (and with it a Hamlib worker).
    retry_->stop();
    port_->Close();
    server_.reset();
    backend_.reset();
    session_.reset();
}

void RotatorUnit::Release()
{
    // The server and the retry timer stop before the port closes, so the timer cannot reopen a
    // port that another unit is taking over.
    server_->Stop();
    retry_->stop();
    port_->Close();
}

std::vector<std::string> RotatorUnit::Apply(const ExtraRotator& settings, bool rotctldEnabled,
                                            const std::string& rotctldAddress)
{
    std::vector<std::string> failures;
    // who names the rotator in each failure text; an unnamed rotator gets a fixed word.
    const std::string who = settings.name.empty() ? std::string("ротатор") : settings.name;
    // The first Apply always sets up a controller, even when the settings compare equal to the
    // default applied_. Later calls do so only when SameController finds another controller.
    if (!controllerApplied_ || !settings.SameController(applied_)) UseController(settings);
    controllerApplied_ = true;
    applied_ = settings;
    // An offset the session refuses is reported, and the remaining settings are still applied.
    try {
        session_->SetOffset(settings.offset);
    } catch (const std::exception& e) {
        failures.push_back(who + ": " + e.what());
    }
    session_->SetPark(settings.parkAzimuth ? std::optional(AzEl{*settings.parkAzimuth, settings.parkElevation})
                                           : std::nullopt,
                      settings.parkByController);
    session_->SetBidirectional(settings.bidirectional);

    // A rotctld port of 0 means the rotator is not shared, even with rotctld enabled.
    const bool share = rotctldEnabled && settings.rotctldPort != 0;
    // When only the name or colour changed, share, address and port all match a running server, so
    // same is true and Start is not called again.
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
    // While the built-in protocol is used, a port that has not opened is reported on every Apply
    // with its last failure text.
    if (builtin_ && !port_->Connected() && !openFailure_.isEmpty()) failures.push_back(who + ": " + openFailure_.toStdString());
    return failures;
}

void RotatorUnit::UseController(const ExtraRotator& s)
{
    retry_->stop();
    // The old port is closed and its failure forgotten before any controller change, so a Hamlib
    // model never finds the serial port still held.
    port_->Close();
    openFailure_.clear();
    if (s.kind == ControllerKind::Hamlib) {
        // Cleared before SetRotator destroys the built-in controller it points to, so port signals
        // that arrive afterwards find null.
        builtin_ = nullptr;
        auto rotator = std::make_unique<HamlibRotator>(HamlibRotatorOptionsFrom(s));
        HamlibRotator* started = rotator.get();
        session_->SetRotator(std::move(rotator));
        // Started only once the session owns it; `started` stays valid because the session keeps
        // the object.
        started->Start();
    } else {
        // A built-in controller already in use is kept; only its port changes.
        if (!builtin_) {
            auto builtin = std::make_unique<BuiltinRotator>(*port_);
            builtin_ = builtin.get();
            session_->SetRotator(std::move(builtin));
        }
        // An empty device leaves the port closed, and no retry runs.
        if (!s.device.empty()) {
            port_->SetPort(QString::fromStdString(s.device));
            TryOpen();
        }
    }
    emit portNews();
}

void RotatorUnit::TryOpen()
{
    // Also the retry timer's slot: the timer stops itself once the built-in protocol is gone or
    // the port is connected.
    if (!builtin_ || port_->Connected()) {
        retry_->stop();
        return;
    }
    try {
        port_->Open();
        retry_->stop();
    } catch (const std::exception& e) {
        const QString failure = QString::fromStdString(e.what());
        // portNews fires only when the text differs from the last one, so a port failing the same
        // way every 3 s does not repaint the link state each time.
        const bool news = failure != openFailure_;
        openFailure_ = failure;
        if (!retry_->isActive()) retry_->start();
        if (news) emit portNews();
    }
}

}  // namespace virelo
