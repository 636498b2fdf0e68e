#pragma once

#include "core/controller_settings.h"
#include "core/locator.h"
#include "core/rotator_session.h"
#include "core/tle.h"
#include "core/tracker.h"
#include "station/StationTracking.h"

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
class Station;
class StationTracking;
struct PassQuery;
struct TrackingTarget;

// The tracking window (Контроллер → Слежение…): the Moon, the Sun or a
// satellite from a TLE file the operator picks, where it stands now for the
// station, its next passes (rises and sets), and tracking it with the
// rotator: the antenna waits at the AOS position, follows the object at the
// set period and threshold, and stops or parks after LOS. The tracking
// itself runs in the station (it goes on with the window closed); the
// window starts and stops it and shows what it does. The operator's own turn
// or STOP ends the tracking.
class TrackingWindow : public QWidget, public SessionObserver {
    Q_OBJECT
public:
    using Clock = std::function<TrackTime()>;

    explicit TrackingWindow(Station& station, QWidget* parent = nullptr);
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

    // The time the window and the station's tracking live by: the system
    // clock, or a test's.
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
    bool Tracking() const;
    const SessionTracker* Tracker() const;
    // Moves the tracking on and refreshes what is shown; the window's timer
    // calls it, a test may call it after moving its clock.
    void Tick();

    void HeadingApplied(RotatorSession& session, const std::string& shown) override;
    void LimitsChanged(RotatorSession& session) override;

protected:
    void closeEvent(class QCloseEvent* event) override;
    void showEvent(class QShowEvent* event) override;
    void hideEvent(class QHideEvent* event) override;

private:
    std::optional<TrackingChoice> MakeChoice(QString* problem) const;
    // The chosen object, made again when the choice changes.
    const TrackingTarget* Target(QString* problem);
    void ObjectChanged();
    void SatelliteChanged();
    void RefreshPasses();
    void PassesFound(int channel);
    void ShowPasses(const std::vector<VisibleSpan>& spans, const std::vector<double>& aosAzimuths, TrackTime now);
    void RefreshNow();
    void ShowPhase();
    void TrackingEnded(TrackerEnd why);
    void ShowProblem(const QString& text);
    void ChooseTleFile();

    Station& owner_;
    RotatorSession& session_;
    StationTracking& tracking_;
    Clock clock_;
    QTimer* timer_;
    ControllerSettings settings_;
    std::optional<LatLon> station_;
    std::vector<Tle> sets_;
    PassWorker* passWorker_;
    // What the pass table shows or waits for (PassQuery::Key); empty for
    // the Moon and the Sun.
    std::string shownPasses_;
    // The chosen object and what it was made from.
    std::unique_ptr<TrackingTarget> target_;
    std::optional<TrackingChoice> targetChoice_;
    TrackTime passesUntil_{};
};

}  // namespace virelo
