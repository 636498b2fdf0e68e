#pragma once

#include "core/controller_settings.h"
#include "core/locator.h"
#include "core/rotator_session.h"
#include "core/tle.h"
#include "core/tracker.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;

namespace virelo {

class PassWorker;
class SkyPlot;
struct PassQuery;

// The tracking window (Контроллер → Слежение…): the Moon, the Sun or a
// satellite from a TLE file the operator picks, where it stands now for the
// station, its next passes (rises and sets), and tracking it with the
// rotator: the antenna waits at the AOS position, follows the object at the
// set period and threshold, and stops or parks after LOS. It is a client of
// the rotator session, as the map is; the operator's own turn or STOP ends
// the tracking.
class TrackingWindow : public QWidget, public SessionObserver {
    Q_OBJECT
public:
    using Clock = std::function<TrackTime()>;

    explicit TrackingWindow(RotatorSession& session, QWidget* parent = nullptr);
    ~TrackingWindow() override;

    QComboBox* ObjectChoice;
    QLineEdit* TleFileEdit;
    QPushButton* TleOpenButton;
    QComboBox* SatelliteChoice;
    QLabel* TleStatus;
    QLabel* StationInfo;
    QLineEdit* HeightEdit;
    QLineEdit* PeriodEdit;
    QLineEdit* ThresholdEdit;
    QLineEdit* MinElevationEdit;
    QLineEdit* AzimuthRateEdit;
    QLineEdit* ElevationRateEdit;
    QCheckBox* ParkAfterLos;
    QCheckBox* RefractionCheck;   // aim where refraction shows the object (off: by geometry)
    QLabel* ObjectReadout;
    QLabel* AntennaReadout;
    QTableWidget* PassTable;
    QLabel* PhaseLine;
    QPushButton* StartButton;
    QPushButton* StopButton;
    SkyPlot* Sky;

    // The time the window lives by: the system clock, or a test's.
    void SetClock(Clock clock);
    // The station and the tracking choices from the settings.
    void SetSettings(const ControllerSettings& settings);
    // The settings with this window's choices in them; nothing (and the
    // problem shown) while a typed value cannot be used.
    std::optional<ControllerSettings> Chosen(ControllerSettings settings);

    // Reads a TLE file and offers its satellites.
    void LoadTleFile(const QString& path);
    void StartTracking();
    void StopTracking();
    bool Tracking() const { return tracker_ != nullptr; }
    const SessionTracker* Tracker() const { return tracker_.get(); }
    // Moves the tracking on and refreshes what is shown; the window's timer
    // calls it, a test may call it after moving its clock.
    void Tick();

    void HeadingApplied(RotatorSession& session, const std::string& shown) override;
    void LimitsChanged(RotatorSession& session) override;

signals:
    // Tracking started with these choices: they are worth keeping.
    void choicesUsed();

protected:
    void closeEvent(class QCloseEvent* event) override;
    void showEvent(class QShowEvent* event) override;
    void hideEvent(class QHideEvent* event) override;

private:
    struct Target;
    struct Satellite;
    std::optional<Target> MakeTarget(QString* problem);
    void ObjectChanged();
    void SatelliteChanged();
    void RefreshPasses();
    void PassesFound(int channel);
    void ShowPasses(const std::vector<VisibleSpan>& spans, const std::vector<double>& aosAzimuths, TrackTime now);
    // A tracker's passes: from what the worker found, or nothing while it
    // is still searching.
    std::optional<std::vector<VisibleSpan>> PassesFor(const PassQuery& query, TrackTime from);
    void RefreshNow();
    void ShowPhase();
    void ShowProblem(const QString& text);
    void ChooseTleFile();

    RotatorSession& session_;
    Clock clock_;
    QTimer* timer_;
    ControllerSettings settings_;
    std::optional<LatLon> station_;
    std::vector<Tle> sets_;
    std::unique_ptr<SessionTracker> tracker_;
    PassWorker* passWorker_;
    // What the pass table shows or waits for (PassQuery::Key); empty for
    // the Moon and the Sun.
    std::string shownPasses_;
    // The chosen satellite's model, kept from tick to tick.
    std::shared_ptr<Satellite> satellite_;
    QString objectName_;
    TrackTime passesUntil_{};
};

}  // namespace virelo
