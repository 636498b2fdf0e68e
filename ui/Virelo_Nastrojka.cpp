/*
 * Builds the connection settings window at fixed positions: a serial port drop-down that is
 * refilled from PortEnumerator each time it opens, and two edits for the logbook listener's UDP
 * port and local address. The window acts on nothing itself. A chosen port goes out through
 * PortChosen, and the two texts go out through ListenerApplied, both of which the main window
 * sets. Each handler is connected through Guarded.
 */
#include "ui/Virelo_Nastrojka.h"

#include "ui/Artwork.h"
#include "ui/Handlers.h"
#include "platform/SystemPaths.h"
#include "core/listener_config.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

namespace virelo {

ListenerSettings UdpSettings;
TForm2* Form2 = nullptr;
// Tests can replace this enumerator; the drop-down handler calls it on every opening, so each
// opening shows the current list.
std::function<QStringList()> TForm2::PortEnumerator = EnumComPorts;

void TComComboBox::showPopup()
{
    // The signal comes before the base class opens the list, so a directly connected handler can
    // refill the items and the popup then shows the fresh list.
    emit DropDown();
    QComboBox::showPopup();
}

namespace {

QGroupBox* MakeGroup(QWidget* parent, const char* name, const QString& caption, QRect geometry)
{
    auto* group = new QGroupBox(caption, parent);
    group->setObjectName(QLatin1String(name));
    group->setGeometry(geometry);
    return group;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, QRect geometry)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setGeometry(geometry);
    return edit;
}

}  // namespace

TForm2::TForm2(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Настройки"));
    setFont(SansFont(11));
    resize(239, 229);  // outer 247 x 256 less the frame
    move(646, 133);

    GroupBox1 = MakeGroup(this, "GroupBox1", QStringLiteral("Связь с блоком управления"), QRect(16, 16, 201, 65));
    ComComboBox1 = new TComComboBox(GroupBox1);
    ComComboBox1->setObjectName(QStringLiteral("ComComboBox1"));
    ComComboBox1->setGeometry(32, 24, 145, 21);
    // The list takes no typing: a port can only be one that the enumerator returned.
    ComComboBox1->setEditable(false);

    GroupBox2 = MakeGroup(this, "GroupBox2", QStringLiteral("Связь с Quelmar"), QRect(16, 88, 201, 113));
    GroupBox3 = MakeGroup(GroupBox2, "GroupBox3", QStringLiteral("UDPPort"), QRect(16, 24, 57, 49));
    GroupBox3->setToolTip(QStringLiteral("UDP-порт, на который Quelmar посылает позывной и азимут"));
    MaskEdit2 = MakeEdit(GroupBox3, "MaskEdit2", QRect(8, 16, 39, 21));
    GroupBox4 = MakeGroup(GroupBox2, "GroupBox4", QStringLiteral("IP address"), QRect(80, 24, 105, 49));
    GroupBox4->setToolTip(QStringLiteral("IP-адрес этого компьютера, на котором принимать данные Quelmar "
                                         "(127.0.0.1, если Quelmar работает здесь)"));
    MaskEdit1 = MakeEdit(GroupBox4, "MaskEdit1", QRect(8, 16, 85, 21));

    BitBtn1 = new QPushButton(GroupBox2);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(16, 80, 33, 25);
    BitBtn1->setIcon(QIcon(FloppyIcon()));
    BitBtn1->setIconSize(QSize(16, 16));
    BitBtn1->setAutoDefault(false);
    BitBtn1->setDefault(false);
    BitBtn1->setToolTip(QStringLiteral("Применить"));

    setTabOrder(GroupBox1, GroupBox2);
    setTabOrder(MaskEdit2, MaskEdit1);
    setTabOrder(MaskEdit1, BitBtn1);

    connect(ComComboBox1, &TComComboBox::DropDown, this, Guarded(this, &TForm2::ComComboBox1DropDown));
    connect(ComComboBox1, &QComboBox::activated, this, Guarded(this, &TForm2::ComComboBox1Change));
    connect(BitBtn1, &QPushButton::clicked, this, Guarded(this, &TForm2::BitBtn1Click));
}

// Sorts the enumerated names and replaces the whole list with them.
void TForm2::ComComboBox1DropDown()
{
    QStringList names = PortEnumerator();
    SortPortNames(names);
    // The blocker keeps clear, addItems and setCurrentIndex from sending change signals while the
    // list is rebuilt.
    const QSignalBlocker quiet(ComComboBox1);
    ComComboBox1->clear();
    ComComboBox1->addItems(names);
    // Index -1 leaves nothing chosen, so a port reaches PortChosen only when the operator picks
    // one (activated).
    ComComboBox1->setCurrentIndex(-1);
}

void TForm2::ComComboBox1Change()
{
    // When the main window has not attached a callback, choosing a port does nothing.
    if (PortChosen) PortChosen(ComComboBox1->currentText());
}

void TForm2::BitBtn1Click()
{
    // The texts go out unparsed, with the port first and then the address. If the callback throws,
    // hide() is not reached and the window stays open with what was typed.
    if (ListenerApplied) ListenerApplied(MaskEdit2->text().toStdString(), MaskEdit1->text().toStdString());
    hide();
}

}  // namespace virelo
