#include "ui/Virelo_Kontroller.h"

#include "platform/SystemPaths.h"

#include "platform/CtyFile.h"
#include "platform/HamlibLibrary.h"
#include "platform/HamlibModels.h"
#include "ui/Artwork.h"
#include "ui/Handlers.h"
#include "ui/Virelo_Nastrojka.h"

#include <QAction>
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
#include <QTabWidget>
#include <QVBoxLayout>

#include <cctype>

namespace virelo {

TForm4* Form4 = nullptr;
std::function<QStringList()> TForm4::DeviceEnumerator = EnumComPorts;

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

TForm4::TForm4(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Контроллер"));
    setFont(SansFont(11));

    Pages = Named(new QTabWidget(this), "Pages");
    Pages->addTab(BuildControllerPage(), QStringLiteral("Контроллер"));
    Pages->addTab(BuildSharingPage(), QStringLiteral("Общий доступ"));
    Pages->addTab(BuildMapPage(), QStringLiteral("Карта"));
    Pages->addTab(BuildClusterPage(), QStringLiteral("Кластер"));

    Problems = Named(new QLabel(this), "Problems");
    Problems->setWordWrap(true);
    Problems->setStyleSheet(QStringLiteral("color: red"));
    Problems->setTextFormat(Qt::PlainText);
    ApplyButton = Named(new QPushButton(QStringLiteral("Применить"), this), "ApplyButton");
    CancelButton = Named(new QPushButton(QStringLiteral("Отмена"), this), "CancelButton");
    ApplyButton->setIcon(QIcon(FloppyIcon()));
    ApplyButton->setAutoDefault(false);
    CancelButton->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ApplyButton);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Pages);
    layout->addWidget(Problems);
    layout->addLayout(buttons);
    resize(480, 620);

    WireEvents();
    SetSettings(ControllerSettings{});
}

QWidget* TForm4::BuildControllerPage()
{
    auto* page = Named(new QWidget, "TabSheet1");
    BuiltinChoice = Named(new QRadioButton(QStringLiteral("Встроенный протокол (порт из окна «Настройки»)"), page),
                         "BuiltinChoice");
    HamlibChoice = Named(new QRadioButton(QStringLiteral("Контроллер через Hamlib ") + Text(HamlibVersion()), page),
                         "HamlibChoice");
    ModelSearch = Named(new QLineEdit(page), "ModelSearch");
    ModelSearch->setPlaceholderText(QStringLiteral("Поиск: производитель или модель"));
    ModelSearch->setClearButtonEnabled(true);
    ModelList = Named(new QListWidget(page), "ModelList");
    for (const HamlibModel& m : HamlibModels()) {
        auto* item = new QListWidgetItem(ModelText(m), ModelList);
        item->setData(Qt::UserRole, m.number);
    }
    DeviceBox = Named(new TComComboBox(page), "DeviceBox");
    DeviceBox->setEditable(true);
    DeviceBox->setInsertPolicy(QComboBox::NoInsert);
    DeviceBox->lineEdit()->setPlaceholderText(TypedPortExample());
    SpeedBox = Named(new QComboBox(page), "SpeedBox");
    SpeedBox->addItem(QStringLiteral("как у модели"), 0);
    for (int speed : kSpeeds) SpeedBox->addItem(QString::number(speed), speed);
    NetworkAddress = Named(new QLineEdit(page), "NetworkAddress");
    NetworkAddress->setPlaceholderText(QStringLiteral("192.168.1.5:4533"));
    ModelNeeds = Named(new QLabel(page), "ModelNeeds");
    ModelNeeds->setWordWrap(true);
    ModelNeeds->setTextFormat(Qt::PlainText);

    OffsetEdit = Named(new QLineEdit(page), "OffsetEdit");
    OffsetEdit->setToolTip(QStringLiteral("Азимут на карте, на который смотрит антенна, когда блок показывает 0 (−180…180)"));
    ParkAzimuthEdit = Named(new QLineEdit(page), "ParkAzimuthEdit");
    ParkAzimuthEdit->setPlaceholderText(QStringLiteral("не задан"));
    ParkByControllerCheck = Named(new QCheckBox(QStringLiteral("Парковать командой блока управления, если он умеет"), page),
                                  "ParkByControllerCheck");
    BidirectionalCheck = Named(new QCheckBox(QStringLiteral("Антенна двунаправленная (поворот к ближнему из az и az+180)"), page),
                               "BidirectionalCheck");

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Устройство:"), DeviceBox);
    form->addRow(QStringLiteral("Скорость, бод:"), SpeedBox);
    form->addRow(QStringLiteral("Адрес rotctld:"), NetworkAddress);
    auto* antenna = new QFormLayout;
    antenna->addRow(QStringLiteral("Поправка азимута, °:"), OffsetEdit);
    antenna->addRow(QStringLiteral("Азимут парковки, °:"), ParkAzimuthEdit);
    antenna->addRow(ParkByControllerCheck);
    antenna->addRow(BidirectionalCheck);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(BuiltinChoice);
    layout->addWidget(HamlibChoice);
    layout->addWidget(ModelSearch);
    layout->addWidget(ModelList, 1);
    layout->addLayout(form);
    layout->addWidget(ModelNeeds);
    layout->addLayout(antenna);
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
    group("GroupBox1", QStringLiteral("Сервер rotctld (Hamlib, gpredict, WSJT-X)"), RotctldEnabled, RotctldAddress, RotctldPort);
    group("GroupBox2", QStringLiteral("PSTRotator (UDP)"), PstEnabled, PstAddress, PstPort);
    QFormLayout* n1mm = group("GroupBox3", QStringLiteral("N1MM Logger+ (UDP)"), N1mmEnabled, N1mmAddress, N1mmPort);
    N1mmRotorName = new QLineEdit(page);
    N1mmRotorName->setMaxLength(64);
    N1mmReplyAddress = new QLineEdit(page);
    N1mmReplyPort = new QLineEdit(page);
    N1mmReplyPort->setMaxLength(5);
    n1mm->addRow(QStringLiteral("Имя антенны:"), N1mmRotorName);
    n1mm->addRow(QStringLiteral("Ответ на адрес:"), N1mmReplyAddress);
    n1mm->addRow(QStringLiteral("Ответ на порт:"), N1mmReplyPort);
    const char* names[] = {"RotctldEnabled", "RotctldAddress", "RotctldPort", "PstEnabled", "PstAddress", "PstPort",
                           "N1mmEnabled", "N1mmAddress", "N1mmPort", "N1mmRotorName", "N1mmReplyAddress", "N1mmReplyPort"};
    QWidget* widgets[] = {RotctldEnabled, RotctldAddress, RotctldPort, PstEnabled, PstAddress, PstPort,
                          N1mmEnabled, N1mmAddress, N1mmPort, N1mmRotorName, N1mmReplyAddress, N1mmReplyPort};
    for (std::size_t i = 0; i < std::size(names); ++i) widgets[i]->setObjectName(QLatin1String(names[i]));

    ExposedWarning = Named(new QLabel(page), "ExposedWarning");
    ExposedWarning->setWordWrap(true);
    ExposedWarning->setTextFormat(Qt::PlainText);
    ExposedWarning->setStyleSheet(QStringLiteral("color: red"));
    ExposedWarning->setText(QStringLiteral(
        "Внимание: адрес не локальный — поворотным устройством сможет управлять любой компьютер сети. "
        "Эти протоколы не знают паролей."));

    auto* layout = new QVBoxLayout(page);
    for (const char* name : {"GroupBox1", "GroupBox2", "GroupBox3"}) layout->addWidget(page->findChild<QGroupBox*>(name));
    layout->addWidget(ExposedWarning);
    layout->addStretch();
    return page;
}

QWidget* TForm4::BuildMapPage()
{
    auto* page = Named(new QWidget, "TabSheet3");
    LocatorEdit = Named(new QLineEdit(page), "LocatorEdit");
    LocatorEdit->setMaxLength(8);
    LocatorEdit->setPlaceholderText(QStringLiteral("KO85ts"));
    LocatorCheck = Named(new QLabel(page), "LocatorCheck");
    LocatorCheck->setWordWrap(true);
    LocatorCheck->setTextFormat(Qt::PlainText);
    LocatorCheck->setStyleSheet(QStringLiteral("color: red"));
    CtyFileEdit = Named(new QLineEdit(page), "CtyFileEdit");
    CtyFileEdit->setPlaceholderText(Text(DefaultCtyFile()));
    CtyFileEdit->setToolTip(QStringLiteral("Таблица префиксов cty.dat; пусто — ") + Text(DefaultCtyFileSource()));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("QTH-локатор станции:"), LocatorEdit);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(form);
    layout->addWidget(LocatorCheck);
    auto* cty = new QFormLayout;
    cty->addRow(QStringLiteral("Таблица префиксов:"), CtyFileEdit);
    layout->addLayout(cty);
    layout->addStretch();
    return page;
}

QWidget* TForm4::BuildClusterPage()
{
    auto* page = Named(new QWidget, "TabSheet4");
    ClusterEnabled = Named(new QCheckBox(QStringLiteral("Подключаться к DX-кластеру"), page), "ClusterEnabled");
    ClusterHost = Named(new QLineEdit(page), "ClusterHost");
    ClusterHost->setPlaceholderText(QStringLiteral("dxc.example.org"));
    ClusterPort = Named(new QLineEdit(page), "ClusterPort");
    ClusterPort->setMaxLength(5);
    ClusterCall = Named(new QLineEdit(page), "ClusterCall");
    ClusterCall->setPlaceholderText(QStringLiteral("ваш позывной"));
    auto* form = new QFormLayout;
    form->addRow(ClusterEnabled);
    form->addRow(QStringLiteral("Адрес:"), ClusterHost);
    form->addRow(QStringLiteral("Порт:"), ClusterPort);
    form->addRow(QStringLiteral("Позывной для входа:"), ClusterCall);
    auto* note = new QLabel(QStringLiteral("Споты появляются на пульте, вкладка «Кластер»."), page);
    note->setWordWrap(true);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addStretch();
    return page;
}

void TForm4::WireEvents()
{
    connect(ModelSearch, &QLineEdit::textChanged, this, Guarded(this, &TForm4::ModelSearchChanged));
    connect(ModelList, &QListWidget::currentItemChanged, this, Guarded(this, &TForm4::ModelChosen));
    connect(BuiltinChoice, &QRadioButton::toggled, this, Guarded(this, &TForm4::KindChosen));
    connect(HamlibChoice, &QRadioButton::toggled, this, Guarded(this, &TForm4::KindChosen));
    for (QLineEdit* edit : {RotctldAddress, PstAddress, N1mmAddress, N1mmReplyAddress})
        connect(edit, &QLineEdit::textChanged, this, Guarded(this, &TForm4::SharingChanged));
    connect(static_cast<TComComboBox*>(DeviceBox), &TComComboBox::DropDown, this, Guarded(this, &TForm4::DeviceListOpening));
    connect(LocatorEdit, &QLineEdit::textChanged, this, Guarded(this, &TForm4::LocatorChanged));
    connect(ApplyButton, &QPushButton::clicked, this, Guarded(this, &TForm4::ApplyClick));
    connect(CancelButton, &QPushButton::clicked, this, Guarded(this, &TForm4::CancelClick));
    // Esc is Cancel, as in a dialog.
    auto* cancel = new QAction(this);
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    cancel->setShortcutContext(Qt::WindowShortcut);
    addAction(cancel);
    connect(cancel, &QAction::triggered, this, Guarded(this, &TForm4::CancelClick));
}

void TForm4::SetSettings(const ControllerSettings& s)
{
    shown_ = s;
    DeviceListOpening();
    (s.kind == ControllerKind::Hamlib ? HamlibChoice : BuiltinChoice)->setChecked(true);
    ModelSearch->clear();
    SelectModel(s.model);
    showingBuiltinPort_ = s.kind == ControllerKind::Builtin;
    DeviceBox->setEditText(showingBuiltinPort_ ? builtinPort_ : Text(s.device));
    SpeedBox->setCurrentIndex(std::max(0, SpeedBox->findData(s.speed)));
    if (SpeedBox->currentData().toInt() != s.speed) {
        SpeedBox->addItem(QString::number(s.speed), s.speed);
        SpeedBox->setCurrentIndex(SpeedBox->count() - 1);
    }
    NetworkAddress->setText(Text(s.address));
    RotctldEnabled->setChecked(s.rotctldEnabled);
    RotctldAddress->setText(Text(s.rotctldAddress));
    RotctldPort->setText(QString::number(s.rotctldPort));
    PstEnabled->setChecked(s.pstEnabled);
    PstAddress->setText(Text(s.pstAddress));
    PstPort->setText(QString::number(s.pstPort));
    N1mmEnabled->setChecked(s.n1mmEnabled);
    N1mmAddress->setText(Text(s.n1mmAddress));
    N1mmPort->setText(QString::number(s.n1mmPort));
    N1mmRotorName->setText(Text(s.n1mmRotorName));
    N1mmReplyAddress->setText(Text(s.n1mmReplyAddress));
    N1mmReplyPort->setText(QString::number(s.n1mmReplyPort));
    LocatorEdit->setText(Text(s.locator));
    OffsetEdit->setText(QString::number(s.offset));
    ParkAzimuthEdit->setText(s.parkAzimuth ? QString::number(*s.parkAzimuth) : QString());
    ParkByControllerCheck->setChecked(s.parkByController);
    BidirectionalCheck->setChecked(s.bidirectional);
    CtyFileEdit->setText(Text(s.ctyFile));
    ClusterEnabled->setChecked(s.clusterEnabled);
    ClusterHost->setText(Text(s.clusterHost));
    ClusterPort->setText(QString::number(s.clusterPort));
    ClusterCall->setText(Text(s.clusterCall));
    Problems->clear();
    SharingChanged();
    LocatorChanged();
    UpdateEnabled();
}

ControllerSettings TForm4::Settings(std::vector<std::string>* problems) const
{
    // What the window does not show passes through unchanged.
    ControllerSettings s = shown_;
    s.kind = HamlibChoice->isChecked() ? ControllerKind::Hamlib : ControllerKind::Builtin;
    s.model = SelectedModel();
    // While the built-in protocol is chosen the field holds its port.
    if (!showingBuiltinPort_) s.device = Std(DeviceBox->currentText());
    s.speed = SpeedBox->currentData().toInt();
    s.address = Std(NetworkAddress->text());
    s.rotctldEnabled = RotctldEnabled->isChecked();
    s.rotctldAddress = Std(RotctldAddress->text());
    s.rotctldPort = PortValue(RotctldPort);
    s.pstEnabled = PstEnabled->isChecked();
    s.pstAddress = Std(PstAddress->text());
    s.pstPort = PortValue(PstPort);
    s.n1mmEnabled = N1mmEnabled->isChecked();
    s.n1mmAddress = Std(N1mmAddress->text());
    s.n1mmPort = PortValue(N1mmPort);
    s.n1mmRotorName = N1mmRotorName->text().toStdString();
    s.n1mmReplyAddress = Std(N1mmReplyAddress->text());
    s.n1mmReplyPort = PortValue(N1mmReplyPort);
    s.locator = Std(LocatorEdit->text());
    std::string problem;
    if (const auto offset = ParseDegrees(Std(OffsetEdit->text()), -180, 180, &problem)) s.offset = *offset;
    else if (problems) problems->push_back("Поправка азимута: " + problem);
    const std::string park = Std(ParkAzimuthEdit->text());
    if (park.empty()) s.parkAzimuth.reset();
    else if (const auto azimuth = ParseMapAzimuth(park, &problem)) s.parkAzimuth = *azimuth;
    else if (problems) problems->push_back("Азимут парковки: " + problem);
    s.parkByController = ParkByControllerCheck->isChecked();
    s.bidirectional = BidirectionalCheck->isChecked();
    s.ctyFile = Std(CtyFileEdit->text());
    s.clusterEnabled = ClusterEnabled->isChecked();
    s.clusterHost = Std(ClusterHost->text());
    s.clusterPort = PortValue(ClusterPort);
    s.clusterCall = Std(ClusterCall->text()).c_str();
    for (char& c : s.clusterCall) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

int TForm4::SelectedModel() const
{
    const QListWidgetItem* item = ModelList->currentItem();
    return item ? item->data(Qt::UserRole).toInt() : shown_.model;
}

void TForm4::SelectModel(int number)
{
    const QSignalBlocker quiet(ModelList);
    ModelList->setCurrentItem(nullptr);
    for (int i = 0; i < ModelList->count(); ++i) {
        QListWidgetItem* item = ModelList->item(i);
        if (item->data(Qt::UserRole).toInt() == number) {
            ModelList->setCurrentItem(item);
            ModelList->scrollToItem(item);
            break;
        }
    }
}

void TForm4::ModelSearchChanged()
{
    // Every word typed must appear in the maker, the model or its number.
    const QStringList words = ModelSearch->text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < ModelList->count(); ++i) {
        QListWidgetItem* item = ModelList->item(i);
        const QString text = item->text();
        const bool match = std::all_of(words.begin(), words.end(),
                                       [&](const QString& w) { return text.contains(w, Qt::CaseInsensitive); });
        item->setHidden(!match);
    }
}

void TForm4::ModelChosen()
{
    if (ModelList->currentItem() && !HamlibChoice->isChecked()) HamlibChoice->setChecked(true);
    UpdateEnabled();
}

void TForm4::SetBuiltinPort(const QString& name)
{
    builtinPort_ = name;
    if (showingBuiltinPort_) DeviceBox->setEditText(name);
}

void TForm4::KindChosen()
{
    // One field, two devices: the built-in protocol's port or the Hamlib model's.
    const bool builtin = BuiltinChoice->isChecked();
    if (builtin != showingBuiltinPort_) {
        const QString typed = DeviceBox->currentText();
        if (showingBuiltinPort_) builtinPort_ = typed;
        else shown_.device = Std(typed);
        showingBuiltinPort_ = builtin;
        DeviceBox->setEditText(builtin ? builtinPort_ : Text(shown_.device));
    }
    UpdateEnabled();
}

void TForm4::UpdateEnabled()
{
    const bool hamlib = HamlibChoice->isChecked();
    const auto model = FindHamlibModel(SelectedModel());
    const bool serial = hamlib && model && model->port == HamlibPort::Serial;
    const bool network = hamlib && model && model->port == HamlibPort::Network;
    ModelSearch->setEnabled(hamlib);
    ModelList->setEnabled(hamlib);
    DeviceBox->setEnabled(serial || !hamlib);
    SpeedBox->setEnabled(serial);
    NetworkAddress->setEnabled(network);
    QString hint;
    if (!hamlib)
        hint = QStringLiteral("Встроенный протокол на последовательном порту: выберите его из списка или впишите ") +
               TypedPortAdvice() + QStringLiteral(".");
    else if (std::string why; !HamlibAvailable(&why)) hint = Text(why) + QStringLiteral(".");
    else if (!model) hint = QStringLiteral("Выберите модель в списке.");
    else if (serial) hint = QStringLiteral("Укажите последовательный порт контроллера (до %1 бод).").arg(model->defaultSpeed);
    else if (network) hint = QStringLiteral("Укажите адрес rotctld на другом компьютере: узел:порт.");
    else hint = QStringLiteral("Эта модель не требует порта.");
    ModelNeeds->setText(hint);
}

void TForm4::SharingChanged()
{
    bool open = false;
    for (const QLineEdit* edit : {RotctldAddress, PstAddress, N1mmAddress}) {
        const std::string address = Std(edit->text());
        open = open || (!address.empty() && !IsLoopbackAddress(address));
    }
    ExposedWarning->setVisible(open);
}

void TForm4::LocatorChanged()
{
    const auto problem = StationLocatorProblem(Std(LocatorEdit->text()));
    LocatorCheck->setText(problem ? Text(*problem) : QString());
}

void TForm4::DeviceListOpening()
{
    const QString typed = DeviceBox->currentText();
    const QSignalBlocker quiet(DeviceBox);
    DeviceBox->clear();
    DeviceBox->addItems(DeviceEnumerator());
    DeviceBox->setEditText(typed);
}

void TForm4::ApplyClick()
{
    std::vector<std::string> problems;
    const ControllerSettings s = Settings(&problems);
    for (auto& p : ValidateControllerSettings(s)) problems.push_back(std::move(p));
    if (!problems.empty()) {
        QStringList lines;
        for (const auto& p : problems) lines << Text(p);
        Problems->setText(lines.join(QLatin1Char('\n')));
        return;
    }
    Problems->clear();
    const QString port = DeviceBox->currentText().trimmed();
    const bool portChosen = showingBuiltinPort_ && !port.isEmpty() && port != builtinPort_;
    if (showingBuiltinPort_) builtinPort_ = port;
    shown_ = s;
    emit applied(s);
    if (portChosen) emit builtinPortChosen(port);
    hide();
}

void TForm4::CancelClick()
{
    SetSettings(shown_);
    hide();
}

}  // namespace virelo
