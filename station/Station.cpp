/*
 * Builds and runs the whole station from one settings object: the first rotator, which always
 * exists and may use a lent serial port, further rotators rebuilt from the settings, the
 * PST/N1MM/WSJT-X sharing, the web page, the MQTT bridge, tracking on the first rotator and a DX
 * cluster client. Settings come in through ReadSettings, which corrects what cannot run, and then
 * Start or Apply; both rebuild the rotators first (ApplyRotators) and then hand the settings to
 * the services (ApplyServices). settings_ is what runs and stored_ is what the file holds; Store
 * writes only their difference. The clients keep raw session pointers, so every rotator change
 * gives them the new list before any old rotator is destroyed.
 */
#include "station/Station.h"

#include "platform/ComPort.h"
#include "platform/DxClusterClient.h"
#include "platform/HamlibLibrary.h"
#include "platform/IniFile.h"
#include "platform/RotctldServer.h"
#include "station/RotatorBackends.h"
#include "station/RotatorSharing.h"
#include "station/StationRotator.h"
#include "station/StationTracking.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <exception>

namespace virelo {

namespace {

// Shown both when the cluster is disabled and when no client has been created yet.
constexpr const char* kClusterOffText = "Кластер выключен";

}  // namespace

// Corrects `s` in place and returns one line per correction. Backend problems are handled before
// shared resources, so a controller that fell back to the built-in protocol already claims the
// first port name when ResolveSharedResources looks at it.
std::vector<std::string> CheckStationSettings(ControllerSettings& s, const std::string& firstPortName)
{
    std::vector<std::string> lines;
    // A controller the station cannot make is not started with half its
    // settings: the first rotator gets the built-in protocol, a further one
    // none at all.
    if (auto problems = BackendProblems(s, "Controller"); !problems.empty()) {
        lines.insert(lines.end(), problems.begin(), problems.end());
        lines.push_back("[Controller] Kind=" + s.kind + ": контроллер не настроен, используется встроенный протокол");
        s.kind = std::string(ControllerKind::Builtin);
    }
    for (std::size_t i = 0; i < s.rotators.size(); ++i) {
        ExtraRotator& r = s.rotators[i];
        const std::string section = RotatorSection(static_cast<int>(i) + 1);
        // Further rotators are numbered from 1 in their section names: rotators[0] is
        // RotatorSection(1).
        if (auto problems = BackendProblems(r, section); !problems.empty()) {
            lines.insert(lines.end(), problems.begin(), problems.end());
            lines.push_back("[" + section + "] Kind=" + r.kind + ": контроллер не настроен, ротатор не подключён");
            r.kind = std::string(ControllerKind::Builtin);
            r.device.clear();
        }
    }
    for (auto& line : ResolveSharedResources(s, s.kind == ControllerKind::Builtin ? firstPortName : std::string()))
        lines.push_back(std::move(line));
    return lines;
}

// The read-only counterpart of CheckStationSettings: the same backend and shared-resource checks,
// but nothing is changed. Their lines are reworded by ProblemInWindowWords;
// ValidateControllerSettings' own lines come first and are kept as they are.
std::vector<std::string> StationSettingsProblems(const ControllerSettings& s, const std::string& firstPortName)
{
    std::vector<std::string> lines = ValidateControllerSettings(s);
    auto add = [&](std::vector<std::string> more) {
        for (std::string& line : more) lines.push_back(ProblemInWindowWords(line));
    };
    add(BackendProblems(s, "Controller"));
    for (std::size_t i = 0; i < s.rotators.size(); ++i)
        add(BackendProblems(s.rotators[i], RotatorSection(static_cast<int>(i) + 1)));
    add(SharedResourceProblems(s, s.kind == ControllerKind::Builtin ? firstPortName : std::string()));
    return lines;
}

Station::Station(IniFile& store, ComPort* firstPort, QObject* parent)
    : QObject(parent), store_(store), firstPort_(firstPort)
{
    // Index 0 is created once, here, with the lent port (null gives it a port of its own);
    // ApplyRotators never replaces it.
    rotators_.push_back(std::make_unique<StationRotator>(firstPort_, this, &towers_));
    rotators_.front()->Session().SetClassicTurns(true);
    // The first rotator's news is always index 0; further rotators look their index up when the
    // signal fires.
    connect(rotators_.front().get(), &StationRotator::portNews, this, [this] { emit portNews(0); });
    sharing_ = std::make_unique<RotatorSharing>();
    // The sources read members at call time, so a later SetMapSources or a change of settings is
    // seen without rewiring; before SetMapSources the page gets an empty path and 400×400.
    web_ = std::make_unique<WebControl>(WebControl::Sources{
        [this] { return mapPath_ ? mapPath_() : std::string(); },
        [this] { return mapSize_ ? mapSize_() : QSize(400, 400); },
        [this] { return settings_.presets; }});
    mqtt_ = std::make_unique<MqttBridge>([this] { return settings_.presets; });
    // A login found the page's password stored in an older form and hashed
    // it anew: kept like any other change of the settings.
    connect(web_.get(), &WebControl::passwordRehashed, this, [this](const QString& from, const QString& to) {
        // If the settings changed since the page read the old hash, the rehash is dropped and no
        // signal is sent.
        if (settings_.web.passwordHash != from.toStdString()) return;
        ControllerSettings s = settings_;
        s.web.passwordHash = to.toStdString();
        try {
            Store(s);
        } catch (const std::exception&) {
            // The older form in the file still opens the page; the next
            // login hashes it anew and tries again.
            settings_ = s;
        }
        emit passwordRehashed(from, to);
    });
    // Tracking always drives the first rotator's session.
    tracking_ = std::make_unique<StationTracking>(rotators_.front()->Session());
    connect(tracking_.get(), &StationTracking::started, this, [this] {
        emit trackingNews(QStringLiteral("Слежение: ") + QString::fromStdString(tracking_->Name()));
        // started and ended keep trackActive in the file, which ResumeTracking reads after a
        // restart.
        KeepTrackingActive(true);
    });
    connect(tracking_.get(), &StationTracking::ended, this, [this](TrackerEnd why) {
        switch (why) {
        case TrackerEnd::Operator:
            emit trackingNews(QStringLiteral("Слежение остановлено: антенну повернули или остановили вручную"));
            break;
        case TrackerEnd::NoPasses:
            emit trackingNews(QStringLiteral("Слежение окончено: пролётов в ближайшие сутки нет"));
            break;
        case TrackerEnd::None:
            emit trackingNews(QStringLiteral("Слежение остановлено"));
            break;
        }
        KeepTrackingActive(false);
    });
}

Station::~Station()
{
    // The clients let go of the sessions before the rotators go; tracking
    // that is under way stays so in the settings.
    tracking_.reset();
    web_.reset();
    mqtt_.reset();
    sharing_.reset();
    rotators_.clear();
}

// stored_ takes the corrected values, so a later Store compares against them rather than against
// the file's raw text.
std::vector<std::string> Station::ReadSettings(const std::string& firstPortName)
{
    ControllerSettingsRead read = ReadControllerSettings(store_.Contents());
    for (auto& line : CheckStationSettings(read.settings, firstPortName)) read.problems.push_back(std::move(line));
    settings_ = read.settings;
    stored_ = read.settings;
    return read.problems;
}

std::vector<std::string> Station::Start(const std::string& firstPortName)
{
    firstPortName_ = firstPortName;
    // A start that died loading Hamlib leaves this mark: the library is then
    // passed over, and the operator told why.
    SetHamlibLoadMarker(
        QFileInfo(QString::fromStdString(store_.Path())).dir().filePath(QStringLiteral("hamlib-loading.txt")).toStdString());
    // The library path is set before ApplyRotators so that any Hamlib controller it creates uses
    // it.
    SetHamlibLibraryPath(settings_.hamlibLibrary);
    // A first start has no loaded library to renew.
    std::vector<std::string> failures = ApplyRotators(false);
    for (auto& f : ApplyServices()) failures.push_back(std::move(f));
    // Always started here; Apply restarts the cluster only when one of its four settings changed.
    UseCluster();
    return failures;
}

std::vector<std::string> Station::Apply(const ControllerSettings& s)
{
    // Kept only to compare the cluster fields after settings_ changes.
    const ControllerSettings before = settings_;
    // Only a change reported as Now makes Hamlib rotators rebuild instead of keeping their
    // controller.
    const bool renewHamlib = SetHamlibLibraryPath(s.hamlibLibrary) == HamlibPathChange::Now;
    // Set before ApplyRotators and ApplyServices, which both read settings_.
    settings_ = s;
    std::vector<std::string> failures = ApplyRotators(renewHamlib);
    for (auto& f : ApplyServices()) failures.push_back(std::move(f));
    if (s.clusterEnabled != before.clusterEnabled || s.clusterHost != before.clusterHost ||
        s.clusterPort != before.clusterPort || s.clusterCall != before.clusterCall)
        UseCluster();
    // Written last: if the write throws, everything already runs under `s` and the collected
    // failures are not returned.
    Store(s);
    return failures;
}

void Station::Store(const ControllerSettings& s)
{
    // Set before the write, so a failed write still leaves settings_ at `s` while stored_ keeps
    // the old values; the next Store then writes the difference again.
    settings_ = s;
    // Kept at once, in one write: a station switched off at the power strip
    // keeps what the operator set.
    store_.Update([&](IniStore& file) { WriteControllerSettings(file, s, stored_); });
    stored_ = s;
}

RotatorSession& Station::SessionAt(std::size_t index)
{
    return rotators_.at(index)->Session();
}

std::size_t Station::IndexOf(const RotatorSession& session) const
{
    // Matched by address, so only the station's own session objects are found.
    for (std::size_t i = 0; i < rotators_.size(); ++i)
        if (&rotators_[i]->Session() == &session) return i;
    return rotators_.size();
}

QString Station::RotatorName(std::size_t index) const
{
    const std::string& name = rotators_.at(index)->Settings().name;
    // Index 1 without a name shows as Ротатор 2.
    return name.empty() ? QStringLiteral("Ротатор %1").arg(index + 1) : QString::fromStdString(name);
}

std::uint32_t Station::RotatorColour(std::size_t index) const
{
    // The first rotator's colour is fixed; it is not read from its settings.
    return index == 0 ? 0xFF0000 : rotators_.at(index)->Settings().colour;
}

void Station::SetActive(std::size_t index)
{
    // An index past the end is ignored without a signal.
    if (index >= rotators_.size()) return;
    active_ = index;
    std::vector<RotatorSharing::Rotator> shared;
    // RotatorSharing keeps its own copy of names and bands, so the full list is rebuilt on each
    // call.
    for (auto& r : rotators_) shared.push_back({&r->Session(), r->Settings().name, r->Settings().bands});
    sharing_->SetRotators(std::move(shared), active_);
    emit activeChanged(active_);
}

std::vector<std::string> Station::StopAll()
{
    std::vector<std::string> failures;
    for (std::size_t i = 0; i < rotators_.size(); ++i) {
        try {
            // Each rotator is tried even if an earlier one threw.
            rotators_[i]->Session().Stop();
        } catch (const std::exception& e) {
            failures.push_back(RotatorName(i).toStdString() + ": " + e.what());
        }
    }
    return failures;
}

void Station::SetMapSources(std::function<std::string()> path, std::function<QSize()> size)
{
    mapPath_ = std::move(path);
    mapSize_ = std::move(size);
}

std::vector<std::string> Station::ApplyRotators(bool renewHamlib)
{
    std::vector<std::string> failures;
    const ControllerSettings& s = settings_;
    // Remembered by address, since the active rotator's index may change below.
    RotatorSession* active = &SessionAt(active_);
    const auto renew = [&](const RotatorSettings& r) { return renewHamlib && r.kind == ControllerKind::Hamlib; };

    // A further rotator keeps its controller, and so its connection, while
    // its controller stays the same, wherever it moved in the list.
    std::vector<std::unique_ptr<StationRotator>> old(std::make_move_iterator(rotators_.begin() + 1),
                                                     std::make_move_iterator(rotators_.end()));
    rotators_.resize(1);
    std::vector<std::unique_ptr<StationRotator>> kept(s.rotators.size());
    for (std::size_t i = 0; i < s.rotators.size(); ++i) {
        const ExtraRotator& r = s.rotators[i];
        // A match moves the unit out and leaves null, so two identical controllers take two
        // different units. Settings [A, B] with old [B, A] give kept [old[1], old[0]].
        auto same = std::find_if(old.begin(), old.end(), [&](const std::unique_ptr<StationRotator>& u) {
            return u && u->Settings().SameController(r) && !renew(r);
        });
        if (same != old.end()) kept[i] = std::move(*same);
    }
    // What is given up (a rotctld port, a serial port) is free before any
    // rotator takes it again: a rotator given another controller keeps its
    // port, and two rotators may swap theirs.
    for (auto& unit : old)
        if (unit) unit->Release();
    // A kept rotator whose rotctld port changes frees it now, so another rotator's Apply can bind
    // it.
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (kept[i] && kept[i]->Server().Port() != static_cast<std::uint16_t>(s.rotators[i].rotctldPort))
            kept[i]->Server().Stop();
    if (rotators_.front()->Server().Port() != static_cast<std::uint16_t>(s.rotctldPort))
        rotators_.front()->Server().Stop();

    // The first rotator takes the whole settings object and the first port name; renew(s) reads
    // its kind.
    for (auto& f : rotators_.front()->Apply(FirstRotator(s), firstPortName_, s.rotctldEnabled, s.rotctldAddress,
                                           renew(s)))
        failures.push_back(std::move(f));
    for (std::size_t i = 0; i < s.rotators.size(); ++i) {
        std::unique_ptr<StationRotator> unit = std::move(kept[i]);
        if (!unit) {
            // New further rotators never get the lent port.
            unit = std::make_unique<StationRotator>(nullptr, this, &towers_);
            StationRotator* raw = unit.get();
            // The index is looked up when the signal fires, because the rotator may move in the
            // list later.
            connect(raw, &StationRotator::portNews, this, [this, raw] {
                for (std::size_t k = 0; k < rotators_.size(); ++k)
                    if (rotators_[k].get() == raw) emit portNews(k);
            });
        }
        const ExtraRotator& r = s.rotators[i];
        for (auto& f : unit->Apply(r, r.device, s.rotctldEnabled, s.rotctldAddress)) failures.push_back(std::move(f));
        rotators_.push_back(std::move(unit));
    }
    // The active rotator stays active wherever it moved in the list.
    active_ = 0;
    for (std::size_t i = 0; i < rotators_.size(); ++i)
        if (&rotators_[i]->Session() == active) active_ = i;
    // Every client lets go of the rotators that went before they do.
    std::vector<WebRotator> pages;
    for (std::size_t i = 0; i < rotators_.size(); ++i)
        pages.push_back({RotatorName(i).toStdString(), &rotators_[i]->Session(), RotatorColour(i),
                         &rotators_[i]->Supervisor()});
    web_->SetRotators(std::move(pages));
    std::vector<MqttRotator> published;
    for (std::size_t i = 0; i < rotators_.size(); ++i)
        published.push_back({RotatorName(i).toStdString(), &rotators_[i]->Session()});
    mqtt_->SetRotators(std::move(published));
    // SetActive also gives RotatorSharing the new list, and it emits activeChanged.
    SetActive(active_);
    emit rotatorsChanged();
    // Destroyed only now, after web, MQTT and sharing hold the new sessions.
    old.clear();
    return failures;
}

std::vector<std::string> Station::ApplyServices()
{
    // Failures are collected in this order: sharing, page, MQTT.
    std::vector<std::string> failures = sharing_->Apply(settings_);
    for (auto& f : web_->Apply(settings_)) failures.push_back(std::move(f));
    for (auto& f : mqtt_->Apply(settings_)) failures.push_back(std::move(f));
    return failures;
}

void Station::UseCluster()
{
    const ControllerSettings& s = settings_;
    // Disabling stops the client but keeps the object for a later start.
    if (!s.clusterEnabled) {
        if (cluster_) cluster_->Stop();
        clusterStatus_ = QString::fromUtf8(kClusterOffText);
        emit clusterStatusChanged(clusterStatus_);
        return;
    }
    // Created once, owned by this QObject, and reused after that.
    if (!cluster_) {
        cluster_ = new DxClusterClient(this);
        connect(cluster_, &DxClusterClient::spotReceived, this, &Station::spotReceived);
        connect(cluster_, &DxClusterClient::stateChanged, this, [this](DxClusterState, const QString& text) {
            clusterStatus_ = text;
            emit clusterStatusChanged(text);
        });
    }
    DxClusterOptions o;
    o.host = s.clusterHost;
    o.port = static_cast<std::uint16_t>(s.clusterPort);
    o.loginCall = s.clusterCall;
    try {
        // Start is called with the current options on every call that finds the cluster enabled.
        cluster_->Start(o);
    } catch (const std::exception& e) {
        emit clusterFailed(QString::fromStdString(e.what()));  // its text names the cluster
    }
}

std::optional<std::string> Station::StartTracking(const TrackingChoice& choice, const ControllerSettings& chosen)
{
    TrackingSettings tracking;
    // Seconds to milliseconds, rounded: 1.5 gives 1500.
    tracking.period = std::chrono::milliseconds(std::llround(chosen.trackPeriod * 1000));
    tracking.threshold = chosen.trackThreshold;
    tracking.minimumElevation = chosen.trackMinElevation;
    ControllerSettings kept = chosen;
    // trackActive is not taken from `chosen`; the started and ended handlers keep it.
    kept.trackActive = settings_.trackActive;
    // Nothing is written when only the rates and the rest are already the settings.
    if (kept != settings_) {
        try {
            Store(kept);
        } catch (const std::exception& e) {
            // A failed write does not hold back the start.
            emit trackingNews(QString::fromStdString(e.what()));
        }
    }
    return tracking_->Start(choice, RotatorRates{chosen.azimuthRate, chosen.elevationRate}, tracking,
                            chosen.trackParkAfterLos);
}

std::optional<std::string> Station::ResumeTracking()
{
    if (!settings_.trackActive) return std::nullopt;
    std::string problem;
    const auto choice = TrackingChoiceFromSettings(settings_, &problem);
    // A choice that cannot be rebuilt from the settings fails with the text
    // TrackingChoiceFromSettings gave.
    auto failure = choice ? StartTracking(*choice, settings_) : std::optional(problem);
    if (failure) {
        // Cleared so that the next restart does not try again.
        KeepTrackingActive(false);
        return "Слежение не возобновлено: " + *failure;
    }
    return std::nullopt;
}

void Station::KeepTrackingActive(bool active)
{
    // No write when the value already matches.
    if (settings_.trackActive == active) return;
    ControllerSettings s = settings_;
    s.trackActive = active;
    try {
        Store(s);
    } catch (const std::exception& e) {
        // Kept in memory even though the file could not be written.
        settings_ = s;
        emit trackingNews(QString::fromStdString(e.what()));
    }
}

QString Station::ClusterStatus() const
{
    if (!settings_.clusterEnabled || !cluster_) return QString::fromUtf8(kClusterOffText);
    return cluster_->StatusText();
}

}  // namespace virelo
