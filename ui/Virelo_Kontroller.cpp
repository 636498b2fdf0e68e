/*
 * Edits a ControllerSettings across five tab pages and hands the result back through the applied
 * signal. SetSettings keeps the given settings in shown_ and fills every field from them. Settings
 * builds new settings from shown_ plus the fields and collects problems along the way. Rotators
 * live in rotators_ as drafts that hold each rotator's value and its typed offset, park, bands and
 * port texts. The fields show one draft at a time (current_): StoreRotatorFields saves them before
 * another rotator is shown, and Resolve parses a text only when it differs from what the value
 * itself would show. The first rotator's name and rotctld port are mirrored with the sharing
 * page's N1MM name and rotctld port, and while it uses the built-in protocol its device field
 * holds the built-in port (builtinPortText_). Apply may hash a new web password on a worker under
 * a ticket that SetSettings and a later Apply invalidate, then FinishApply checks everything
 * again, emits, and hides.
 */
#include "ui/Virelo_Kontroller.h"
#include "ui/Decimal.h"

#include "station/RotatorBackends.h"
#include "station/Station.h"

#include "core/map_view.h"
#include "platform/SystemPaths.h"

#include "platform/CtyFile.h"
#include "platform/HamlibLibrary.h"
#include "platform/HamlibModels.h"
#include "platform/WebPassword.h"
#include "ui/Artwork.h"
#include "ui/Handlers.h"
#include "ui/Named.h"
#include "ui/Virelo_Nastrojka.h"

#include <QAction>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace virelo {

TForm4* Form4 = nullptr;
// The devices offered in DeviceBox. As a static std::function it can be replaced;
// DeviceListOpening calls it again each time the list drops down.
std::function<QStringList()> TForm4::DeviceEnumerator = EnumComPorts;
// QColorDialog::getColor returns an invalid colour when the dialog is cancelled, and
// RotatorColourClick then leaves the colour as it was.
std::function<QColor(const QColor&, QWidget*)> TForm4::ColourChooser = [](const QColor& current, QWidget* parent) {
    return QColorDialog::getColor(current, parent, QStringLiteral("Цвет ротатора"));
};

namespace {

// Offered after SpeedBox's first entry, "как у модели", whose data is 0. ShowRotator counts on
// SpeedBox holding exactly 1 + this many fixed entries when it removes an extra speed taken from
// the file.
constexpr int kSpeeds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

QString Text(const std::string& s) { return QString::fromStdString(s); }
// Unlike Text, this trims, so every field read through Std loses leading and trailing spaces
// before it is stored or checked.
std::string Std(const QString& s) { return s.trimmed().toStdString(); }

// A port text as typed; out-of-range or junk become -1 so validation names it.
int PortValue(const QLineEdit* edit)
{
    bool ok = false;
    const int v = edit->text().trimmed().toInt(&ok);
    // "" and "abc" fail toInt and give -1, as do "70000" (above 65535) and "-5". "+80" parses to
    // 80 but is still turned away by the '+' test, so only plain digits pass.
    return ok && v >= 0 && v <= 65535 && !edit->text().trimmed().startsWith('+') ? v : -1;
}

QString ModelText(const HamlibModel& m)
{
    // The number is part of the text because ModelSearchChanged matches against it: "Maker Model
    // (601)" is found by typing 601.
    return QStringLiteral("%1 %2 (%3)").arg(Text(m.maker), Text(m.name)).arg(m.number);
}

// A number as the fields show it: the shortest plain decimal that reads
// back as the same number.
QString NumberText(double value)
{
    // Fixed notation of any finite double, even the smallest subnormal with its hundreds of
    // leading zeros, fits in 400 characters.
    char buffer[400];
    // With a format but no precision, to_chars writes the shortest digits that round-trip: 14.0
    // gives "14" and 0.1 gives "0.1". It never writes an exponent.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return QString::fromLatin1(buffer, static_cast<qsizetype>(r.ptr - buffer));
}

QString ParkText(const std::optional<double>& azimuth)
{
    // No park azimuth shows as an empty field, and Resolve reads an empty field back as no park
    // azimuth.
    return azimuth ? WithDecimalComma(NumberText(*azimuth)) : QString();
}

QString BandsShown(const std::vector<double>& bands)
{
    QStringList texts;
    // {7, 14, 21} becomes "7,14,21", the form of the field's placeholder. Resolve re-parses the
    // field only when its text differs from this.
    for (double band : bands) texts << NumberText(band);
    return texts.join(QLatin1Char(','));
}

// A rotctld port of 0 means the rotator has no own server and shows as empty; 4533 shows as
// "4533".
QString RotctldPortShown(int port) { return port ? QString::number(port) : QString(); }

// A rotator's colour in the list and on its button; none: the first
// rotator's red heading and blue target.
QIcon Swatch(std::optional<std::uint32_t> colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    // A colour fills the whole square. Without one, the left half shows the heading colour and the
    // right half the target colour, like the first rotator on the map.
    if (colour) {
        p.fillRect(1, 1, 14, 14, QColor::fromRgb(*colour));
    } else {
        p.fillRect(1, 1, 7, 14, QColor::fromRgb(kHeadingColour));
        p.fillRect(8, 1, 7, 14, QColor::fromRgb(kTargetColour));
    }
    p.setPen(QColor(60, 60, 60));
    p.drawRect(0, 0, 15, 15);
    return QIcon(pixmap);
}

}  // namespace

TForm4::TForm4(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Контроллер"));
    setFont(SansFont(11));
    // Parented to the window, so Qt deletes it with the window; ApplyClick hashes new web
    // passwords on it.
    hasher_ = new PasswordWorker(1, this);

    Pages = Named(new QTabWidget(this), "Pages");
    Pages->addTab(BuildControllerPage(), QStringLiteral("Контроллер"));
    Pages->addTab(BuildSharingPage(), QStringLiteral("Общий доступ"));
    Pages->addTab(BuildMapPage(), QStringLiteral("Карта"));
    Pages->addTab(BuildClusterPage(), QStringLiteral("Кластер"));
    Pages->addTab(BuildWebPage(), QStringLiteral("Веб"));
    // Hamlib's model list may be empty while Hamlib is not loaded; FillModels then leaves the list
    // empty, and SetSettings calls it again later.
    FillModels();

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
    resize(500, 720);

    // Connections come before SetSettings, so the setText calls there already run the handlers.
    // SetSettings sets up rotators_ and current_ first because of that.
    WireEvents();
    // Fills every field and leaves one draft in rotators_, so current_ 0 is valid before any
    // handler or ShowRotator reads it.
    SetSettings(ControllerSettings{});
}

QWidget* TForm4::BuildControllerPage()
{
    auto* page = Named(new QWidget, "TabSheet1");
    RotatorList = Named(new QListWidget(page), "RotatorList");
    RotatorList->setIconSize(QSize(16, 16));
    RotatorList->setToolTip(QStringLiteral("Поля ниже относятся к выбранному ротатору"));
    // As tall as its buttons.
    RotatorList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    AddRotatorButton = Named(new QPushButton(QStringLiteral("Добавить"), page), "AddRotatorButton");
    RemoveRotatorButton = Named(new QPushButton(QStringLiteral("Удалить"), page), "RemoveRotatorButton");
    RotatorUpButton = Named(new QPushButton(QStringLiteral("Выше"), page), "RotatorUpButton");
    RotatorDownButton = Named(new QPushButton(QStringLiteral("Ниже"), page), "RotatorDownButton");
    RotatorNameEdit = Named(new QLineEdit(page), "RotatorNameEdit");
    RotatorNameEdit->setMaxLength(64);
    RotatorNameEdit->setToolTip(QStringLiteral("Имя антенны в N1MM Logger+; видно в строке состояния карты"));
    BandsEdit = Named(new QLineEdit(page), "BandsEdit");
    BandsEdit->setPlaceholderText(QStringLiteral("7,14,21"));
    BandsEdit->setToolTip(QStringLiteral(
        "Диапазоны в МГц (как их называет N1MM Logger+): команды поворота без имени этой антенны на этих "
        "диапазонах идут этому ротатору"));
    RotatorRotctldPort = Named(new QLineEdit(page), "RotatorRotctldPort");
    RotatorRotctldPort->setMaxLength(5);
    RotatorRotctldPort->setToolTip(QStringLiteral("Порт сервера rotctld для этого ротатора; пусто — без своего порта"));
    RotatorColourButton = Named(new QPushButton(QStringLiteral("Цвет…"), page), "RotatorColourButton");
    for (QPushButton* button : {AddRotatorButton, RemoveRotatorButton, RotatorUpButton, RotatorDownButton, RotatorColourButton})
        button->setAutoDefault(false);

    // One radio button for each backend, in RotatorBackends' order. KindChoices pairs the kind
    // string with its button and is what ChosenKind and KindChoice search.
    for (const RotatorBackend& backend : RotatorBackends()) {
        auto* choice = new QRadioButton(Text(std::string(backend.title)), page);
        choice->setObjectName(QStringLiteral("KindChoice_") + Text(std::string(backend.kind)));
        KindChoices.emplace_back(std::string(backend.kind), choice);
    }
    // BuiltinChoice and HamlibChoice are two of the generated buttons, renamed and retitled. The
    // backends must include both kinds, because later code dereferences these pointers without a
    // test.
    BuiltinChoice = KindChoice(ControllerKind::Builtin);
    BuiltinChoice->setObjectName(QStringLiteral("BuiltinChoice"));
    BuiltinChoice->setText(QStringLiteral("Встроенный протокол (порт из окна «Настройки»)"));
    // FillModels adds Hamlib's version once Hamlib is loaded.
    HamlibChoice = KindChoice(ControllerKind::Hamlib);
    HamlibChoice->setObjectName(QStringLiteral("HamlibChoice"));
    HamlibChoice->setText(QStringLiteral("Контроллер через Hamlib"));
    ModelSearch = Named(new QLineEdit(page), "ModelSearch");
    ModelSearch->setPlaceholderText(QStringLiteral("Поиск: производитель или модель"));
    ModelSearch->setClearButtonEnabled(true);
    ModelList = Named(new QListWidget(page), "ModelList");
    // Editable, so a port missing from the list can be typed. NoInsert keeps typed text out of the
    // list, which DeviceListOpening refills on every drop-down.
    DeviceBox = Named(new TComComboBox(page), "DeviceBox");
    DeviceBox->setEditable(true);
    DeviceBox->setInsertPolicy(QComboBox::NoInsert);
    DeviceBox->lineEdit()->setPlaceholderText(TypedPortExample());
    SpeedBox = Named(new QComboBox(page), "SpeedBox");
    // Item data is the baud rate, and 0 stands for the model's own speed; ReadRotatorFields stores
    // the data, not the text.
    SpeedBox->addItem(QStringLiteral("как у модели"), 0);
    for (int speed : kSpeeds) SpeedBox->addItem(QString::number(speed), speed);
    NetworkAddress = Named(new QLineEdit(page), "NetworkAddress");
    NetworkAddress->setPlaceholderText(QStringLiteral("192.168.1.5:4533"));
    ModelNeeds = Named(new QLabel(page), "ModelNeeds");
    ModelNeeds->setWordWrap(true);
    ModelNeeds->setTextFormat(Qt::PlainText);
    HamlibLibraryEdit = Named(new QLineEdit(page), "HamlibLibraryEdit");
    // HamlibSystemLibrary gives a char pointer, read here as Latin-1.
    HamlibLibraryEdit->setPlaceholderText(QStringLiteral("системная (") + QString::fromLatin1(HamlibSystemLibrary()) +
                                          QStringLiteral(")"));
    HamlibLibraryEdit->setToolTip(QStringLiteral("Файл библиотеки Hamlib или папка с ним (") +
                                  QString::fromLatin1(HamlibSystemLibrary()) +
                                  QStringLiteral("); общий для всех ротаторов; пусто — системная"));
    HamlibLibraryBrowse = Named(new QPushButton(QStringLiteral("Обзор…"), page), "HamlibLibraryBrowse");
    HamlibLibraryBrowse->setAutoDefault(false);

    OffsetEdit = Named(new QLineEdit(page), "OffsetEdit");
    OffsetEdit->setToolTip(QStringLiteral("Азимут на карте, на который смотрит антенна, когда блок показывает 0 (−180…180)"));
    ParkAzimuthEdit = Named(new QLineEdit(page), "ParkAzimuthEdit");
    ParkAzimuthEdit->setPlaceholderText(QStringLiteral("не задан"));
    ParkByControllerCheck = Named(new QCheckBox(QStringLiteral("Парковать командой блока управления, если он умеет"), page),
                                  "ParkByControllerCheck");
    BidirectionalCheck = Named(new QCheckBox(QStringLiteral("Антенна двунаправленная (поворот к ближнему из азимута и азимута + 180°)"), page),
                               "BidirectionalCheck");
    SafetyCheck = Named(new QCheckBox(QStringLiteral("Рекомендуемая защита: заклинивание, время поворота, направление, тормоз 2 с"), page),
                        "SafetyCheck");
    SafetyCheck->setToolTip(QStringLiteral("Останавливает поворот, который не идёт, идёт слишком долго или не туда. "
                                           "Подробные настройки — разделы [Safety1]… файла options.ini (см. руководство)"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Устройство:"), DeviceBox);
    form->addRow(QStringLiteral("Скорость, бод:"), SpeedBox);
    form->addRow(QStringLiteral("Адрес rotctld:"), NetworkAddress);
    auto* antenna = new QFormLayout;
    antenna->addRow(QStringLiteral("Поправка азимута, °:"), OffsetEdit);
    antenna->addRow(QStringLiteral("Азимут парковки, °:"), ParkAzimuthEdit);
    antenna->addRow(ParkByControllerCheck);
    antenna->addRow(BidirectionalCheck);
    antenna->addRow(SafetyCheck);
    auto* rotatorButtons = new QVBoxLayout;
    for (QPushButton* button : {AddRotatorButton, RemoveRotatorButton, RotatorUpButton, RotatorDownButton})
        rotatorButtons->addWidget(button);
    auto* rotators = new QHBoxLayout;
    rotators->addWidget(RotatorList, 1);
    rotators->addLayout(rotatorButtons);
    auto* own = new QGridLayout;
    own->addWidget(new QLabel(QStringLiteral("Имя:"), page), 0, 0);
    own->addWidget(RotatorNameEdit, 0, 1);
    own->addWidget(new QLabel(QStringLiteral("Цвет:"), page), 0, 2);
    own->addWidget(RotatorColourButton, 0, 3);
    own->addWidget(new QLabel(QStringLiteral("Диапазоны, МГц:"), page), 1, 0);
    own->addWidget(BandsEdit, 1, 1);
    own->addWidget(new QLabel(QStringLiteral("Порт rotctld:"), page), 1, 2);
    own->addWidget(RotatorRotctldPort, 1, 3);
    own->setColumnStretch(1, 1);
    auto* line = new QFrame(page);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    auto* layout = new QVBoxLayout(page);
    layout->addLayout(rotators);
    layout->addLayout(own);
    layout->addWidget(line);
    auto* library = new QHBoxLayout;
    library->addWidget(new QLabel(QStringLiteral("Библиотека Hamlib:"), page));
    library->addWidget(HamlibLibraryEdit, 1);
    library->addWidget(HamlibLibraryBrowse);
    // The Hamlib button goes last so that the library field, the model search and the model list
    // follow it directly.
    for (const auto& [kind, choice] : KindChoices)
        if (choice != HamlibChoice) layout->addWidget(choice);
    layout->addWidget(HamlibChoice);
    layout->addLayout(library);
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
    // The three calls fill the member pointers through the reference parameters.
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
    // names and widgets must stay in the same order and be the same length; the loop below indexes
    // both by the count of names.
    const char* names[] = {"RotctldEnabled", "RotctldAddress", "RotctldPort", "PstEnabled", "PstAddress", "PstPort",
                           "N1mmEnabled", "N1mmAddress", "N1mmPort", "N1mmRotorName", "N1mmReplyAddress", "N1mmReplyPort"};
    QWidget* widgets[] = {RotctldEnabled, RotctldAddress, RotctldPort, PstEnabled, PstAddress, PstPort,
                          N1mmEnabled, N1mmAddress, N1mmPort, N1mmRotorName, N1mmReplyAddress, N1mmReplyPort};
    for (std::size_t i = 0; i < std::size(names); ++i) widgets[i]->setObjectName(QLatin1String(names[i]));
    // The first rotator's rotctld port and N1MM name live on this page and are mirrored in the
    // controller page's RotatorRotctldPort and RotatorNameEdit.
    RotctldPort->setToolTip(QStringLiteral("Порт первого ротатора; порты других — на вкладке «Контроллер»"));
    N1mmRotorName->setToolTip(QStringLiteral("Имя первого ротатора; имена других — на вкладке «Контроллер»"));

    ExposedWarning = Named(new QLabel(page), "ExposedWarning");
    ExposedWarning->setWordWrap(true);
    ExposedWarning->setTextFormat(Qt::PlainText);
    ExposedWarning->setStyleSheet(QStringLiteral("color: red"));
    // Shown only while SharingChanged finds a non-empty address that is not loopback.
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
    // Eight characters: a locator of up to eight characters, like the six-character placeholder.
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

QWidget* TForm4::BuildWebPage()
{
    auto* page = Named(new QWidget, "TabSheet5");
    WebEnabled = Named(new QCheckBox(QStringLiteral("Веб-страница управления (браузер на телефоне или другом компьютере)"), page),
                       "WebEnabled");
    WebAddress = Named(new QLineEdit(page), "WebAddress");
    WebAddress->setPlaceholderText(QStringLiteral("127.0.0.1"));
    WebAddress->setToolTip(QStringLiteral("127.0.0.1 — только этот компьютер; адрес в локальной сети или 0.0.0.0 — "
                                          "другие компьютеры (нужен пароль)"));
    WebPort = Named(new QLineEdit(page), "WebPort");
    WebPort->setMaxLength(5);
    WebPassword = Named(new QLineEdit(page), "WebPassword");
    WebPassword->setEchoMode(QLineEdit::Password);
    WebPasswordAgain = Named(new QLineEdit(page), "WebPasswordAgain");
    WebPasswordAgain->setEchoMode(QLineEdit::Password);
    WebNoPassword = Named(new QCheckBox(QStringLiteral("Без пароля (только для 127.0.0.1)"), page), "WebNoPassword");
    WebHosts = Named(new QLineEdit(page), "WebHosts");
    WebHosts->setPlaceholderText(QStringLiteral("shack.local, rotator.example.org"));
    WebHosts->setToolTip(QStringLiteral("Имена, по которым страницу открывают вместо адреса (через запятую); "
                                        "запросы с другими именами отклоняются"));
    WebMaxClients = Named(new QLineEdit(page), "WebMaxClients");
    WebMaxClients->setMaxLength(2);
    WebWarning = Named(new QLabel(page), "WebWarning");
    WebWarning->setWordWrap(true);
    WebWarning->setTextFormat(Qt::PlainText);
    WebWarning->setStyleSheet(QStringLiteral("color: red"));
    WebStatus = Named(new QLabel(page), "WebStatus");
    WebStatus->setWordWrap(true);
    // The page's addresses are links that open it in the browser.
    WebStatus->setTextFormat(Qt::RichText);
    WebStatus->setOpenExternalLinks(true);
    WebStatus->setTextInteractionFlags(Qt::TextBrowserInteraction);
    auto* form = new QFormLayout;
    form->addRow(WebEnabled);
    form->addRow(QStringLiteral("Адрес:"), WebAddress);
    form->addRow(QStringLiteral("Порт:"), WebPort);
    form->addRow(QStringLiteral("Новый пароль:"), WebPassword);
    form->addRow(QStringLiteral("Ещё раз:"), WebPasswordAgain);
    form->addRow(WebNoPassword);
    form->addRow(QStringLiteral("Имена узла:"), WebHosts);
    form->addRow(QStringLiteral("Страниц одновременно:"), WebMaxClients);
    auto* note = new QLabel(QStringLiteral("За пределами локальной сети страницу открывают только через обратный прокси "
                                           "с TLS (HTTPS): сама программа передаёт пароль открытым текстом."),
                            page);
    note->setWordWrap(true);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(form);
    layout->addWidget(WebWarning);
    layout->addWidget(WebStatus);
    layout->addWidget(note);
    layout->addStretch();
    return page;
}

void TForm4::SetWebStatus(const QString& text)
{
    // Plain text made markup: what a failure says is escaped, the page's
    // addresses become links.
    static const QRegularExpression link(QStringLiteral("(http://[^\\s,()<>&]+/)"));
    QString html = text.toHtmlEscaped();
    html.replace(link, QStringLiteral("<a href=\"\\1\">\\1</a>"));
    WebStatus->setText(html);
}

void TForm4::WebChanged()
{
    // Empty counts as local here, because an empty address does not trigger the warning.
    const std::string address = Std(WebAddress->text());
    const bool exposed = !address.empty() && !IsLoopbackAddress(address);
    const bool passwordSet = !WebPassword->text().isEmpty() || (!shown_.web.passwordHash.empty() && !WebNoPassword->isChecked());
    WebPassword->setPlaceholderText(shown_.web.passwordHash.empty() || WebNoPassword->isChecked()
                                        ? QStringLiteral("не задан")
                                        : QStringLiteral("задан; пусто — не менять"));
    // While "no password" is ticked, both password fields are disabled and their typed text is
    // ignored (Settings clears the hash).
    WebPassword->setEnabled(!WebNoPassword->isChecked());
    WebPasswordAgain->setEnabled(!WebNoPassword->isChecked());
    QString warning;
    if (exposed && !passwordSet)
        warning = QStringLiteral("Адрес не локальный: страница доступна из сети и без пароля не запустится. Задайте пароль.");
    else if (exposed)
        warning = QStringLiteral("Страница доступна из сети — по паролю.");
    WebWarning->setText(warning);
    WebWarning->setVisible(!warning.isEmpty());
}

void TForm4::WireEvents()
{
    connect(ModelSearch, &QLineEdit::textChanged, this, Guarded(this, &TForm4::ModelSearchChanged));
    connect(HamlibLibraryEdit, &QLineEdit::textChanged, this, Guarded(this, &TForm4::UpdateEnabled));
    // Only textEdited, the operator's own typing, marks the library as named; setText in
    // SetSettings fires textChanged alone. This keeps RetryHamlibLibrary from running on apply
    // unless the operator changed the library.
    connect(HamlibLibraryEdit, &QLineEdit::textEdited, this, [this] { libraryNamed_ = true; });
    connect(HamlibLibraryBrowse, &QPushButton::clicked, this, Guarded(this, &TForm4::ChooseHamlibLibrary));
    connect(ModelList, &QListWidget::currentItemChanged, this, Guarded(this, &TForm4::ModelChosen));
    for (const auto& [kind, choice] : KindChoices)
        connect(choice, &QRadioButton::toggled, this, Guarded(this, &TForm4::KindChosen));
    for (QLineEdit* edit : {RotctldAddress, PstAddress, N1mmAddress, N1mmReplyAddress})
        connect(edit, &QLineEdit::textChanged, this, Guarded(this, &TForm4::SharingChanged));
    // Each drop-down refreshes the device list through DeviceEnumerator.
    connect(static_cast<TComComboBox*>(DeviceBox), &TComComboBox::DropDown, this, Guarded(this, &TForm4::DeviceListOpening));
    connect(LocatorEdit, &QLineEdit::textChanged, this, Guarded(this, &TForm4::LocatorChanged));
    // Code that moves the current row itself (ShowRotator, FillRotatorList) blocks this signal, so
    // RotatorChosen runs only on the operator's clicks.
    connect(RotatorList, &QListWidget::currentRowChanged, this, Guarded(this, &TForm4::RotatorChosen));
    connect(AddRotatorButton, &QPushButton::clicked, this, Guarded(this, &TForm4::AddRotatorClick));
    connect(RemoveRotatorButton, &QPushButton::clicked, this, Guarded(this, &TForm4::RemoveRotatorClick));
    connect(RotatorUpButton, &QPushButton::clicked, this, Guarded(this, &TForm4::RotatorUpClick));
    connect(RotatorDownButton, &QPushButton::clicked, this, Guarded(this, &TForm4::RotatorDownClick));
    // Two pairs of mirrors: the name and port fields for the first rotator on this page and the
    // same fields on the sharing page. Each handler copies only when the texts differ or copies
    // under a signal blocker, so no loop forms.
    connect(RotatorNameEdit, &QLineEdit::textChanged, this, Guarded(this, &TForm4::RotatorNameChanged));
    connect(RotatorRotctldPort, &QLineEdit::textChanged, this, Guarded(this, &TForm4::RotatorPortChanged));
    connect(N1mmRotorName, &QLineEdit::textChanged, this, Guarded(this, &TForm4::SharedNameChanged));
    connect(RotctldPort, &QLineEdit::textChanged, this, Guarded(this, &TForm4::SharedPortChanged));
    connect(RotatorColourButton, &QPushButton::clicked, this, Guarded(this, &TForm4::RotatorColourClick));
    for (QLineEdit* edit : {WebAddress, WebPassword})
        connect(edit, &QLineEdit::textChanged, this, Guarded(this, &TForm4::WebChanged));
    connect(WebNoPassword, &QCheckBox::toggled, this, Guarded(this, &TForm4::WebChanged));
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
    // Invalidates any password hash still running, so its result is dropped when it arrives.
    ++applyTicket_;
    shown_ = s;
    rotators_.clear();
    ExtraRotator first;
    // ExtraRotator and ControllerSettings both carry RotatorSettings. This copies just that part
    // of s into the first draft, and whatever ExtraRotator adds keeps its defaults.
    static_cast<RotatorSettings&>(first) = s;
    rotators_.push_back(Draft(first));
    for (const ExtraRotator& r : s.rotators) rotators_.push_back(Draft(r));
    current_ = 0;
    // A built-in port typed but never applied is dropped in favour of the one last applied or set.
    builtinPortText_ = builtinPort_;
    // Refreshes the device list while keeping the box's current text.
    DeviceListOpening();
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
    CtyFileEdit->setText(Text(s.ctyFile));
    HamlibLibraryEdit->setText(Text(s.hamlibLibrary));
    // Reset after setText, and also clears an earlier unapplied edit by the operator.
    libraryNamed_ = false;
    FillModels();
    ClusterEnabled->setChecked(s.clusterEnabled);
    ClusterHost->setText(Text(s.clusterHost));
    ClusterPort->setText(QString::number(s.clusterPort));
    ClusterCall->setText(Text(s.clusterCall));
    // The list is rebuilt from the new drafts before ShowRotator(0) fills the fields and selects
    // its row.
    FillRotatorList();
    ShowRotator(0);
    WebEnabled->setChecked(s.web.enabled);
    WebAddress->setText(Text(s.web.address));
    WebPort->setText(QString::number(s.web.port));
    WebPassword->clear();
    WebPasswordAgain->clear();
    // New and repeated passwords start empty and "no password" unticked, so an existing hash stays
    // unless the operator acts.
    WebNoPassword->setChecked(false);
    WebHosts->setText(Text(s.web.hosts));
    WebMaxClients->setText(QString::number(s.web.maxClients));
    WebChanged();
    Problems->clear();
    SharingChanged();
    LocatorChanged();
}

ControllerSettings TForm4::Settings(std::vector<std::string>* problems) const
{
    // What the window does not show passes through unchanged.
    ControllerSettings s = shown_;
    s.rotctldEnabled = RotctldEnabled->isChecked();
    s.rotctldAddress = Std(RotctldAddress->text());
    // An invalid port gives -1 here and is reported later by StationSettingsProblems in
    // FinishApply; Settings itself does not check ports.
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
    s.rotators.clear();
    for (int i = 0; i < static_cast<int>(rotators_.size()); ++i) {
        // The shown rotator's fields are read into a copy, because this method is const and must
        // not touch rotators_. Every other rotator uses its stored draft. Resolve turns each
        // draft's texts into numbers.
        ExtraRotator r = Resolve(i, i == current_ ? ReadRotatorFields(rotators_[i]) : rotators_[i], problems);
        // Rotator 0 goes into the RotatorSettings part of s itself; the others are appended to
        // s.rotators in list order.
        if (i == 0) static_cast<RotatorSettings&>(s) = r;
        else s.rotators.push_back(std::move(r));
    }
    s.ctyFile = Std(CtyFileEdit->text());
    s.hamlibLibrary = Std(HamlibLibraryEdit->text());
    s.clusterEnabled = ClusterEnabled->isChecked();
    s.clusterHost = Std(ClusterHost->text());
    s.clusterPort = PortValue(ClusterPort);
    s.clusterCall = Std(ClusterCall->text()).c_str();
    // Upper-cased byte by byte, so "ab1cd" becomes "AB1CD". The unsigned char cast matters because
    // toupper on a negative char value is undefined.
    for (char& c : s.clusterCall) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    s.web.enabled = WebEnabled->isChecked();
    s.web.address = Std(WebAddress->text());
    s.web.port = PortValue(WebPort);
    s.web.hosts = Std(WebHosts->text());
    bool clientsOk = false;
    s.web.maxClients = WebMaxClients->text().trimmed().toInt(&clientsOk);
    // A field that is not a number gives -1, so validation names it instead of taking 0.
    if (!clientsOk) s.web.maxClients = -1;
    // With "no password" ticked, the hash is cleared. A typed password is not hashed here: a short
    // or unmatched one is only reported, and FinishApply sets a good one from the worker's hash.
    // With the password field empty, the stored hash stays.
    if (WebNoPassword->isChecked()) {
        s.web.passwordHash.clear();
    } else if (!WebPassword->text().isEmpty() && WebPassword->text().size() < kMinWebPasswordLength) {
        if (problems) problems->push_back("Пароль веб-страницы: не короче " + std::to_string(kMinWebPasswordLength) + " символов");
    } else if (!WebPassword->text().isEmpty() && WebPasswordAgain->text() != WebPassword->text()) {
        if (problems)
            problems->push_back("Пароль веб-страницы: пароли в полях «Новый пароль» и «Ещё раз» не совпадают, "
                                "введите один и тот же пароль дважды");
    }
    return s;
}

void TForm4::PasswordRehashed(const std::string& from, const std::string& to)
{
    // Swaps the hash only if the shown one is still the rehashed one, so a different hash applied
    // in the meantime is kept.
    if (shown_.web.passwordHash == from) shown_.web.passwordHash = to;
}

TForm4::RotatorDraft TForm4::Draft(const ExtraRotator& rotator)
{
    // The texts are exactly what the value shows, which lets Resolve treat a field whose text
    // still matches as untouched.
    return {rotator, WithDecimalComma(NumberText(rotator.offset)), ParkText(rotator.parkAzimuth), BandsShown(rotator.bands),
            RotctldPortShown(rotator.rotctldPort)};
}

TForm4::RotatorDraft TForm4::ReadRotatorFields(RotatorDraft draft) const
{
    ExtraRotator& r = draft.value;
    // Kind, model, device and the check boxes go into the value at once. The offset, park, bands
    // and port stay as typed texts until Resolve parses them.
    r.kind = ChosenKind();
    r.model = SelectedModel();
    // While the built-in protocol is chosen for the first rotator the field holds ComPort1.
    if (!showingBuiltinPort_) r.device = Std(DeviceBox->currentText());
    r.speed = SpeedBox->currentData().toInt();
    r.address = Std(NetworkAddress->text());
    r.parkByController = ParkByControllerCheck->isChecked();
    r.bidirectional = BidirectionalCheck->isChecked();
    // Partly checked: protections of the operator's own in the file stay as they are.
    if (SafetyCheck->checkState() == Qt::Unchecked) r.safety = SafetySettings{};
    else if (SafetyCheck->checkState() == Qt::Checked && r.safety != RecommendedSafety()) r.safety = RecommendedSafety();
    draft.offset = OffsetEdit->text();
    draft.park = ParkAzimuthEdit->text();
    draft.bands = BandsEdit->text();
    // The first rotator's name and port are not kept in its draft; they are read from
    // N1mmRotorName and RotctldPort on the sharing page.
    if (current_ > 0) {
        r.name = RotatorNameEdit->text().toStdString();
        draft.port = RotatorRotctldPort->text();
    }
    return draft;
}

ExtraRotator TForm4::Resolve(int index, const RotatorDraft& draft, std::vector<std::string>* problems) const
{
    ExtraRotator r = draft.value;
    // With several rotators a problem says whose it is.
    const std::string whose = rotators_.size() > 1 ? Std(RotatorTitle(index)) + ": " : std::string();
    const auto report = [&](const std::string& what) {
        if (problems) problems->push_back(whose + what);
    };
    std::string problem;
    // A text is parsed only when it differs from the value's own text, so an untouched field keeps
    // its exact value. A text that fails to parse leaves the old value and adds a problem.
    if (draft.offset != NumberText(r.offset)) {
        if (const auto offset = ParseDegrees(Std(draft.offset), -180, 180, &problem)) r.offset = *offset;
        else report("Поправка азимута: " + problem);
    }
    if (draft.park != ParkText(r.parkAzimuth)) {
        const std::string park = Std(draft.park);
        // Clearing the field removes the park azimuth; any other text must parse as a map azimuth.
        if (park.empty()) r.parkAzimuth.reset();
        else if (const auto azimuth = ParseMapAzimuth(park, &problem)) r.parkAzimuth = *azimuth;
        else report("Азимут парковки: " + problem);
    }
    if (draft.bands != BandsShown(r.bands)) {
        if (auto bands = ParseBands(Std(draft.bands), &problem)) r.bands = std::move(*bands);
        else report(problem);
    }
    // Only rotators after the first; the first one's port comes from RotctldPort on the sharing
    // page.
    if (index > 0 && draft.port != RotctldPortShown(r.rotctldPort)) {
        const std::string port = Std(draft.port);
        // "" and "0" both mean no own port. "4533" passes PortProblem and is stored as 4533;
        // otherwise PortProblem's text is reported and the old port stays.
        if (port.empty() || port == "0") r.rotctldPort = 0;
        else if (const auto portProblem = PortProblem(port)) report("Порт rotctld: " + *portProblem);
        else r.rotctldPort = std::stoi(port);
    }
    return r;
}

void TForm4::StoreRotatorFields()
{
    // Does nothing when current_ is out of range, so callers need not check the list state.
    if (current_ < 0 || current_ >= static_cast<int>(rotators_.size())) return;
    // While the device box holds the built-in port, its text is kept in builtinPortText_ and not
    // written to the rotator's device.
    if (showingBuiltinPort_) builtinPortText_ = DeviceBox->currentText();
    rotators_[current_] = ReadRotatorFields(rotators_[current_]);
}

void TForm4::ShowRotator(int index)
{
    current_ = index;
    // rotators_ must be non-empty and index valid; every caller passes a row that exists.
    const RotatorDraft& d = rotators_[index];
    const ExtraRotator& r = d.value;
    {
        // The radio buttons are set with their signals blocked so that KindChosen does not run
        // halfway through the switch, while showingBuiltinPort_ still describes the previous
        // rotator. A kind not among the buttons shows as the built-in protocol.
        std::vector<std::unique_ptr<QSignalBlocker>> quiet;
        for (const auto& [kind, choice] : KindChoices) quiet.push_back(std::make_unique<QSignalBlocker>(choice));
        QRadioButton* chosen = KindChoice(r.kind);
        (chosen ? chosen : BuiltinChoice)->setChecked(true);
    }
    BuiltinChoice->setText(index == 0 ? QStringLiteral("Встроенный протокол (порт из окна «Настройки»)")
                                      : QStringLiteral("Встроенный протокол (порт в поле «Устройство»)"));
    ModelSearch->clear();
    // Shows the stored model number; if the list lacks it, nothing is selected and SelectedModel
    // falls back to the draft's number.
    SelectModel(r.model);
    showingBuiltinPort_ = index == 0 && r.kind == ControllerKind::Builtin;
    DeviceBox->setEditText(showingBuiltinPort_ ? builtinPortText_ : Text(r.device));
    // A speed outside the list (from the file) is offered for the rotator that has it.
    while (SpeedBox->count() > 1 + static_cast<int>(std::size(kSpeeds))) SpeedBox->removeItem(SpeedBox->count() - 1);
    // findData gives -1 for an unknown speed, and max turns that into entry 0. If the rotator's
    // speed is, say, 300 and not listed, the test below adds "300" and selects it. A speed of 0
    // selects the first entry.
    SpeedBox->setCurrentIndex(std::max(0, SpeedBox->findData(r.speed)));
    if (SpeedBox->currentData().toInt() != r.speed) {
        SpeedBox->addItem(QString::number(r.speed), r.speed);
        SpeedBox->setCurrentIndex(SpeedBox->count() - 1);
    }
    NetworkAddress->setText(Text(r.address));
    OffsetEdit->setText(d.offset);
    ParkAzimuthEdit->setText(d.park);
    ParkByControllerCheck->setChecked(r.parkByController);
    BidirectionalCheck->setChecked(r.bidirectional);
    // Any protections that differ from the recommended set show as partly checked, which
    // ReadRotatorFields leaves alone. Without such protections, tristate is off so the operator
    // cannot click into the partial state.
    const bool own = r.safety.AnyOn() && r.safety != RecommendedSafety();
    SafetyCheck->setTristate(own);
    SafetyCheck->setCheckState(own ? Qt::PartiallyChecked : r.safety.AnyOn() ? Qt::Checked : Qt::Unchecked);
    BandsEdit->setText(d.bands);
    {
        // Blocked so that filling the mirrored fields does not run RotatorNameChanged and
        // RotatorPortChanged, which would only copy the same text back.
        const QSignalBlocker quietName(RotatorNameEdit);
        const QSignalBlocker quietPort(RotatorRotctldPort);
        RotatorNameEdit->setText(index == 0 ? N1mmRotorName->text() : Text(r.name));
        RotatorRotctldPort->setText(index == 0 ? RotctldPort->text() : d.port);
    }
    RotatorNameEdit->setPlaceholderText(QStringLiteral("Ротатор %1").arg(index + 1));
    RotatorRotctldPort->setPlaceholderText(index == 0 ? QString() : QStringLiteral("нет"));
    // The first rotator's colours are fixed; only later rotators pick one.
    RotatorColourButton->setEnabled(index > 0);
    RotatorColourButton->setToolTip(index == 0 ? QStringLiteral("Первый ротатор: красный азимут, синяя цель")
                                               : Text(ColourText(r.colour)));
    ShowRotatorColour();
    {
        // Blocked so that selecting the row does not re-enter RotatorChosen.
        const QSignalBlocker quiet(RotatorList);
        RotatorList->setCurrentRow(index);
    }
    UpdateRotatorButtons();
    UpdateEnabled();
}

QString TForm4::RotatorTitle(int index) const
{
    const QString name = index == 0 ? N1mmRotorName->text() : Text(rotators_[index].value.name);
    // A blank or whitespace-only name shows as "Ротатор N", with N one more than the index: index
    // 2 shows "Ротатор 3".
    return name.trimmed().isEmpty() ? QStringLiteral("Ротатор %1").arg(index + 1) : name;
}

void TForm4::FillRotatorList()
{
    // Blocked because adding and removing rows moves the current row, which would otherwise call
    // RotatorChosen mid-rebuild. Existing rows are reused and only retitled and recoloured.
    const QSignalBlocker quiet(RotatorList);
    const int count = static_cast<int>(rotators_.size());
    while (RotatorList->count() > count) delete RotatorList->takeItem(RotatorList->count() - 1);
    while (RotatorList->count() < count) new QListWidgetItem(RotatorList);
    for (int i = 0; i < count; ++i) {
        RotatorList->item(i)->setText(RotatorTitle(i));
        RotatorList->item(i)->setIcon(Swatch(i == 0 ? std::nullopt : std::optional(rotators_[i].value.colour)));
    }
    RotatorList->setCurrentRow(current_);
}

void TForm4::UpdateRotatorButtons()
{
    const int count = static_cast<int>(rotators_.size());
    // Removing needs current_ > 0, so the first rotator stays. Up needs current_ > 1, since
    // nothing moves above the first. Down needs a row below, and the first rotator never moves.
    AddRotatorButton->setEnabled(count < kMaxRotators);
    RemoveRotatorButton->setEnabled(current_ > 0);
    RotatorUpButton->setEnabled(current_ > 1);
    RotatorDownButton->setEnabled(current_ > 0 && current_ < count - 1);
}

void TForm4::ShowRotatorColour()
{
    const QIcon swatch = Swatch(current_ == 0 ? std::nullopt : std::optional(rotators_[current_].value.colour));
    RotatorColourButton->setIcon(swatch);
    if (QListWidgetItem* item = RotatorList->item(current_)) item->setIcon(swatch);
}

std::uint32_t TForm4::FreeRotatorColour(int index) const
{
    // The colour of its place unless another rotator has it; then the next
    // ones of the same row.
    for (int k = 0; k < kMaxRotators; ++k) {
        const std::uint32_t colour = DefaultRotatorColour(index + k);
        // Tries the colour of place index, then index+1 and so on, up to kMaxRotators tries. The
        // first draft is skipped since its colour is never shown. Adding a third rotator whose
        // default colour rotator 2 already uses takes the next default that is free.
        if (std::none_of(rotators_.begin() + 1, rotators_.end(),
                         [&](const RotatorDraft& d) { return d.value.colour == colour; }))
            return colour;
    }
    // When every tried colour is taken, the place's own colour is used anyway.
    return DefaultRotatorColour(index);
}

void TForm4::RotatorChosen()
{
    const int row = RotatorList->currentRow();
    // Ignores the row already shown and rows out of range, such as -1.
    if (row == current_ || row < 0 || row >= static_cast<int>(rotators_.size())) return;
    // The fields are saved into the old draft before the new one replaces them on screen.
    StoreRotatorFields();
    ShowRotator(row);
}

void TForm4::AddRotatorClick()
{
    const int count = static_cast<int>(rotators_.size());
    if (count >= kMaxRotators) return;
    // The shown rotator's edits are saved first, since ShowRotator overwrites the fields.
    StoreRotatorFields();
    // The built-in protocol and no device yet: nothing runs until it is set up.
    ExtraRotator rotator;
    rotator.colour = FreeRotatorColour(count);
    rotators_.push_back(Draft(rotator));
    current_ = count;
    FillRotatorList();
    ShowRotator(count);
    RotatorNameEdit->setFocus();
}

void TForm4::RemoveRotatorClick()
{
    if (current_ < 1) return;  // the first rotator stays
    // No StoreRotatorFields: the shown draft is the one being deleted.
    rotators_.erase(rotators_.begin() + current_);
    // Removing the last of three (index 2) shows index 1; removing index 1 of three also shows
    // index 1, now the former third rotator.
    current_ = std::min(current_, static_cast<int>(rotators_.size()) - 1);
    FillRotatorList();
    ShowRotator(current_);
}

void TForm4::RotatorUpClick()
{
    if (current_ < 2) return;  // nothing goes above the first rotator
    // Saved before the swap so the typed values move with their rotator. The fields still show
    // that same rotator, now at the new current_, so only the list and buttons need refreshing.
    StoreRotatorFields();
    std::swap(rotators_[current_], rotators_[current_ - 1]);
    --current_;
    FillRotatorList();
    UpdateRotatorButtons();
}

void TForm4::RotatorDownClick()
{
    if (current_ < 1 || current_ + 1 >= static_cast<int>(rotators_.size())) return;
    StoreRotatorFields();
    std::swap(rotators_[current_], rotators_[current_ + 1]);
    ++current_;
    FillRotatorList();
    UpdateRotatorButtons();
}

void TForm4::RotatorNameChanged()
{
    if (current_ == 0) {
        // The first rotator's name is N1mmRotorName itself. Setting it fires SharedNameChanged,
        // which finds the texts equal and only retitles row 0.
        if (N1mmRotorName->text() != RotatorNameEdit->text()) N1mmRotorName->setText(RotatorNameEdit->text());
    } else {
        rotators_[current_].value.name = RotatorNameEdit->text().toStdString();
    }
    if (QListWidgetItem* item = RotatorList->item(current_)) item->setText(RotatorTitle(current_));
}

void TForm4::SharedNameChanged()
{
    if (current_ == 0 && RotatorNameEdit->text() != N1mmRotorName->text()) {
        const QSignalBlocker quiet(RotatorNameEdit);
        RotatorNameEdit->setText(N1mmRotorName->text());
    }
    // Row 0 is retitled whichever rotator is shown, since the sharing page's name is always the
    // first rotator's.
    if (QListWidgetItem* item = RotatorList->item(0)) item->setText(RotatorTitle(0));
}

void TForm4::RotatorPortChanged()
{
    if (current_ == 0) {
        if (RotctldPort->text() != RotatorRotctldPort->text()) RotctldPort->setText(RotatorRotctldPort->text());
    } else {
        // Later rotators keep the port as typed text; Resolve parses it when settings are read.
        rotators_[current_].port = RotatorRotctldPort->text();
    }
}

void TForm4::SharedPortChanged()
{
    // Only while the first rotator is shown. Otherwise RotatorRotctldPort belongs to another
    // rotator, and ShowRotator(0) copies RotctldPort in when the first one is shown again.
    if (current_ == 0 && RotatorRotctldPort->text() != RotctldPort->text()) {
        const QSignalBlocker quiet(RotatorRotctldPort);
        RotatorRotctldPort->setText(RotctldPort->text());
    }
}

void TForm4::RotatorColourClick()
{
    if (current_ < 1) return;  // the first rotator's colours are fixed
    std::uint32_t& colour = rotators_[current_].value.colour;
    const QColor chosen = ColourChooser(QColor::fromRgb(colour), this);
    if (!chosen.isValid()) return;
    // QRgb packs alpha in the top byte; the mask keeps only red, green and blue, so opaque red
    // 0xFFFF0000 is stored as 0xFF0000.
    colour = chosen.rgb() & 0xFFFFFFu;
    RotatorColourButton->setToolTip(Text(ColourText(colour)));
    ShowRotatorColour();
}

int TForm4::SelectedModel() const
{
    const QListWidgetItem* item = ModelList->currentItem();
    // With no model selected (the list is empty or lacks the number), the shown draft's model
    // number is kept, so a model missing from this Hamlib is not lost.
    return item ? item->data(Qt::UserRole).toInt() : rotators_[current_].value.model;
}

void TForm4::SelectModel(int number)
{
    // Blocked so that selecting a model in code does not run ModelChosen, which would tick the
    // Hamlib choice. The selection is cleared first, so an unknown number leaves nothing selected.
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
    // Picking a model switches to Hamlib; the toggled signals then run KindChosen.
    if (ModelList->currentItem() && !HamlibChoice->isChecked()) HamlibChoice->setChecked(true);
    UpdateEnabled();
}

void TForm4::SetBuiltinPort(const QString& name)
{
    // The applied port and the typed one both become the new name, and the box shows it only if it
    // currently holds the built-in port.
    builtinPort_ = name;
    builtinPortText_ = name;
    if (showingBuiltinPort_) DeviceBox->setEditText(name);
}

void TForm4::KindChosen()
{
    // For the first rotator one field holds two devices: ComPort1 for the
    // built-in protocol, or the Hamlib model's. The others have one device
    // whatever the protocol.
    const bool builtinPort = current_ == 0 && BuiltinChoice->isChecked();  // the others keep their Device
    // toggled fires for the button that turns off and for the one that turns on, so this runs
    // twice per switch. The comparison makes the second run do nothing but UpdateEnabled. Only
    // rotator 0 can switch, since ShowRotator sets showingBuiltinPort_ only for index 0.
    if (builtinPort != showingBuiltinPort_) {
        const QString typed = DeviceBox->currentText();
        // Leaving the built-in protocol saves the typed text as the built-in port and shows the
        // first rotator's own device; going back does the reverse.
        if (showingBuiltinPort_) builtinPortText_ = typed;
        else rotators_[0].value.device = Std(typed);
        showingBuiltinPort_ = builtinPort;
        DeviceBox->setEditText(builtinPort ? builtinPortText_ : Text(rotators_[0].value.device));
    }
    UpdateEnabled();
}

void TForm4::FillModels()
{
    // Runs once. While the model list is still empty (HamlibModels gave nothing), every call tries
    // again; the Hamlib title gets a version only once models exist.
    if (ModelList->count() > 0) return;
    for (const HamlibModel& m : HamlibModels()) {
        auto* item = new QListWidgetItem(ModelText(m), ModelList);
        item->setData(Qt::UserRole, m.number);
    }
    if (ModelList->count() == 0) return;
    HamlibChoice->setText(QStringLiteral("Контроллер через Hamlib ") + Text(HamlibVersion()));
    // Applies whatever search text is already typed to the new rows.
    ModelSearchChanged();
}

void TForm4::ChooseHamlibLibrary()
{
    const QString typed = HamlibLibraryEdit->text().trimmed();
    // The dialog opens in the folder of the typed path, or the default folder when the field is
    // empty.
    const QString start = typed.isEmpty() ? QString() : QFileInfo(typed).absolutePath();
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Библиотека Hamlib"), start,
        QStringLiteral("Библиотека Hamlib (") + QString::fromLatin1(HamlibSystemLibrary()) +
            QStringLiteral(");;Все файлы (*)"));
    if (path.isEmpty()) return;
    HamlibLibraryEdit->setText(QDir::toNativeSeparators(path));
    // Set here because setText fires textChanged but not textEdited.
    libraryNamed_ = true;
}

QRadioButton* TForm4::KindChoice(std::string_view kind) const
{
    for (const auto& [k, choice] : KindChoices)
        if (k == kind) return choice;
    // Null for a kind without a button; ShowRotator then falls back to BuiltinChoice.
    return nullptr;
}

std::string TForm4::ChosenKind() const
{
    for (const auto& [kind, choice] : KindChoices)
        if (choice->isChecked()) return kind;
    // With no button checked, the built-in protocol is assumed.
    return std::string(ControllerKind::Builtin);
}

void TForm4::UpdateEnabled()
{
    const bool hamlib = HamlibChoice->isChecked();
    const RotatorBackend* backend = FindBackend(ChosenKind());
    const auto model = FindHamlibModel(SelectedModel());
    // Serial and network are set only for a Hamlib model found in the list. A backend other than
    // Hamlib enables the device and speed fields through its own field flags.
    const bool serial = hamlib && model && model->port == HamlibPort::Serial;
    const bool network = hamlib && model && model->port == HamlibPort::Network;
    const bool ownPort = !hamlib && backend && backend->fields.serialPort;
    ModelSearch->setEnabled(hamlib);
    ModelList->setEnabled(hamlib);
    DeviceBox->setEnabled(serial || ownPort);
    SpeedBox->setEnabled(serial || (!hamlib && backend && backend->fields.speed));
    NetworkAddress->setEnabled(network);
    QString hint;
    // The built-in choice is tested first, so its hint wins over the other cases. Among Hamlib
    // cases, a different library already loaded comes before Hamlib being unavailable, and both
    // come before the model checks.
    if (BuiltinChoice->isChecked())
        hint = QStringLiteral("Встроенный протокол на последовательном порту: выберите его из списка или впишите ") +
               TypedPortAdvice() + QStringLiteral(".");
    else if (!hamlib && ownPort)
        hint = QStringLiteral("Укажите последовательный порт контроллера: выберите его из списка или впишите ") +
               TypedPortAdvice() + QStringLiteral(".");
    else if (!hamlib)
        hint = Text(std::string(backend ? backend->title : std::string_view())) + QStringLiteral(": порт не нужен.");
    else if (const std::string inUse = HamlibLibraryInUse();
             !inUse.empty() && !HamlibLoadedFrom(Std(HamlibLibraryEdit->text())))
        hint = QStringLiteral("Hamlib уже загружен (") + Text(inUse) +
               QStringLiteral("); другая библиотека будет загружена после перезапуска программы.");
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
        // Any one non-empty, non-loopback address among the three shows the warning.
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
    // clear() would wipe the editable text, so it is saved and put back. The signals are blocked
    // while the list changes.
    const QString typed = DeviceBox->currentText();
    const QSignalBlocker quiet(DeviceBox);
    DeviceBox->clear();
    DeviceBox->addItems(DeviceEnumerator());
    DeviceBox->setEditText(typed);
}

void TForm4::ApplyClick()
{
    std::vector<std::string> problems;
    // Run here only to learn whether there are problems. FinishApply reads the fields again and
    // shows them.
    Settings(&problems);
    const QString typed = WebPassword->text();
    // Problems, "no password" or an empty password field need no hash, so Apply finishes at once;
    // FinishApply then shows any problems and keeps the window open.
    if (!problems.empty() || WebNoPassword->isChecked() || typed.isEmpty()) {
        FinishApply(std::nullopt);
        return;
    }
    // A hash costs tens of milliseconds and megabytes on purpose: it is made
    // on a worker thread, and Apply goes on when it is done.
    const std::uint64_t ticket = ++applyTicket_;
    ApplyButton->setEnabled(false);
    // The password is copied into the task as a std::string, because the field may change or be
    // cleared while the hash runs.
    hasher_->Run([this, ticket, password = typed.toStdString()]() -> std::function<void()> {
        std::string hash, failure;
        try {
            hash = HashWebPassword(password);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        return [this, ticket, hash, failure] {
            // The button comes back even when the result is stale, since only this path re-enables
            // it.
            ApplyButton->setEnabled(true);
            if (ticket != applyTicket_) return;  // cancelled or shown anew meanwhile
            if (!failure.empty()) Problems->setText(Text(failure));
            else RunHandler(this, [&] { FinishApply(hash); });
        };
    });
}

void TForm4::FinishApply(const std::optional<std::string>& newHash)
{
    std::vector<std::string> problems;
    // Fields are read again here, since they could change while the hash was running.
    ControllerSettings s = Settings(&problems);
    // The new hash is used unless "no password" has been ticked since.
    if (newHash && !WebNoPassword->isChecked()) s.web.passwordHash = *newHash;
    // The built-in port comes from the box while it shows it, and otherwise from the saved text.
    // It is checked with the rest, and an empty one is handed to StationSettingsProblems as is.
    const QString typedPort = (showingBuiltinPort_ ? DeviceBox->currentText() : builtinPortText_).trimmed();
    for (auto& p : StationSettingsProblems(s, typedPort.toStdString())) problems.push_back(std::move(p));
    // With any problem, every line is shown and the window stays open with nothing applied.
    if (!problems.empty()) {
        QStringList lines;
        for (const auto& p : problems) lines << Text(p);
        Problems->setText(lines.join(QLatin1Char('\n')));
        return;
    }
    Problems->clear();
    const bool builtin = s.kind == ControllerKind::Builtin;
    const QString& port = typedPort;
    // builtinPortChosen is emitted only for the built-in kind with a non-empty port that differs
    // from the current one; typing the same port again emits nothing.
    const bool portChosen = builtin && !port.isEmpty() && port != builtinPort_;
    if (builtin) builtinPort_ = builtinPortText_ = port;
    // From here on Cancel returns to these settings.
    shown_ = s;
    // Hamlib is reloaded only when the operator named a library by typing or browsing.
    if (libraryNamed_) RetryHamlibLibrary();
    libraryNamed_ = false;
    emit applied(s);
    if (portChosen) emit builtinPortChosen(port);
    hide();
}

void TForm4::CancelClick()
{
    // Refills every field from the last applied settings, discarding edits and typed passwords.
    // Through SetSettings it also raises the ticket, so a hash still running is ignored.
    SetSettings(shown_);
    hide();
}

}  // namespace virelo
