#pragma once

#include "core/controller_settings.h"
#include "core/interfaces.h"
#include "core/map_view.h"
#include "core/rotator.h"
#include "core/rotator_session.h"
#include "platform/ComPort.h"
#include "platform/IniFile.h"
#include "platform/MapImage.h"
#include "platform/PictureDialog.h"
#include "platform/UdpServer.h"

#include <QHash>
#include <QMainWindow>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QCloseEvent;
class QDockWidget;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QAction;
class QPushButton;
class QTimer;

namespace virelo {

// options.ini beside the executable; created before any window.
extern IniFile SettingsFile;

// How long news for the operator stays in the line under the information
// panel at least (unless newer news replaces it).
inline constexpr int kNoticeMs = 8000;
// Set by the command line (--no-port): start without opening the saved
// serial port, as if none had been chosen (the name is kept).
extern bool StartWithoutPort;
// Texts read from the settings at start-up.
extern std::string SavedPortName, SavedTop, SavedLeft;

// The main window: the map, the information lines, the logbook's data, STOP
// and START. It owns the serial port and the logbook listener, and shows the
// station's rotators (station/Station.h), which it builds: the map is a view
// of their sessions, the status line tells the first one's reports, and
// clicks, START and STOP are requests to the active one. Building it runs the
// start-up sequence, which raises on a bad setting or a device that cannot be
// opened; the program then ends without saving.
class TForm1 : public QMainWindow, public StatusView, public SessionObserver {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    MapImage* Image1;
    QMenuBar* MainMenu1;
    QFrame* Bevel1;
    QMenu* N1;
    QMenu* N2;
    QAction* N3;
    QAction* N4;
    QAction* N5;
    QAction* N6;
    QAction* N7;
    // "Контроллер": the controller window, the map of the station's world,
    // the long path.
    QMenu* N8;
    QAction* N9;
    QAction* N10;
    QAction* N11;
    // The operating panel, opened from "Контроллер" (F9).
    QAction* N12;
    // The tracking window: the Moon, the Sun and satellites (Ctrl+T).
    QAction* N13;
    // «СТОП все»: every rotator stops at once (Shift+Esc).
    QAction* N14;
    // «Снять блокировку защиты»: the operator has looked at a rotator a protection stopped.
    QAction* N15;
    // Long path to the logbook's azimuth.
    QPushButton* BitBtn3;
    // Azimuth, distance and locator of the point under the pointer; news
    // for the operator (an interrupted turn, a refused request) takes its
    // place for kNoticeMs, and while the link is down what to do about it.
    QLabel* Label6;
    // The state of the link to the controller: a coloured mark, its words in
    // the tooltip.
    QLabel* Label7;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QGroupBox* GroupBox1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    PictureDialog OpenPictureDialog1;
    ComPort* ComPort1;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QGroupBox* GroupBox2;
    QLabel* Label4;
    QLabel* Label5;
    UdpServer* IdUDPServer1;

    // The station: every rotator, server and input, and the settings.
    class Station& TheStation() { return *station_; }
    // The first rotator: heading, target, turn and link state.
    RotatorSession& session();
    std::size_t RotatorCount() const;
    RotatorSession& SessionAt(std::size_t index);
    // The rotator that map clicks, START, STOP, the panel and the logbook's
    // fields turn (Alt+1..Alt+4 and the panel's choice set it).
    RotatorSession& ActiveSession() { return SessionAt(ActiveIndex()); }
    std::size_t ActiveIndex() const;
    void SetActiveRotator(std::size_t index);
    // Shown with several rotators: each one's name, heading and link.
    QWidget* RotatorsBar = nullptr;
    std::vector<QLabel*> RotatorLabels;
    // The map: its background path and geometry.
    MapView& map() { return *map_; }

    void N3Click();
    void N5Click();
    void FormClose(QCloseEvent* event);
    void BitBtn1Click();
    void Image1MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void ComPort1RxFlag();
    void N4Click();
    void IdUDPServer1UDPRead(const QByteArray& payload);
    void BitBtn2Click();
    void N7Click();
    void N6Click();
    void N9Click();
    void N10Click();
    void BitBtn3Click();
    void Image1MouseMove(int x, int y);
    void N12Click();
    void N13Click();
    // The connection settings window chooses this window's serial port and
    // sets its listener.
    void AttachSettingsWindow(class TForm2& form);
    // The tracking window, built when first needed.
    class TrackingWindow* Tracking();

    // The operating panel (built when first needed) and its dock.
    class OperatingPanel* Panel() { return EnsurePanel(); }
    QDockWidget* PanelDock = nullptr;
    void ShowPanel(bool shown);
    void EditPresets();

    // The controller and sharing settings as applied; applying new ones
    // switches the controller and the shared inputs at once.
    const ControllerSettings& Controller() const;
    void ApplyController(const ControllerSettings& settings);
    // The controller that turns the first rotator now.
    Rotator& ActiveRotator() { return session().Backend(); }
    class RotatorSharing& Sharing();
    class WebControl& Web();
    // STOP for every rotator at once («СТОП все», Ctrl+Esc).
    void StopAllClick();
    void AcknowledgeClick();
    // Where the generated map of the station's world is written.
    std::string WorldMapPath() const;

    // The button faces and the window icon, drawn at run time; the program
    // run does it once the window is on the screen.
    void DrawArtwork();

    void LoadStartupMap();
    void SaveSettings();

    void ShowStatus(StatusLabel label, const std::string& text) override;
    // News for the operator in the line under the information panel.
    void ShowNotice(const std::string& text);
    // Tells in the same line where the logbook's datagrams are received, or
    // that receiving at the address and port given failed (when given).
    void ListenerChanged(const std::string& failedAddress = {}, const std::string& failedPort = {});

    // What the session tells: reports and faults in Label1, news below.
    void HeadingApplied(RotatorSession& session, const std::string& shown) override;
    void ReportRefused(RotatorSession& session, const std::string& shown) override;
    void Fault(RotatorSession& session, const std::string& text) override;
    void LinkChanged(RotatorSession& session, const std::string& text) override;
    void Notice(RotatorSession& session, const std::string& text) override;
    void BackendChanged(RotatorSession& session) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildComponents();
    void WireStation();
    // The views follow the station's rotators: subscribed to every session,
    // drawn on the map, offered on the keys, the panel and the bar.
    void FollowRotators();
    // Beam sectors on the station's own world map, as the settings say.
    void ShowBeams();
    void WireEvents();
    void StartUp();
    void SetCallText(const QString& text);
    void RestorePosition();
    // The map file chosen in a dialog, refused when settings cannot keep it.
    std::string ChosenMapPath();
    // The map dialog, then the chosen file as the map (start-up and the menu).
    void LoadChosenMap(QWidget* dialogParent);

    // What the views show of the settings: presets, the station's place,
    // the tracking choices.
    void ShowSettings(const ControllerSettings& settings);
    // The first rotator's serial port follows its controller: closed while
    // another kind drives it, opened again when the built-in protocol
    // returns.
    void FollowFirstController(const ControllerSettings& before, const ControllerSettings& settings);
    bool FirstUsesSerialPort() const;
    class OperatingPanel* EnsurePanel();
    void EnsureTable();
    void RedrawWorldMap();
    void OnControllerApplied(const ControllerSettings& settings);
    void EndNotice();
    // The line under the information panel: news first, then what is wrong
    // with the link, then the point under the pointer.
    void RefreshInfoLine();
    void UpdateLinkIndicator();

    void UpdateRotatorsBar();
    QString RotatorName(std::size_t index) const;

    std::unique_ptr<class Station> station_;
    // The sessions this window listens to (the station's, as last seen).
    std::vector<RotatorSession*> followed_;
    std::vector<QAction*> rotatorKeys_;
    std::unique_ptr<MapView> map_;
    QTimer* worldMapTimer_ = nullptr;
    class WorldMapWriter* worldMapWriter_ = nullptr;
    QTimer* noticeTimer_ = nullptr;
    class OperatingPanel* panel_ = nullptr;
    class TrackingWindow* tracking_ = nullptr;
    // Keys that work while the panel is open: F1..F8, arrows.
    std::vector<QAction*> panelKeys_;
    bool tableTried_ = false;
    // What the link indicator and the line under the panel say of the link.
    QString linkProblem_;
    QString noticeText_;
    // Where the logbook listener receives, and why it could not where asked.
    QString listenerText_;
    QString listenerProblem_;
    QString pointerText_;
    QString lastOpenFailure_;
    bool artworkDrawn_ = false;
    // Font size found for each status text, per status label.
    QHash<const QLabel*, QHash<QString, int>> fittedSizes_;
    bool quitWithoutSaving_ = false;
};

extern TForm1* Form1;

}  // namespace virelo
