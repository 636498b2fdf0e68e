#pragma once

#include "core/controller_settings.h"
#include "core/dx_spot.h"
#include "core/rotator_session.h"
#include "core/safety_supervisor.h"
#include "station/MqttBridge.h"
#include "station/WebControl.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace virelo {

class ComPort;
class DxClusterClient;
class IniFile;
class RotatorSharing;
class StationRotator;
class StationTracking;
struct TrackingChoice;
enum class DxClusterState;

// The station: everything that turns antennas and talks to other programs,
// with or without windows. It owns every rotator the same way, the first
// included (controller, session, serial port, rotctld port), the PST and
// N1MM inputs, the remote-control page and the DX cluster client, and keeps
// their settings in one file, each change in one write. Windows are views
// of it: they show its sessions and hand the operator's requests to them.
//
// The desktop lends the first rotator its main window's serial port
// (ComPort1), which the window opens by its own rules; without windows
// (virelo --station) the station opens every port itself, and a port that
// does not open is a lost link, tried again until the device appears.
class Station : public QObject {
    Q_OBJECT
public:
    // `store` must outlive the station; `firstPort` (not owned) is lent to the
    // first rotator, or null for a port of its own.
    Station(IniFile& store, ComPort* firstPort, QObject* parent = nullptr);
    ~Station() override;

    // Reads the settings (the first rotator's serial port named by
    // `firstPortName`, for telling two rotators on one device apart); what
    // cannot be used is replaced and told, one line each, and the rest
    // runs. Nothing starts yet.
    std::vector<std::string> ReadSettings(const std::string& firstPortName);
    // Starts every rotator, rotctld port, rotor input, the page and the
    // cluster as the settings say. Returns the failures, one text each; the
    // rest runs anyway. `firstPortName` is where a port of its own opens for
    // the first rotator.
    std::vector<std::string> Start(const std::string& firstPortName = {});
    // Changes everything to `settings` at once and keeps them (one write).
    // Hamlib's library named anew after it could not be loaded (another one,
    // or the same one named again): its controllers start again and load it;
    // one already loaded stays until the program ends. Returns the failures,
    // as Start does.
    std::vector<std::string> Apply(const ControllerSettings& settings);
    // Keeps `settings` in the file (what differs from the file, one write),
    // without starting or stopping anything.
    void Store(const ControllerSettings& settings);
    const ControllerSettings& Settings() const { return settings_; }
    IniFile& SettingsStore() { return store_; }

    std::size_t RotatorCount() const { return rotators_.size(); }
    StationRotator& RotatorAt(std::size_t index) { return *rotators_.at(index); }
    RotatorSession& SessionAt(std::size_t index);
    // The index of `session`, or RotatorCount() when it is none of the station's.
    std::size_t IndexOf(const RotatorSession& session) const;
    // "Ротатор 2", or the rotator's own name.
    QString RotatorName(std::size_t index) const;
    std::uint32_t RotatorColour(std::size_t index) const;

    // The rotator that PST commands, the logbook's fields and the main
    // window's clicks turn (N1MM routes by name and band).
    std::size_t ActiveIndex() const { return active_; }
    void SetActive(std::size_t index);

    // STOP for every rotator at once; a failure of one does not hold back
    // the others. Returns the failures, one text each.
    std::vector<std::string> StopAll();

    RotatorSharing& Sharing() { return *sharing_; }
    WebControl& Web() { return *web_; }
    MqttBridge& Mqtt() { return *mqtt_; }
    // Where the page's map comes from (the desktop's map view, or the
    // settings' map file without windows).
    void SetMapSources(std::function<std::string()> path, std::function<QSize()> size);

    // The DX cluster's state in words ("Кластер выключен" when off).
    QString ClusterStatus() const;

    // Tracking with the first rotator. Whether it is under way is kept in
    // the settings ([Tracking] Active), so that a station without windows
    // takes it up again after a restart.
    StationTracking& Tracking() { return *tracking_; }
    // Starts tracking `choice` with `chosen`'s rates, period and threshold,
    // keeping those settings; the reason when it cannot.
    std::optional<std::string> StartTracking(const TrackingChoice& choice, const ControllerSettings& chosen);
    // Takes up the tracking the settings say was under way: nothing to do,
    // or started, gives nothing; otherwise why not.
    std::optional<std::string> ResumeTracking();

signals:
    // Rotators came, went, moved in the list or were renamed or recoloured.
    void rotatorsChanged();
    void activeChanged(std::size_t index);
    // A rotator's own port opened or failed to.
    void portNews(std::size_t index);
    void spotReceived(const virelo::DxSpot& spot);
    void clusterStatusChanged(const QString& text);
    // The cluster's settings changed: a failure to start it, for the operator.
    void clusterFailed(const QString& text);
    // A login found the page's password stored in an older form; it is kept
    // hashed anew (`to`), which a window showing `from` must take over.
    void passwordRehashed(const QString& from, const QString& to);
    // Tracking began or ended, or could not be kept in the settings: a line
    // for the operator.
    void trackingNews(const QString& text);

private:
    std::vector<std::string> ApplyRotators(bool renewHamlib);
    void UseCluster();
    void KeepTrackingActive(bool active);
    std::vector<std::string> ApplyServices();

    IniFile& store_;
    ComPort* firstPort_;
    std::string firstPortName_;
    ControllerSettings settings_;
    // What the file holds (as read, or last written): only what differs is written.
    ControllerSettings stored_;
    // Rotators of one tower wait for each other; it outlives them.
    TowerInterlock towers_;
    std::vector<std::unique_ptr<StationRotator>> rotators_;
    std::size_t active_ = 0;
    std::unique_ptr<RotatorSharing> sharing_;
    std::unique_ptr<WebControl> web_;
    std::unique_ptr<MqttBridge> mqtt_;
    std::function<std::string()> mapPath_;
    std::function<QSize()> mapSize_;
    DxClusterClient* cluster_ = nullptr;
    QString clusterStatus_;
    std::unique_ptr<StationTracking> tracking_;
};

// The settings a station reads, with what had to be corrected: unknown
// controllers and ones whose settings cannot run fall back to the built-in
// protocol (further rotators to none), and two rotators or services on one
// device or port give way. Lines for the operator, one each.
std::vector<std::string> CheckStationSettings(ControllerSettings& settings, const std::string& firstPortName);
// What the controller window must refuse before applying `settings`.
std::vector<std::string> StationSettingsProblems(const ControllerSettings& settings, const std::string& firstPortName);

}  // namespace virelo
