#pragma once

#include "core/controller_settings.h"
#include "core/cty.h"
#include "core/dx_spot.h"
#include "core/rotator_session.h"

#include <QTimer>
#include <QWidget>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;

namespace virelo {

class SpotTableModel;

// Spots from a cluster reach the list once a frame (the window's 30 a
// second), at most this many each time. A frame's work then stays a few
// milliseconds however fast spots come, where one redraw of the list per spot
// held the window for seconds at a contest weekend's 20 a second; and 30
// frames still list 1500 spots a second. Spots waiting beyond the list's own
// length are dropped oldest first, since they would fall out of it anyway.
inline constexpr int kSpotFrameMs = 33;
inline constexpr std::size_t kSpotsPerFrame = 50;

// The operating panel: fast everyday pointing of a rotator, all of it usable
// with the keyboard alone.
//
//   heading      large digits, the target beside them while turning, the
//                link, the side of an overlap, a warning near a stop
//   elevation    az/el controllers: a gauge and digits, the target while
//                turning
//   azimuth      typed (and the elevation beside it), Enter turns
//   keys         arrows step 5 degrees (Shift: 1) from the target while
//                turning, else from the heading; Esc stops; F1..F8 presets
//   presets      eight named beams
//   park         to the park azimuth, or the controller's own park
//   call sign    the country from the prefix table, bearing and distance by
//                the short and the long path; Enter turns (Ctrl+Enter: long);
//                typing on the panel itself starts one
//   cluster      recent spots, newest first; Enter or a double-click turns;
//                the chosen spot stays chosen as newer ones come
//   sources      the last target of each other program (WSJT-X, the
//                logbook's grid), a line each; a button turns to WSJT-X's
//
// It is a view and a client of the session, as the map is. News (a value
// that cannot be used, a refused request) goes to its message line.
class OperatingPanel : public QWidget, public SessionObserver {
    Q_OBJECT
public:
    explicit OperatingPanel(RotatorSession& session, QWidget* parent = nullptr);
    ~OperatingPanel() override;

    QLabel* HeadingReadout;
    QLabel* TargetReadout;
    QLabel* LinkReadout;
    QLabel* OverlapReadout;
    // Az/el controllers only: the elevation as a gauge and in digits, and
    // typed beside the azimuth.
    class ElevationGauge* Elevation;
    QLabel* ElevationReadout;
    QLineEdit* ElevationEdit;
    QLabel* MessageLine;
    QLineEdit* AzimuthEdit;
    QPushButton* TurnButton;
    QPushButton* StopButton;
    QPushButton* ParkButton;
    std::array<QPushButton*, kPresetCount> PresetButtons{};
    QPushButton* EditPresetsButton;
    QLineEdit* CallEdit;
    QLabel* CallInfo;
    QPushButton* ShortPathButton;
    QPushButton* LongPathButton;
    QLabel* TableInfo;
    QTabWidget* Tabs;
    QTableView* SpotTable;
    QLabel* ClusterStatus;
    QLabel* SourcesInfo;
    QPushButton* SourceTurnButton;
    // With several rotators: which one the panel turns (hidden with one).
    QComboBox* RotatorChoice;

    // The rotator the panel shows and turns from now on.
    void SetSession(RotatorSession& session);
    RotatorSession& Session() const { return *session_; }
    // The station's rotators by name and the one the panel turns; one
    // rotator alone hides the choice.
    void SetRotators(const QStringList& names, int active);

    void SetPresets(const std::array<Preset, kPresetCount>& presets);
    // The station's position, for bearings (nothing: no locator set).
    void SetStation(std::optional<LatLon> station);
    // The prefix table and what to say of it (its date, or why it is missing).
    void SetTable(std::shared_ptr<const CtyTable> table, const QString& about);
    bool HasTable() const { return table_ != nullptr; }
    // A call the logbook sent without a usable azimuth.
    void ShowCall(const QString& call);
    // Queued: the list takes it at the next frame.
    void AddSpot(const DxSpot& spot);
    void SetClusterStatus(const QString& text);
    // The lines of one target source ("WSJT-X"); none hides them.
    void SetSourceLines(const QString& source, const QStringList& lines);
    // A call and grid the logbook sent: a line with the bearing and distance
    // from the station, by the grid (by the prefix table when it is no
    // locator). It turns nothing.
    void ShowLogbookGrid(const QString& call, const QString& grid);

    void TurnToTyped();
    // From the target while turning, else from the heading.
    void Step(double degrees);
    void TurnToPreset(int index);
    void Park();
    void StopTurn();
    void TurnToCall(bool longPath);
    void TurnToSpot(int row);
    void ShowMessage(const QString& text);

    void HeadingApplied(RotatorSession& session, const std::string& shown) override;
    void TurnStarted(RotatorSession& session) override;
    void TurnEnded(RotatorSession& session, TurnEnd why) override;
    void LinkChanged(RotatorSession& session, const std::string& text) override;
    void LimitsChanged(RotatorSession& session) override;

signals:
    void editPresetsRequested();
    // The operator chose another rotator in RotatorChoice.
    void rotatorChosen(int index);
    // A call sign is to be looked up and no table is loaded yet.
    void tableWanted();
    // The operator asks to turn to WSJT-X's DX station.
    void sourceTurnRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    template <class Action>
    void Try(Action&& action);
    void Refresh();
    void LookUpCall();
    void ShowQueuedSpots();
    void ShowSources();

    RotatorSession* session_;
    std::array<Preset, kPresetCount> presets_{};
    std::optional<LatLon> station_;
    std::shared_ptr<const CtyTable> table_;
    SpotList spots_;
    SpotTableModel* spotModel_;
    std::deque<DxSpot> queuedSpots_;
    QTimer spotFrame_;
    std::vector<std::pair<QString, QStringList>> sources_;
};

}  // namespace virelo
