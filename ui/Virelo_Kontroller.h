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
// the station's locator. It edits a ControllerSettings value and hands it on
// with applied(); it starts nothing itself. Closing or Cancel only hides it
// and drops what was typed.
class TForm4 : public QWidget {
    Q_OBJECT
public:
    explicit TForm4(QWidget* parent = nullptr);

    // Shows `settings` in the fields (what Cancel goes back to).
    void SetSettings(const ControllerSettings& settings);
    // What the fields say now, valid or not.
    ControllerSettings Settings() const;

    QTabWidget* PageControl1;
    // "Контроллер"
    QRadioButton* RadioButton1;  // built-in protocol
    QRadioButton* RadioButton2;  // Hamlib
    QLineEdit* Edit1;            // search over maker and model
    QListWidget* ListBox1;       // Hamlib models; item data: model number
    QComboBox* ComboBox1;        // serial device (editable; the list is read when it opens)
    QComboBox* ComboBox2;        // speed; item data: baud, 0 = the model's own
    QLineEdit* Edit2;            // rotctld address for the network model
    QLabel* Label1;              // what the chosen model needs
    // "Общий доступ"
    QCheckBox* CheckBox1;        // rotctld
    QLineEdit* Edit3;
    QLineEdit* Edit4;
    QCheckBox* CheckBox2;        // PSTRotator
    QLineEdit* Edit5;
    QLineEdit* Edit6;
    QCheckBox* CheckBox3;        // N1MM
    QLineEdit* Edit7;
    QLineEdit* Edit8;
    QLineEdit* Edit9;            // N1MM rotor name
    QLineEdit* Edit10;           // N1MM reply address
    QLineEdit* Edit11;           // N1MM reply port
    QLabel* Label2;              // warning: reachable from the network
    // "Карта"
    QLineEdit* Edit12;           // locator
    QLabel* Label3;              // locator check
    // Bottom
    QLabel* Label4;              // problems found on Apply
    QPushButton* BitBtn1;        // Применить
    QPushButton* BitBtn2;        // Отмена

    void Edit1Change();
    void ListBox1Click();
    void RadioButtonClick();
    void SharingChange();
    void Edit12Change();
    void ComboBox1DropDown();
    void BitBtn1Click();
    void BitBtn2Click();

    // Where the list of serial devices comes from (replaceable in tests).
    static std::function<QStringList()> DeviceEnumerator;

signals:
    void applied(const virelo::ControllerSettings& settings);

private:
    QWidget* BuildControllerPage();
    QWidget* BuildSharingPage();
    QWidget* BuildMapPage();
    void WireEvents();
    void UpdateEnabled();
    int SelectedModel() const;
    void SelectModel(int number);

    ControllerSettings shown_;
};

extern TForm4* Form4;

// Serial devices present: /dev/serial/by-id names first (they survive
// replugging), then the ports the system lists.
QStringList EnumSerialDevices();

}  // namespace virelo
