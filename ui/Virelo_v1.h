#pragma once

#include "platform/ComPort.h"
#include "platform/MapImage.h"
#include "platform/PictureDialog.h"
#include "platform/UdpServer.h"
#include "core/ini.h"
#include "core/interfaces.h"
#include "core/station.h"

#include <QMainWindow>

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

namespace virelo {

// options.ini beside the executable; created before any window.
extern IniFile SettingsFile;
// Texts read from the settings at start-up.
extern std::string SavedPortName, SavedTop, SavedLeft;

// The main window: the map, the information lines, the logbook's data, STOP
// and START. It owns the serial port and the logbook listener. Building it
// runs the start-up sequence, which raises on a bad setting or a device that
// cannot be opened; the program then ends without saving.
class TForm1 : public QMainWindow, public StatusView {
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

    void LoadStartupMap();
    void SaveSettings();

    void ShowStatus(StatusLabel label, const std::string& text) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildComponents();
    void WireEvents();
    void StartUp();
    void SetCallText(const QString& text);

    std::unique_ptr<Station> station_;
    bool quitWithoutSaving_ = false;
};

extern TForm1* Form1;

}  // namespace virelo
