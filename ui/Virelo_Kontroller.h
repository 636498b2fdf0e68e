#pragma once

#include "core/controller_settings.h"

#include <QMetaType>
#include <QStringList>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabWidget;

Q_DECLARE_METATYPE(virelo::ControllerSettings)

namespace virelo {

// The controller window: which controller turns the antenna (the built-in
// protocol on ComPort1, or any rotator model Hamlib knows, on a serial device
// or a rotctld elsewhere), how the rotator is shared with other programs, and
// the station's locator, the prefix table and the DX cluster. It edits a
// ControllerSettings value (what it does not show is passed on unchanged)
// and hands it on
// with applied(); it starts nothing itself. Closing or Cancel only hides it
// and drops what was typed.
class TForm4 : public QWidget {
    Q_OBJECT
public:
    explicit TForm4(QWidget* parent = nullptr);

    // Shows `settings` in the fields (what Cancel goes back to).
    void SetSettings(const ControllerSettings& settings);
    // The built-in protocol's port (ComPort1, kept with the main window's
    // settings): the device field shows it while the built-in protocol is
    // chosen, and a path typed there (a pseudo-terminal's link, a by-id
    // name) is handed on with builtinPortChosen().
    void SetBuiltinPort(const QString& name);
    // What the fields say now, valid or not; `problems` receives what the
    // fields of degrees could not take.
    ControllerSettings Settings(std::vector<std::string>* problems = nullptr) const;

    QTabWidget* Pages;
    // "Контроллер"
    QRadioButton* BuiltinChoice;
    QRadioButton* HamlibChoice;
    QLineEdit* ModelSearch;       // search over maker and model
    QListWidget* ModelList;       // Hamlib models; item data: model number
    QComboBox* DeviceBox;         // serial device (editable; the list is read when it opens)
    QComboBox* SpeedBox;          // item data: baud, 0 = the model's own
    QLineEdit* NetworkAddress;    // rotctld reached by the network model
    QLabel* ModelNeeds;           // what the chosen model needs
    QLineEdit* OffsetEdit;        // calibration, degrees
    QLineEdit* ParkAzimuthEdit;   // empty: no park azimuth
    QCheckBox* ParkByControllerCheck;
    QCheckBox* BidirectionalCheck;
    // "Общий доступ"
    QCheckBox* RotctldEnabled;
    QLineEdit* RotctldAddress;
    QLineEdit* RotctldPort;
    QCheckBox* PstEnabled;
    QLineEdit* PstAddress;
    QLineEdit* PstPort;
    QCheckBox* N1mmEnabled;
    QLineEdit* N1mmAddress;
    QLineEdit* N1mmPort;
    QLineEdit* N1mmRotorName;
    QLineEdit* N1mmReplyAddress;
    QLineEdit* N1mmReplyPort;
    QLabel* ExposedWarning;       // shown while an input is reachable from the network
    // "Карта"
    QLineEdit* LocatorEdit;
    QLabel* LocatorCheck;
    QLineEdit* CtyFileEdit;       // empty: Debian's table
    // "Кластер"
    QCheckBox* ClusterEnabled;
    QLineEdit* ClusterHost;
    QLineEdit* ClusterPort;
    QLineEdit* ClusterCall;
    // "Веб": the remote-control page
    QCheckBox* WebEnabled;
    QLineEdit* WebAddress;
    QLineEdit* WebPort;
    QLineEdit* WebPassword;       // a new password; empty: keep the one set
    QCheckBox* WebNoPassword;     // remove the password (loopback only)
    QLineEdit* WebHosts;
    QLineEdit* WebMaxClients;
    QLabel* WebWarning;           // what the address and password mean
    QLabel* WebStatus;            // whether the page runs, and where
    // Bottom
    QLabel* Problems;             // what Apply found wrong
    QPushButton* ApplyButton;
    QPushButton* CancelButton;

    void ModelSearchChanged();
    void ModelChosen();
    void KindChosen();
    void SharingChanged();
    void LocatorChanged();
    void WebChanged();
    // What the page does now, as the main window knows it.
    void SetWebStatus(const QString& text);
    void DeviceListOpening();
    void ApplyClick();
    void CancelClick();

    // Where the list of serial devices comes from (replaceable in tests).
    static std::function<QStringList()> DeviceEnumerator;

signals:
    void applied(const virelo::ControllerSettings& settings);
    void builtinPortChosen(const QString& name);

private:
    QWidget* BuildControllerPage();
    QWidget* BuildSharingPage();
    QWidget* BuildMapPage();
    QWidget* BuildClusterPage();
    QWidget* BuildWebPage();
    void WireEvents();
    void UpdateEnabled();
    int SelectedModel() const;
    void SelectModel(int number);

    ControllerSettings shown_;
    QString builtinPort_;
    bool showingBuiltinPort_ = false;
};

extern TForm4* Form4;

}  // namespace virelo
