#include "ui/Virelo_Kontroller.h"

#include "platform/HamlibModels.h"
#include "ui/Artwork.h"
#include "ui/Handlers.h"
#include "ui/Virelo_Nastrojka.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPortInfo>
#include <QTabWidget>
#include <QVBoxLayout>

namespace virelo {

TForm4* Form4 = nullptr;
std::function<QStringList()> TForm4::DeviceEnumerator = EnumSerialDevices;

namespace {

constexpr int kSpeeds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

template <class W>
W* Named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QString Text(const std::string& s) { return QString::fromStdString(s); }
std::string Std(const QString& s) { return s.trimmed().toStdString(); }

// A port text as typed; out-of-range or junk become -1 so validation names it.
int PortValue(const QLineEdit* edit)
{
    bool ok = false;
    const int v = edit->text().trimmed().toInt(&ok);
    return ok && v >= 0 && v <= 65535 && !edit->text().trimmed().startsWith('+') ? v : -1;
}

QString ModelText(const HamlibModel& m)
{
    return QStringLiteral("%1 %2 (%3)").arg(Text(m.maker), Text(m.name)).arg(m.number);
}

}  // namespace

QStringList EnumSerialDevices()
{
    QStringList out;
    const QDir byId(QStringLiteral("/dev/serial/by-id"));
    for (const QString& name : byId.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
        out << byId.filePath(name);
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts())
        if (!out.contains(port.systemLocation())) out << port.systemLocation();
    return out;
}

TForm4::TForm4(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Контроллер"));
    setFont(SansFont(11));

    PageControl1 = Named(new QTabWidget(this), "PageControl1");
    PageControl1->addTab(BuildControllerPage(), QStringLiteral("Контроллер"));
    PageControl1->addTab(BuildSharingPage(), QStringLiteral("Общий доступ"));
    PageControl1->addTab(BuildMapPage(), QStringLiteral("Карта"));

    Label4 = Named(new QLabel(this), "Label4");
    Label4->setWordWrap(true);
    Label4->setStyleSheet(QStringLiteral("color: red"));
    Label4->setTextFormat(Qt::PlainText);
    BitBtn1 = Named(new QPushButton(QStringLiteral("Применить"), this), "BitBtn1");
    BitBtn2 = Named(new QPushButton(QStringLiteral("Отмена"), this), "BitBtn2");
    BitBtn1->setIcon(QIcon(FloppyIcon()));
    BitBtn1->setAutoDefault(false);
    BitBtn2->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl1);
    layout->addWidget(Label4);
    layout->addLayout(buttons);
    resize(480, 620);

    WireEvents();
    SetSettings(ControllerSettings{});
}

QWidget* TForm4::BuildControllerPage()
{
    auto* page = Named(new QWidget, "TabSheet1");
    RadioButton1 = Named(new QRadioButton(QStringLiteral("Встроенный протокол (порт из окна «Настройки»)"), page),
                         "RadioButton1");
    RadioButton2 = Named(new QRadioButton(QStringLiteral("Контроллер через Hamlib ") + Text(HamlibVersion()), page),
                         "RadioButton2");
    Edit1 = Named(new QLineEdit(page), "Edit1");
    Edit1->setPlaceholderText(QStringLiteral("Поиск: производитель или модель"));
    Edit1->setClearButtonEnabled(true);
    ListBox1 = Named(new QListWidget(page), "ListBox1");
    for (const HamlibModel& m : HamlibModels()) {
        auto* item = new QListWidgetItem(ModelText(m), ListBox1);
        item->setData(Qt::UserRole, m.number);
    }
    ComboBox1 = Named(new TComComboBox(page), "ComboBox1");
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->lineEdit()->setPlaceholderText(QStringLiteral("/dev/ttyUSB0"));
    ComboBox2 = Named(new QComboBox(page), "ComboBox2");
    ComboBox2->addItem(QStringLiteral("как у модели"), 0);
    for (int speed : kSpeeds) ComboBox2->addItem(QString::number(speed), speed);
    Edit2 = Named(new QLineEdit(page), "Edit2");
    Edit2->setPlaceholderText(QStringLiteral("192.168.1.5:4533"));
    Label1 = Named(new QLabel(page), "Label1");
    Label1->setWordWrap(true);
    Label1->setTextFormat(Qt::PlainText);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Устройство:"), ComboBox1);
    form->addRow(QStringLiteral("Скорость, бод:"), ComboBox2);
    form->addRow(QStringLiteral("Адрес rotctld:"), Edit2);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(RadioButton1);
    layout->addWidget(RadioButton2);
    layout->addWidget(Edit1);
    layout->addWidget(ListBox1, 1);
    layout->addLayout(form);
    layout->addWidget(Label1);
    return page;
}

QWidget* TForm4::BuildSharingPage()
{
    auto* page = Named(new QWidget, "TabSheet2");
    auto group = [&](const char* name, const QString& title, QCheckBox*& check, QLineEdit*& address,
                     QLineEdit*& port) {
        auto* box = Named(new QGroupBox(title, page), name);
        check = new QCheckBox(QStringLiteral("Включить"), box);
        address = new QLineEdit(box);
        port = new QLineEdit(box);
        port->setMaxLength(5);
        auto* form = new QFormLayout(box);
        form->addRow(check);
        form->addRow(QStringLiteral("Адрес:"), address);
        form->addRow(QStringLiteral("Порт:"), port);
        return form;
    };
    group("GroupBox1", QStringLiteral("Сервер rotctld (Hamlib, gpredict, WSJT-X)"), CheckBox1, Edit3, Edit4);
    group("GroupBox2", QStringLiteral("PSTRotator (UDP)"), CheckBox2, Edit5, Edit6);
    QFormLayout* n1mm = group("GroupBox3", QStringLiteral("N1MM Logger+ (UDP)"), CheckBox3, Edit7, Edit8);
    Edit9 = new QLineEdit(page);
    Edit9->setMaxLength(64);
    Edit10 = new QLineEdit(page);
    Edit11 = new QLineEdit(page);
    Edit11->setMaxLength(5);
    n1mm->addRow(QStringLiteral("Имя антенны:"), Edit9);
    n1mm->addRow(QStringLiteral("Ответ на адрес:"), Edit10);
    n1mm->addRow(QStringLiteral("Ответ на порт:"), Edit11);
    const char* names[] = {"CheckBox1", "Edit3", "Edit4", "CheckBox2", "Edit5", "Edit6",
                           "CheckBox3", "Edit7", "Edit8", "Edit9", "Edit10", "Edit11"};
    QWidget* widgets[] = {CheckBox1, Edit3, Edit4, CheckBox2, Edit5, Edit6,
                          CheckBox3, Edit7, Edit8, Edit9, Edit10, Edit11};
    for (std::size_t i = 0; i < std::size(names); ++i) widgets[i]->setObjectName(QLatin1String(names[i]));

    Label2 = Named(new QLabel(page), "Label2");
    Label2->setWordWrap(true);
    Label2->setTextFormat(Qt::PlainText);
    Label2->setStyleSheet(QStringLiteral("color: red"));
    Label2->setText(QStringLiteral(
        "Внимание: адрес не локальный — поворотным устройством сможет управлять любой компьютер сети. "
        "Эти протоколы не знают паролей."));

    auto* layout = new QVBoxLayout(page);
    for (const char* name : {"GroupBox1", "GroupBox2", "GroupBox3"}) layout->addWidget(page->findChild<QGroupBox*>(name));
    layout->addWidget(Label2);
    layout->addStretch();
    return page;
}

QWidget* TForm4::BuildMapPage()
{
    auto* page = Named(new QWidget, "TabSheet3");
    Edit12 = Named(new QLineEdit(page), "Edit12");
    Edit12->setMaxLength(8);
    Edit12->setPlaceholderText(QStringLiteral("KO85ts"));
    Label3 = Named(new QLabel(page), "Label3");
    Label3->setWordWrap(true);
    Label3->setTextFormat(Qt::PlainText);
    Label3->setStyleSheet(QStringLiteral("color: red"));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("QTH-локатор станции:"), Edit12);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(form);
    layout->addWidget(Label3);
    layout->addStretch();
    return page;
}

void TForm4::WireEvents()
{
    connect(Edit1, &QLineEdit::textChanged, this, Guarded(this, &TForm4::Edit1Change));
    connect(ListBox1, &QListWidget::currentItemChanged, this, Guarded(this, &TForm4::ListBox1Click));
    connect(RadioButton1, &QRadioButton::toggled, this, Guarded(this, &TForm4::RadioButtonClick));
    connect(RadioButton2, &QRadioButton::toggled, this, Guarded(this, &TForm4::RadioButtonClick));
    for (QLineEdit* edit : {Edit3, Edit5, Edit7, Edit10})
        connect(edit, &QLineEdit::textChanged, this, Guarded(this, &TForm4::SharingChange));
    connect(static_cast<TComComboBox*>(ComboBox1), &TComComboBox::DropDown, this, Guarded(this, &TForm4::ComboBox1DropDown));
    connect(Edit12, &QLineEdit::textChanged, this, Guarded(this, &TForm4::Edit12Change));
    connect(BitBtn1, &QPushButton::clicked, this, Guarded(this, &TForm4::BitBtn1Click));
    connect(BitBtn2, &QPushButton::clicked, this, Guarded(this, &TForm4::BitBtn2Click));
}

void TForm4::SetSettings(const ControllerSettings& s)
{
    shown_ = s;
    ComboBox1DropDown();
    (s.kind == ControllerKind::Hamlib ? RadioButton2 : RadioButton1)->setChecked(true);
    Edit1->clear();
    SelectModel(s.model);
    ComboBox1->setEditText(Text(s.device));
    ComboBox2->setCurrentIndex(std::max(0, ComboBox2->findData(s.speed)));
    if (ComboBox2->currentData().toInt() != s.speed) {
        ComboBox2->addItem(QString::number(s.speed), s.speed);
        ComboBox2->setCurrentIndex(ComboBox2->count() - 1);
    }
    Edit2->setText(Text(s.address));
    CheckBox1->setChecked(s.rotctldEnabled);
    Edit3->setText(Text(s.rotctldAddress));
    Edit4->setText(QString::number(s.rotctldPort));
    CheckBox2->setChecked(s.pstEnabled);
    Edit5->setText(Text(s.pstAddress));
    Edit6->setText(QString::number(s.pstPort));
    CheckBox3->setChecked(s.n1mmEnabled);
    Edit7->setText(Text(s.n1mmAddress));
    Edit8->setText(QString::number(s.n1mmPort));
    Edit9->setText(Text(s.n1mmRotorName));
    Edit10->setText(Text(s.n1mmReplyAddress));
    Edit11->setText(QString::number(s.n1mmReplyPort));
    Edit12->setText(Text(s.locator));
    Label4->clear();
    SharingChange();
    Edit12Change();
    UpdateEnabled();
}

ControllerSettings TForm4::Settings() const
{
    ControllerSettings s;
    s.kind = RadioButton2->isChecked() ? ControllerKind::Hamlib : ControllerKind::Builtin;
    s.model = SelectedModel();
    s.device = Std(ComboBox1->currentText());
    s.speed = ComboBox2->currentData().toInt();
    s.address = Std(Edit2->text());
    s.rotctldEnabled = CheckBox1->isChecked();
    s.rotctldAddress = Std(Edit3->text());
    s.rotctldPort = PortValue(Edit4);
    s.pstEnabled = CheckBox2->isChecked();
    s.pstAddress = Std(Edit5->text());
    s.pstPort = PortValue(Edit6);
    s.n1mmEnabled = CheckBox3->isChecked();
    s.n1mmAddress = Std(Edit7->text());
    s.n1mmPort = PortValue(Edit8);
    s.n1mmRotorName = Edit9->text().toStdString();
    s.n1mmReplyAddress = Std(Edit10->text());
    s.n1mmReplyPort = PortValue(Edit11);
    s.locator = Std(Edit12->text());
    return s;
}

int TForm4::SelectedModel() const
{
    const QListWidgetItem* item = ListBox1->currentItem();
    return item ? item->data(Qt::UserRole).toInt() : shown_.model;
}

void TForm4::SelectModel(int number)
{
    const QSignalBlocker quiet(ListBox1);
    ListBox1->setCurrentItem(nullptr);
    for (int i = 0; i < ListBox1->count(); ++i) {
        QListWidgetItem* item = ListBox1->item(i);
        if (item->data(Qt::UserRole).toInt() == number) {
            ListBox1->setCurrentItem(item);
            ListBox1->scrollToItem(item);
            break;
        }
    }
}

void TForm4::Edit1Change()
{
    // Every word typed must appear in the maker, the model or its number.
    const QStringList words = Edit1->text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < ListBox1->count(); ++i) {
        QListWidgetItem* item = ListBox1->item(i);
        const QString text = item->text();
        const bool match = std::all_of(words.begin(), words.end(),
                                       [&](const QString& w) { return text.contains(w, Qt::CaseInsensitive); });
        item->setHidden(!match);
    }
}

void TForm4::ListBox1Click()
{
    if (ListBox1->currentItem() && !RadioButton2->isChecked()) RadioButton2->setChecked(true);
    UpdateEnabled();
}

void TForm4::RadioButtonClick() { UpdateEnabled(); }

void TForm4::UpdateEnabled()
{
    const bool hamlib = RadioButton2->isChecked();
    const auto model = FindHamlibModel(SelectedModel());
    const bool serial = hamlib && model && model->port == HamlibPort::Serial;
    const bool network = hamlib && model && model->port == HamlibPort::Network;
    Edit1->setEnabled(hamlib);
    ListBox1->setEnabled(hamlib);
    ComboBox1->setEnabled(serial);
    ComboBox2->setEnabled(serial);
    Edit2->setEnabled(network);
    QString hint;
    if (!hamlib) hint = QStringLiteral("Поворотное устройство на порту из окна «Настройки», встроенный протокол.");
    else if (!model) hint = QStringLiteral("Выберите модель в списке.");
    else if (serial) hint = QStringLiteral("Укажите последовательный порт контроллера (до %1 бод).").arg(model->defaultSpeed);
    else if (network) hint = QStringLiteral("Укажите адрес rotctld на другом компьютере: узел:порт.");
    else hint = QStringLiteral("Эта модель не требует порта.");
    Label1->setText(hint);
}

void TForm4::SharingChange()
{
    bool open = false;
    for (const QLineEdit* edit : {Edit3, Edit5, Edit7}) {
        const std::string address = Std(edit->text());
        open = open || (!address.empty() && !IsLoopbackAddress(address));
    }
    Label2->setVisible(open);
}

void TForm4::Edit12Change()
{
    const auto problem = StationLocatorProblem(Std(Edit12->text()));
    Label3->setText(problem ? Text(*problem) : QString());
}

void TForm4::ComboBox1DropDown()
{
    const QString typed = ComboBox1->currentText();
    const QSignalBlocker quiet(ComboBox1);
    ComboBox1->clear();
    ComboBox1->addItems(DeviceEnumerator());
    ComboBox1->setEditText(typed);
}

void TForm4::BitBtn1Click()
{
    const ControllerSettings s = Settings();
    const auto problems = ValidateControllerSettings(s);
    if (!problems.empty()) {
        QStringList lines;
        for (const auto& p : problems) lines << Text(p);
        Label4->setText(lines.join(QLatin1Char('\n')));
        return;
    }
    Label4->clear();
    shown_ = s;
    emit applied(s);
    hide();
}

void TForm4::BitBtn2Click()
{
    SetSettings(shown_);
    hide();
}

}  // namespace virelo
