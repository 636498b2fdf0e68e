#pragma once

#include "core/listener_config.h"

#include <QComboBox>
#include <QStringList>
#include <QWidget>

#include <functional>

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace virelo {

// UdpPort and UdpAddress: the configured logbook port and local address.
extern ListenerSettings UdpSettings;

// The port chooser: a drop-down list without typing that announces when its
// list is about to open.
class TComComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override;

signals:
    void DropDown();
};

// The connection settings window: the rotator controller's serial port, and
// the local UDP address and port for the logbook program. Closing it only
// hides it; the typed texts stay for the life of the process.
class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    QGroupBox* GroupBox1;
    TComComboBox* ComComboBox1;
    QGroupBox* GroupBox2;
    QGroupBox* GroupBox3;
    QLineEdit* MaskEdit2;
    QGroupBox* GroupBox4;
    QLineEdit* MaskEdit1;
    QPushButton* BitBtn1;

    void ComComboBox1DropDown();
    void ComComboBox1Change();
    void BitBtn1Click();

    // What the choices do, given by the main window that owns the serial
    // port and the listener (TForm1::AttachSettingsWindow): a port chosen,
    // the listener's texts applied. Either may raise; the error reaches the
    // operator as every handler's does.
    std::function<void(const QString& port)> PortChosen;
    std::function<void(const std::string& port, const std::string& address)> ListenerApplied;

    // Where the list of ports present comes from (replaceable in tests).
    static std::function<QStringList()> PortEnumerator;
};

extern TForm2* Form2;

}  // namespace virelo
