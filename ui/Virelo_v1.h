#pragma once

#include "core/builtin_rotator.h"
#include "core/controller_settings.h"
#include "core/interfaces.h"
#include "core/rotator.h"
#include "core/station.h"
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

class QCloseEvent;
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

// Shown in Label1 while a turn is commanded and the controller has sent no
// heading for kSilenceMs.
inline constexpr const char* kControllerSilentText = "Блок управления не отвечает";
inline constexpr int kSilenceMs = 3000;
// Texts read from the settings at start-up.
extern std::string SavedPortName, SavedTop, SavedLeft;

// The main window: the map, the information lines, the logbook's data, STOP
// and START. It owns the serial port and the logbook listener. Building it
// runs the start-up sequence, which raises on a bad setting or a device that
// cannot be opened; the program then ends without saving.
class TForm1 : public QMainWindow, public StatusView, public RotatorEvents {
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
    // Long path to the logbook's azimuth.
    QPushButton* BitBtn3;
    // Azimuth, distance and locator of the point under the pointer.
    QLabel* Label6;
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

    // Turn control and map state (heading, target, map path, geometry).
    Station& station() { return *station_; }
    // The built-in protocol on ComPort1.
    BuiltinRotator& builtinRotator() { return *builtin_; }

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

    // The controller and sharing settings as applied; applying new ones
    // switches the controller and the shared inputs at once.
    const ControllerSettings& Controller() const { return controller_; }
    void ApplyController(const ControllerSettings& settings);
    // The controller that turns the antenna now.
    Rotator& ActiveRotator() { return station_->CurrentRotator(); }
    class RotatorSharing& Sharing() { return *sharing_; }
    // Where the generated map of the station's world is written.
    std::string WorldMapPath() const;

    // The button faces and the window icon, drawn at run time; the program
    // run does it once the window is on the screen.
    void DrawArtwork();

    void LoadStartupMap();
    void SaveSettings();

    void ShowStatus(StatusLabel label, const std::string& text) override;

    // The rotator's reports, passed on to the station; they also tell the
    // silence watch that the controller answers.
    void HeadingReported(std::int32_t azimuth, const std::string& shown) override;
    void ReportRejected(const std::string& shown, std::optional<std::int32_t> value) override;
    void RotatorFault(const std::string& text) override;
    void LinkStateChanged(LinkState state, const std::string& text) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildComponents();
    void WireEvents();
    void StartUp();
    void SetCallText(const QString& text);
    void RestorePosition();
    // A turn was commanded: the controller should answer from now on.
    void WatchForSilence();
    void SilenceNoticed();
    // The map file chosen in a dialog, refused when settings cannot keep it.
    std::string ChosenMapPath();
    // The map dialog, then the chosen file as the map (start-up and the menu).
    void LoadChosenMap(QWidget* dialogParent);

    void UseController(const ControllerSettings& settings);
    void RedrawWorldMap();
    void TurnFromPeer(std::int32_t azimuth);
    void OnControllerApplied(const ControllerSettings& settings);

    ControllerSettings controller_;
    std::unique_ptr<BuiltinRotator> builtin_;
    std::unique_ptr<Rotator> external_;
    std::unique_ptr<class RotatorSharing> sharing_;
    QTimer* worldMapTimer_ = nullptr;
    std::unique_ptr<Station> station_;
    QTimer* silenceTimer_ = nullptr;
    bool artworkDrawn_ = false;
    // Font size found for each status text, per status label.
    QHash<const QLabel*, QHash<QString, int>> fittedSizes_;
    bool quitWithoutSaving_ = false;
};

extern TForm1* Form1;

}  // namespace virelo
