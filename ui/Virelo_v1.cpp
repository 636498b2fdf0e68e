/*
 * The main window builds its widgets at fixed designed positions. It owns the serial port
 * ComPort1, the UDP listener for the logbook program, a Station holding the rotator sessions with
 * their sharing, web page and cluster, and a MapView that draws the rotators on Image1. The
 * constructor runs in a fixed order: widgets first, then the station (which needs ComPort1), the
 * map, session subscriptions, signal wiring and finally start-up. Sessions report back through
 * HeadingApplied, Fault, LinkChanged and the like. The first rotator's news goes to Label1 and the
 * link mark, while other rotators go to the status bar and timed notices. The line under the
 * information panel shows one text chosen by priority, and settings are written to SettingsFile
 * when the program exits.
 */
#include "ui/Virelo_v1.h"

#include "core/cp1251.h"
#include "core/datagram.h"
#include "core/ini.h"
#include "core/listener_config.h"
#include "core/parse_integer.h"
#include "core/serial_hints.h"
#include "core/error.h"
#include "core/geodesy.h"
#include "core/locator.h"
#include "platform/FrameLimiter.h"
#include "platform/CtyFile.h"
#include "platform/HamlibLibrary.h"
#include "platform/QtTimer.h"
#include "platform/WorldMap.h"
#include "platform/WorldMapWriter.h"
#include "platform/SystemPaths.h"
#include "ui/AboutProgram.h"
#include "ui/Artwork.h"
#include "ui/Handlers.h"
#include "ui/OperatingPanel.h"
#include "ui/TrackingWindow.h"
#include "ui/PresetsDialog.h"
#include "ui/Program.h"
#include "ui/Virelo_Kontroller.h"
#include "ui/Virelo_Nastrojka.h"
#include "station/RotatorBackends.h"
#include "station/RotatorSharing.h"
#include "station/Station.h"
#include "station/StationRotator.h"
#include "station/WebControl.h"
#include "station/WsjtxInput.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QKeySequence>
#include <QLayout>
#include <QDesktopServices>
#include <QDockWidget>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <vector>

namespace virelo {

// Built during static initialisation from SettingsFilePath(); the station, StartUp and
// SaveSettings all read or write this one file.
IniFile SettingsFile(SettingsFilePath());
// The texts last read from the file for the port and the window position, kept as strings.
std::string SavedPortName, SavedTop, SavedLeft;
// When set, StartUp gives ComPort1 the saved name but does not open it.
bool StartWithoutPort = false;
TForm1* Form1 = nullptr;

namespace {

constexpr int kDesignedLeft = 205;
constexpr int kDesignedTop = 130;
// Client area of the designed 417 x 574 outer size (sizeable frame and
// caption of a classic desktop taken off); the menu bar lies inside it.
constexpr int kClientWidth = 409;
constexpr int kClientHeight = 547;

// The frame line runs through the middle of the caption, as the layout of
// the labels inside expects; with the frame below the caption, the first
// status line would sit on it.
const char* const kClassicGroupBox =
    "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 6px; }"
    "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 6px; padding: 0 2px; }";

constexpr int kWorldMapRedrawMs = 5 * 60 * 1000;  // the grey line moves 1.25 degrees

const char* const kNoLocatorText =
    "Укажите QTH-локатор: меню «Контроллер» → «Контроллер и общий доступ…», вкладка «Карта»";

// Separates the lines with a newline and adds none at the end. For example {"a","b"} gives "a\nb",
// and an empty vector gives an empty string.
std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

const char* const kChoosePortText = "Выберете СОМ-порт";  // С, О, М are Cyrillic

// The status labels keep their designed size; a text that would not fit at
// the designed font size is shown smaller, so the characters a report or an
// error brings are never cut off.
constexpr const char* kDesignedPixelSize = "designedPixelSize";
constexpr int kSmallestPixelSize = 6;

// `fits` remembers the size found for each text of this label: reports
// repeat the same few hundred texts many times a second.
void FitFont(QLabel* label, const QString& text, QHash<QString, int>& fits)
{
    // The cache is keyed by text alone, which holds because every label built by MakeLabel has a
    // fixed size.
    auto known = fits.constFind(text);
    int size = known != fits.constEnd() ? *known : -1;
    QFont font = label->font();
    // A new text is measured from the label's designed pixel size downward, one pixel at a time,
    // with word wrap, until it fits the label's width and height.
    if (size < 0) {
        size = label->property(kDesignedPixelSize).toInt();
        // If the designed size is 11 and nothing fits, sizes 11 down to 7 are measured and the
        // loop ends at 6 without measuring it, so the smallest size is used even when the text
        // overflows.
        for (; size > kSmallestPixelSize; --size) {
            font.setPixelSize(size);
            const QRect needed = QFontMetrics(font).boundingRect(QRect(0, 0, label->width(), 1000),
                                                                 Qt::TextWordWrap | label->alignment(), text);
            if (needed.width() <= label->width() && needed.height() <= label->height()) break;
        }
        // The whole cache is dropped once it holds 1024 texts, which bounds its memory when texts
        // keep changing (for example, received bytes).
        if (fits.size() >= 1024) fits.clear();
        fits.insert(text, size);
    }
    // The font is set only when the size differs, because each setFont makes the label lay out and
    // repaint again.
    if (label->font().pixelSize() != size) {
        font.setPixelSize(size);
        label->setFont(font);
    }
}

// Used for labels whose text is replaced often, and for fixed captions.
QLabel* MakeLabel(QWidget* parent, const char* name, QRect geometry, const QFont& font)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    // A fixed size tells Qt that a new text needs no layout pass.
    label->setFixedSize(geometry.size());
    label->setFont(font);
    // Received bytes land in these labels: never interpret them as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The designed size is stored as a property so that FitFont can start from it. The colour is red,
// the text wraps and it is aligned top-left.
QLabel* MakeInfoLabel(QWidget* parent, const char* name, QRect geometry, int pixelSize)
{
    QLabel* label = MakeLabel(parent, name, geometry, SansFont(pixelSize));
    label->setProperty(kDesignedPixelSize, pixelSize);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    label->setPalette(palette);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Painted over its own background, a changing status does not make the
    // group box behind it (frame and caption) paint again.
    label->setAutoFillBackground(true);
    return label;
}

// The faces are set later by DrawArtwork; the button is only a flat 50-pixel icon area with a hand
// cursor.
QPushButton* MakeRoundButton(QWidget* parent, const char* name, QRect geometry)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    button->setIconSize(QSize(50, 50));
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

// Order matters here. Station takes the ComPort1 made in BuildComponents, the map needs Image1,
// and the map-source lambdas read map_, which exists before they can be called. FollowRotators
// needs both map_ and station_, and StartUp comes last so that every signal it causes is already
// connected.
TForm1::TForm1(QWidget* parent) : QMainWindow(parent)
{
    Form1 = this;
    BuildComponents();
    station_ = std::make_unique<Station>(SettingsFile, ComPort1);
    // The map first: the status line tells whether drawing a report worked.
    map_ = std::make_unique<MapView>(*Image1);
    station_->SetMapSources([this] { return map_->MapPath; }, [this] { return Image1->size(); });
    FollowRotators();
    WireEvents();
    WireStation();
    StartUp();
}

// Tear-down runs in reverse of dependence. Input is stopped first, then the panel and the tracking
// window, which hold session references, go before the station. Followed sessions are hidden from
// the map and unsubscribed before the map and the station are destroyed.
TForm1::~TForm1()
{
    // No datagram or report may reach the fields once they are going.
    IdUDPServer1->Deactivate();
    ComPort1->Close();
    // The dock tells of its hiding while the window goes; nobody listens then.
    if (PanelDock) PanelDock->disconnect(this);
    if (PanelDock && PanelDock->toggleViewAction()) PanelDock->toggleViewAction()->disconnect(this);
    delete panel_;
    panel_ = nullptr;
    // The tracking window and its tracker watch the session: they go first.
    delete tracking_;
    tracking_ = nullptr;
    station_->disconnect(this);
    for (RotatorSession* s : followed_) {
        map_->Hide(*s);
        s->Unsubscribe(this);
    }
    followed_.clear();
    map_.reset();
    station_.reset();
    // The controller window is a child of this window and goes with it, so the global is cleared;
    // it is cleared only when it points to a child of this window.
    if (Form4 && Form4->parent() == this) Form4 = nullptr;
    if (Form1 == this) Form1 = nullptr;
}

// Always the first rotator, not the active one. Status labels and the link mark follow this
// session, while STOP, START, long path and map clicks use ActiveSession().
RotatorSession& TForm1::session()
{
    return station_->SessionAt(0);
}

std::size_t TForm1::RotatorCount() const
{
    return station_->RotatorCount();
}

RotatorSession& TForm1::SessionAt(std::size_t index)
{
    return station_->SessionAt(index);
}

std::size_t TForm1::ActiveIndex() const
{
    return station_->ActiveIndex();
}

const ControllerSettings& TForm1::Controller() const
{
    return station_->Settings();
}

RotatorSharing& TForm1::Sharing()
{
    return station_->Sharing();
}

WebControl& TForm1::Web()
{
    return station_->Web();
}

// True while the first rotator's controller holds a serial port. UpdateLinkIndicator and
// PortChosen use this to decide whether ComPort1's state matters.
bool TForm1::FirstUsesSerialPort() const
{
    return station_->RotatorAt(0).Port() != nullptr;
}

// Every widget gets the fixed geometry of the designed layout inside the 409 x 547 client area;
// only the dock and the status bar change the window's size later.
void TForm1::BuildComponents()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Virelo v1"));
    setFont(SansFont(11));
    resize(kClientWidth, kClientHeight);
    move(kDesignedLeft, kDesignedTop);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(client);

    Image1 = new MapImage(client);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, 400, 400);

    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    N1 = MainMenu1->addMenu(QStringLiteral("Настройки"));
    N1->setObjectName(QStringLiteral("N1"));
    N3 = N1->addAction(QStringLiteral("Карта"));
    N4 = N1->addAction(QStringLiteral("Связь"));
    N5 = N1->addAction(QStringLiteral("Выход"));
    N8 = MainMenu1->addMenu(QStringLiteral("Контроллер"));
    N8->setObjectName(QStringLiteral("N8"));
    N9 = N8->addAction(QStringLiteral("Контроллер и общий доступ…"));
    N10 = N8->addAction(QStringLiteral("Карта по QTH-локатору"));
    N11 = N8->addAction(QStringLiteral("Длинный путь"));
    N11->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    N9->setObjectName(QStringLiteral("N9"));
    N10->setObjectName(QStringLiteral("N10"));
    N11->setObjectName(QStringLiteral("N11"));
    N12 = N8->addAction(QStringLiteral("Пульт управления"));
    N12->setObjectName(QStringLiteral("N12"));
    N12->setCheckable(true);
    N12->setShortcut(QKeySequence(Qt::Key_F9));
    N13 = N8->addAction(QStringLiteral("Слежение: Луна, Солнце, спутники…"));
    N13->setObjectName(QStringLiteral("N13"));
    N13->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    // Shift+Esc stops every rotator (StopAllClick), while plain Esc, wired in WireEvents, stops
    // only the active one.
    N14 = N8->addAction(QStringLiteral("СТОП все"));
    N14->setObjectName(QStringLiteral("N14"));
    N14->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Escape));
    N14->setShortcutContext(Qt::WindowShortcut);
    N15 = N8->addAction(QStringLiteral("Снять блокировку защиты"));
    N15->setObjectName(QStringLiteral("N15"));
    N2 = MainMenu1->addMenu(QStringLiteral("?"));
    N2->setObjectName(QStringLiteral("N2"));
    N6 = N2->addAction(QStringLiteral("Справка"));
    N7 = N2->addAction(QStringLiteral("О программе"));
    N3->setObjectName(QStringLiteral("N3"));
    N4->setObjectName(QStringLiteral("N4"));
    N5->setObjectName(QStringLiteral("N5"));
    N6->setObjectName(QStringLiteral("N6"));
    N7->setObjectName(QStringLiteral("N7"));

    Bevel1 = new QFrame(client);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setGeometry(8, 408, 385, 97);
    Bevel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    GroupBox1 = new QGroupBox(QStringLiteral("Информация"), client);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(16, 416, 113, 81);
    GroupBox1->setStyleSheet(QLatin1String(kClassicGroupBox));
    Label1 = MakeInfoLabel(GroupBox1, "Label1", QRect(8, 12, 97, 25), 11);
    // Centred in its height, a one-line status stays clear of the group
    // box's frame line above it.
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    // The further messages at a size that can be read; a longer one is
    // shown smaller (FitFont) rather than cut.
    Label4 = MakeInfoLabel(GroupBox1, "Label4", QRect(8, 37, 97, 25), 10);
    Label5 = MakeInfoLabel(GroupBox1, "Label5", QRect(8, 62, 97, 15), 10);

    BitBtn1 = MakeRoundButton(client, "BitBtn1", QRect(136, 432, 50, 50));
    BitBtn1->setToolTip(QStringLiteral("STOP"));

    GroupBox2 = new QGroupBox(QStringLiteral("Данные от Quelmar"), client);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(192, 416, 193, 81);
    GroupBox2->setStyleSheet(QLatin1String(kClassicGroupBox));
    Label2 = MakeLabel(GroupBox2, "Label2", QRect(8, 18, 41, 23), SansFont(16));
    Label2->setText(QStringLiteral("Call"));
    Label3 = MakeLabel(GroupBox2, "Label3", QRect(8, 48, 81, 25), SansFont(16));
    Label3->setText(QStringLiteral("Azimuth"));

    Edit1 = new QLineEdit(GroupBox2);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(40, 20, 89, 21);
    Edit1->setFont(SerifFont(13));
    Edit2 = new QLineEdit(GroupBox2);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setGeometry(72, 52, 57, 21);
    Edit2->setFont(SerifFont(13));
    QPalette black = Edit2->palette();
    black.setColor(QPalette::Text, Qt::black);
    Edit2->setPalette(black);

    BitBtn2 = MakeRoundButton(GroupBox2, "BitBtn2", QRect(136, 16, 50, 50));
    BitBtn2->setToolTip(QStringLiteral("START"));
    BitBtn2->setEnabled(false);

    // Below the information panel: the long-path button and what lies under
    // the pointer.
    Label7 = MakeLabel(client, "Label7", QRect(8, 507, 14, 18), SansFont(12));
    Label7->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Label7->setText(QStringLiteral("●"));
    // Two short lines fit where one long one would be cut: a long text
    // wraps and is shown smaller (FitFont), whole.
    Label6 = MakeLabel(client, "Label6", QRect(24, 506, 302, 20), SansFont(10));
    Label6->setProperty(kDesignedPixelSize, 10);
    Label6->setWordWrap(true);
    Label6->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    BitBtn3 = new QPushButton(QStringLiteral("ДП"), client);
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    BitBtn3->setGeometry(330, 506, 63, 20);
    BitBtn3->setToolTip(QStringLiteral("Длинный путь: азимут от Quelmar + 180° (Ctrl+L)"));
    BitBtn3->setEnabled(false);

    // The port and the listener are children of this window. They are created here because the
    // Station constructor takes ComPort1.
    ComPort1 = new ComPort(this);
    ComPort1->setObjectName(QStringLiteral("ComPort1"));
    IdUDPServer1 = new UdpServer(this);
    IdUDPServer1->setObjectName(QStringLiteral("IdUDPServer1"));

    // Reports may come faster than the display refreshes.
    new FrameLimiter(this);

    // The interval is set here, but the timer runs only while the map shown is the station's
    // generated world map.
    worldMapTimer_ = new QTimer(this);
    worldMapTimer_->setInterval(kWorldMapRedrawMs);
    worldMapWriter_ = new WorldMapWriter(this);

    // Single-shot: a notice stays for one interval, then EndNotice clears it. A newer notice
    // restarts the interval.
    noticeTimer_ = new QTimer(this);
    noticeTimer_->setSingleShot(true);
    noticeTimer_->setInterval(kNoticeMs);
}

// Runs once; later calls return at the flag.
void TForm1::DrawArtwork()
{
    if (artworkDrawn_) return;
    artworkDrawn_ = true;
    BitBtn1->setIcon(QIcon(StopButtonFace()));
    BitBtn2->setIcon(QIcon(StartButtonFace()));
    setWindowIcon(QIcon(QPixmap::fromImage(AppIcon(64))));
}

// Menu and button handlers are connected through Guarded or RunHandler. The map click runs through
// RunHandler inside a lambda because its signal carries arguments.
void TForm1::WireEvents()
{
    connect(N3, &QAction::triggered, this, Guarded(this, &TForm1::N3Click));
    connect(N4, &QAction::triggered, this, Guarded(this, &TForm1::N4Click));
    connect(N5, &QAction::triggered, this, Guarded(this, &TForm1::N5Click));
    connect(N6, &QAction::triggered, this, Guarded(this, &TForm1::N6Click));
    connect(N7, &QAction::triggered, this, Guarded(this, &TForm1::N7Click));
    connect(BitBtn1, &QPushButton::clicked, this, Guarded(this, &TForm1::BitBtn1Click));
    connect(BitBtn2, &QPushButton::clicked, this, Guarded(this, &TForm1::BitBtn2Click));
    connect(Image1, &MapImage::MouseUp, this,
            [this](Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
                RunHandler(this, [&] { Image1MouseUp(button, shift, x, y); });
            });
    connect(ComPort1, &ComPort::RxFlag, this, &TForm1::ComPort1RxFlag);
    // A successful open clears the remembered failure so that the link mark stops showing it. A
    // failed open keeps the message for UpdateLinkIndicator's hint.
    connect(ComPort1, &ComPort::Opened, this, [this] {
        lastOpenFailure_.clear();
        UpdateLinkIndicator();
    });
    connect(ComPort1, &ComPort::OpenFailed, this, [this](const QString& message) {
        lastOpenFailure_ = message;
        UpdateLinkIndicator();
    });
    connect(noticeTimer_, &QTimer::timeout, this, &TForm1::EndNotice);
    connect(N12, &QAction::triggered, this, Guarded(this, &TForm1::N12Click));
    connect(N13, &QAction::triggered, this, Guarded(this, &TForm1::N13Click));

    // Esc is STOP in the whole window (a new key; nothing else used it).
    auto* stopKey = new QAction(this);
    stopKey->setShortcut(QKeySequence(Qt::Key_Escape));
    stopKey->setShortcutContext(Qt::WindowShortcut);
    addAction(stopKey);
    connect(stopKey, &QAction::triggered, this, Guarded(this, &TForm1::BitBtn1Click));
    connect(N14, &QAction::triggered, this, Guarded(this, &TForm1::StopAllClick));
    connect(N15, &QAction::triggered, this, Guarded(this, &TForm1::AcknowledgeClick));
    // Alt+1..Alt+4 choose the rotator that is turned (with several).
    for (int i = 0; i < kMaxRotators; ++i) {
        // One Alt+digit key is made for each possible rotator. Only the first is enabled here;
        // FollowRotators enables one key for each rotator present.
        auto* key = new QAction(this);
        key->setObjectName(QStringLiteral("RotatorKey%1").arg(i + 1));
        key->setShortcut(QKeySequence(Qt::ALT | static_cast<Qt::Key>(Qt::Key_1 + i)));
        key->setShortcutContext(Qt::WindowShortcut);
        key->setEnabled(i == 0);
        addAction(key);
        connect(key, &QAction::triggered, this, [this, i] { SetActiveRotator(static_cast<std::size_t>(i)); });
        rotatorKeys_.push_back(key);
    }
    // F1..F8 turn to the presets and the arrows step, while the panel is open.
    const auto panelKey = [this](QKeySequence key, std::function<void(OperatingPanel&)> what) {
        // Each action made here starts disabled. It is enabled only while the panel's dock is
        // visible (see the dock's visibilityChanged handler and ShowPanel), and EnsurePanel builds
        // the panel if needed before the action runs.
        auto* action = new QAction(this);
        action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
        action->setEnabled(false);
        addAction(action);
        connect(action, &QAction::triggered, this, [this, what] {
            if (OperatingPanel* panel = EnsurePanel()) what(*panel);
        });
        panelKeys_.push_back(action);
    };
    // Consecutive function keys from F1, one for each preset. A failure to turn is shown on the
    // panel instead of going through the error handler.
    for (int i = 0; i < kPresetCount; ++i)
        panelKey(QKeySequence(Qt::Key_F1 + i), [i](OperatingPanel& p) {
            try {
                p.TurnToPreset(i);
            } catch (const std::exception& e) {
                p.ShowMessage(QString::fromStdString(e.what()));
            }
        });
    // The plain arrows step 5 degrees and Shift with an arrow steps 1 degree; left is negative.
    const struct {
        QKeySequence key;
        double step;
    } steps[] = {{QKeySequence(Qt::Key_Left), -5},
                 {QKeySequence(Qt::Key_Right), 5},
                 {QKeySequence(Qt::SHIFT | Qt::Key_Left), -1},
                 {QKeySequence(Qt::SHIFT | Qt::Key_Right), 1}};
    // Ctrl+P opens the preset editor; RunHandler deals with its errors.
    panelKey(QKeySequence(Qt::CTRL | Qt::Key_P), [this](OperatingPanel&) { RunHandler(this, [&] { EditPresets(); }); });
    for (const auto& st : steps)
        panelKey(st.key, [step = st.step](OperatingPanel& p) {
            try {
                p.Step(step);
            } catch (const std::exception& e) {
                p.ShowMessage(QString::fromStdString(e.what()));
            }
        });
    connect(N9, &QAction::triggered, this, Guarded(this, &TForm1::N9Click));
    connect(N10, &QAction::triggered, this, Guarded(this, &TForm1::N10Click));
    connect(N11, &QAction::triggered, this, Guarded(this, &TForm1::BitBtn3Click));
    connect(BitBtn3, &QPushButton::clicked, this, Guarded(this, &TForm1::BitBtn3Click));
    connect(Image1, &MapImage::MouseMove, this, &TForm1::Image1MouseMove);
    connect(Image1, &MapImage::MouseLeave, this, [this] {
        pointerText_.clear();
        RefreshInfoLine();
    });
    connect(worldMapTimer_, &QTimer::timeout, this, &TForm1::RedrawWorldMap);
    // A write that finishes after another map was chosen does not refresh anything: only the path
    // still shown is refreshed.
    connect(worldMapWriter_, &WorldMapWriter::written, this, [this](const QString& path) {
        if (map_->MapPath != path.toStdString()) return;
        map_->Refresh();
    });
    connect(worldMapWriter_, &WorldMapWriter::failed, this,
            [this](const QString& text) { ShowNotice(text.toStdString()); });
    connect(IdUDPServer1, &UdpServer::UDPRead, this, &TForm1::IdUDPServer1UDPRead);

    // The Call field shows capitals, also while the operator types.
    connect(Edit1, &QLineEdit::textEdited, this, [this](const QString& text) { SetCallText(text); });
    // This fires for typed text and for text set from a datagram, and START and long path are both
    // enabled by the same StartAllowed test.
    connect(Edit2, &QLineEdit::textChanged, this, [this](const QString& text) {
        BitBtn2->setEnabled(StartAllowed(text.toStdString()));
        BitBtn3->setEnabled(StartAllowed(text.toStdString()));
    });
}

// Runs once from the constructor, after all signals are wired.
void TForm1::StartUp()
{
    // What interrupted saves left goes, and a file holding a secret is the
    // operator's alone.
    std::vector<IniFile::Key> secrets;
    // The secret keys are registered before Tidy, so tidying already knows which entries hold
    // secrets.
    for (const SettingKey& k : kSecretSettings) secrets.push_back({std::string(k.section), std::string(k.key)});
    SettingsFile.SetSecretKeys(std::move(secrets));
    SettingsFile.Tidy();
    // The controller and sharing settings never end start-up: a value that
    // cannot be used is replaced by its default and the operator is told
    // (two rotators on one device or two services on one port: the later
    // gives way).
    const std::vector<std::string> problems =
        station_->ReadSettings(SettingsFile.ReadString("ComPort", "ComPort1", ""));
    // The station reads the controller settings and gets the saved port name as well. Any repairs
    // are reported together, never as a failure.
    if (!problems.empty()) {
        const std::string text = "Настройки контроллера исправлены:\n" + JoinLines(problems);
        // The box is posted to the event loop, so it appears only after construction has finished
        // and the window exists.
        QTimer::singleShot(0, this, [this, text] { ShowErrorBox(this, text); });
    }

    const std::string portText = SettingsFile.ReadString("Port", "IdUDPServer1", "");
    const std::string addressText = SettingsFile.ReadString("IP", "IdUDPServer1", "");
    // The listener is configured from the raw texts in the file. ListenerChanged, called here
    // without a failed address and port, describes the binding that resulted.
    ConfigureListener(portText, addressText, UdpSettings, *IdUDPServer1, *this);
    ListenerChanged();

    // The serial port belongs to the built-in protocol; with another
    // controller its name is only kept.
    const bool builtin = Controller().kind == ControllerKind::Builtin;
    SavedPortName = SettingsFile.ReadString("ComPort", "ComPort1", "");
    // No saved name, or a start without the port, leaves the port closed, and with the built-in
    // protocol Label1 asks for a port. Otherwise the port is opened only when the built-in
    // protocol drives the first rotator.
    if (SavedPortName.empty() || StartWithoutPort) {
        if (builtin) ShowStatus(StatusLabel::Label1, kChoosePortText);
        // Started without the port: its name is kept for the next start.
        if (!SavedPortName.empty()) ComPort1->SetPort(QString::fromStdString(SavedPortName));
    } else {
        ComPort1->SetPort(QString::fromStdString(SavedPortName));
        if (builtin) ComPort1->Open();
    }

    LoadStartupMap();
    RestorePosition();
    // A shared input that cannot listen is told, but ends nothing.
    const std::vector<std::string> failures = station_->Start();
    // The windows that show settings are given the settings as the station now holds them, after
    // reading and starting.
    ShowSettings(Controller());
    if (!failures.empty()) {
        const std::string text = JoinLines(failures);
        QTimer::singleShot(0, this, [this, text] { ShowErrorBox(this, text); });
    }
    // Periodic redraws run only for the generated world map, which LoadStartupMap may just have
    // loaded.
    if (map_->MapPath == WorldMapPath()) worldMapTimer_->start();
    UpdateLinkIndicator();
    // The panel waits until the window stands (start-up shows the main
    // window as designed first).
    QTimer::singleShot(0, this, [this] {
        // ShowPanel is posted as well, so the panel opens only once the main window stands at its
        // designed size.
        if (Controller().panelVisible) RunHandler(this, [&] { ShowPanel(true); });
    });
}

void TForm1::WireStation()
{
    connect(station_.get(), &Station::rotatorsChanged, this, &TForm1::FollowRotators);
    // When the active rotator changes, the map, the panel and the status bar follow it; the panel
    // gets the full list of names with the new index.
    connect(station_.get(), &Station::activeChanged, this, [this](std::size_t index) {
        RotatorSession& s = SessionAt(index);
        map_->SetActive(s);
        if (panel_) {
            panel_->SetSession(s);
            QStringList names;
            for (std::size_t i = 0; i < RotatorCount(); ++i) names << RotatorName(i);
            panel_->SetRotators(names, static_cast<int>(index));
        }
        if (RotatorsBar) UpdateRotatorsBar();
    });
    // Only the first rotator's port news changes the link mark; every rotator's news refreshes the
    // bar.
    connect(station_.get(), &Station::portNews, this, [this](std::size_t index) {
        if (index == 0) UpdateLinkIndicator();
        if (RotatorsBar) UpdateRotatorsBar();
    });
    // A spot builds the panel if it is missing (hidden in its dock), and the prefix table is given
    // to it before the spot is added.
    connect(station_.get(), &Station::spotReceived, this, [this](const DxSpot& spot) {
        if (OperatingPanel* panel = EnsurePanel()) {
            EnsureTable();
            panel->AddSpot(spot);
        }
    });
    connect(station_.get(), &Station::clusterStatusChanged, this, [this](const QString& text) {
        if (panel_) panel_->SetClusterStatus(text);
    });
    connect(station_.get(), &Station::clusterFailed, this, [this](const QString& text) {
        ShowNotice(text.toStdString() + ": " + kClusterSettingsPlace);  // its text names the cluster
    });
    // The new hash goes to the controller window only if that window has been built.
    connect(station_.get(), &Station::passwordRehashed, this, [](const QString& from, const QString& to) {
        if (Form4) Form4->PasswordRehashed(from.toStdString(), to.toStdString());
    });
}

void TForm1::ShowBeams()
{
    const ControllerSettings& s = Controller();
    // Beam sectors are drawn only on the station's world map and only when the settings ask for
    // them.
    map_->SetSectorsShown(s.beamSectors && map_->MapPath == WorldMapPath());
    // Widths are set for as many rotators as both the station and the width list cover; the rest
    // keep what they had.
    for (std::size_t i = 0; i < RotatorCount() && i < s.beamWidths.size(); ++i)
        map_->SetBeamWidth(SessionAt(i), s.beamWidths[i]);
}

void TForm1::FollowRotators()
{
    std::vector<RotatorSession*> now;
    for (std::size_t i = 0; i < RotatorCount(); ++i) now.push_back(&SessionAt(i));
    // Sessions that are no longer in the station are hidden from the map and stop reporting to
    // this window.
    for (RotatorSession* gone : followed_) {
        if (std::find(now.begin(), now.end(), gone) != now.end()) continue;
        map_->Hide(*gone);
        gone->Unsubscribe(this);
    }
    for (std::size_t i = 0; i < now.size(); ++i) {
        // The first rotator is drawn with the map's own colour, and the others with the colour the
        // station gives them.
        if (i == 0) map_->Show(*now[i]);
        else map_->Show(*now[i], station_->RotatorColour(i));
        now[i]->Subscribe(this);
    }
    followed_ = now;
    for (std::size_t i = 0; i < rotatorKeys_.size(); ++i) rotatorKeys_[i]->setEnabled(i < RotatorCount());
    ShowBeams();
    map_->SetActive(ActiveSession());
    if (panel_) {
        // If the panel's session is gone it switches to the active one, and then it gets the
        // current names.
        if (std::find(now.begin(), now.end(), &panel_->Session()) == now.end()) panel_->SetSession(ActiveSession());
        QStringList names;
        for (std::size_t i = 0; i < RotatorCount(); ++i) names << RotatorName(i);
        panel_->SetRotators(names, static_cast<int>(ActiveIndex()));
    }
    UpdateRotatorsBar();
}

void TForm1::ShowSettings(const ControllerSettings& s)
{
    if (tracking_) tracking_->SetSettings(s);
    if (panel_) {
        panel_->SetPresets(s.presets);
        LatLon station;
        // A missing or unreadable locator gives the panel no station position.
        panel_->SetStation(LocatorToLatLon(s.locator, station) ? std::optional(station) : std::nullopt);
    }
}

void TForm1::FollowFirstController(const ControllerSettings& before, const ControllerSettings& s)
{
    const bool wasBuiltin = before.kind == ControllerKind::Builtin;
    const bool builtin = s.kind == ControllerKind::Builtin;
    // The port opens only on a switch from another controller kind to the built-in protocol, and
    // only if a port has been chosen. Staying on the built-in protocol leaves the port as it is.
    if (builtin && !wasBuiltin && ComPort1->PortChosen()) {
        ShowStatus(StatusLabel::Label1, "");
        ComPort1->Open();
    }
}

void TForm1::ApplyController(const ControllerSettings& s)
{
    // This is a copy, not a reference: after Apply, Controller() returns the new settings, and the
    // comparisons below need the old ones.
    const ControllerSettings before = Controller();
    const std::vector<std::string> failures = station_->Apply(s);
    UpdateLinkIndicator();
    // A new locator moves the station, so the world map shown is redrawn around it.
    if (s.locator != before.locator && map_->MapPath == WorldMapPath()) RedrawWorldMap();
    // The map shipped with the program is only a stand-in: once the station
    // is placed, its own map takes over.
    if (s.locator != before.locator && !s.locator.empty() && map_->MapPath == DataFilePath("default_map.bmp")) N10Click();
    ShowSettings(s);
    // The table is read again only if it had been read before; otherwise EnsureTable reads the new
    // file when the table is first wanted.
    if (s.ctyFile != before.ctyFile && tableTried_) {
        tableTried_ = false;
        EnsureTable();
    }
    // Failures from the station are raised only after the map, the panel and the table have taken
    // the new settings.
    if (!failures.empty()) throw Error(ErrorKind::Network, JoinLines(failures));
    FollowFirstController(before, s);
}

// Raised as a controller error that holds every failure, one line each, after the station has
// tried every rotator.
void TForm1::StopAllClick()
{
    const std::vector<std::string> failures = station_->StopAll();
    if (!failures.empty()) throw Error(ErrorKind::Controller, JoinLines(failures));
}

// Clears the protection stop on every rotator's supervisor, not just the active one.
void TForm1::AcknowledgeClick()
{
    // The operator at the desktop has looked at the rotators a protection stopped.
    for (std::size_t i = 0; i < station_->RotatorCount(); ++i) station_->RotatorAt(i).Supervisor().Acknowledge();
}

// The generated map sits beside the settings file. Comparing map_->MapPath with this path is how
// the code tells that the station's own map is shown.
std::string TForm1::WorldMapPath() const
{
    return QFileInfo(QString::fromStdString(SettingsFile.Path())).dir().filePath(QStringLiteral("worldmap.bmp")).toStdString();
}

void TForm1::N9Click()
{
    // Built when first asked for, as a window of its own that ends with this one.
    if (!Form4) {
        // Built on first use only. The connections made here last as long as the window.
        Form4 = new TForm4(this);
        connect(Form4, &TForm4::applied, this, &TForm1::OnControllerApplied);
        connect(Form4, &TForm4::builtinPortChosen, this, [this](const QString& name) {
            // As choosing it in the connection window does.
            RunHandler(this, [&] {
                ComPort1->SetPort(name);
                ComPort1->Open();
                ShowStatus(StatusLabel::Label1, "");
            });
        });
    }
    // An empty name is passed when no port has been chosen, so the device field has nothing to
    // show for the built-in protocol.
    Form4->SetBuiltinPort(ComPort1->PortChosen() ? ComPort1->Port() : QString());
    Form4->SetSettings(Controller());
    Form4->SetWebStatus(Web().StatusText());
    Form4->show();
    Form4->raise();
    Form4->activateWindow();
}

void TForm1::OnControllerApplied(const ControllerSettings& settings)
{
    // What other windows set meanwhile (the panel, presets, tracking) is
    // not the controller window's to undo.
    ControllerSettings s = settings;
    // The panel, presets and tracking choices are taken from the current settings, not from the
    // controller window's copy.
    KeepOtherWindowsChoices(s, Controller());
    // Worked out before applying, because Controller() changes once the apply has run.
    const bool webChanged = !(s.web == Controller().web);
    // Errors go through RunHandler, so the web status below is still shown after a failed apply.
    RunHandler(this, [&] { ApplyController(s); });
    // The controller window closes on apply: where the page now runs (or
    // why not) stays readable in the line under the information panel.
    if (webChanged) {
        const QString status = Web().StatusText();
        if (Form4) Form4->SetWebStatus(status);
        ShowNotice(status.toStdString());
    }
}

void TForm1::N10Click()
{
    LatLon station;
    // Without a usable locator there is no station to centre on, and the operator is told where to
    // set one.
    if (Controller().locator.empty() || !LocatorToLatLon(Controller().locator, station))
        throw Error(ErrorKind::Settings, kNoLocatorText);
    const std::string path = WorldMapPath();
    // Drawn on the window's thread here, so the file exists before LoadMap reads it; the timer
    // then keeps it current through the writer.
    WriteWorldMapBmp(QString::fromStdString(path), station.lat, station.lon, QDateTime::currentDateTimeUtc());
    Image1->LoadMap(path);
    map_->MapPath = path;
    ShowBeams();
    ShowStatus(StatusLabel::Label1, "");
    worldMapTimer_->start();
}

void TForm1::RedrawWorldMap()
{
    LatLon station;
    // The timer stops itself once another map is shown or the locator can no longer be read.
    if (map_->MapPath != WorldMapPath() || !LocatorToLatLon(Controller().locator, station)) {
        worldMapTimer_->stop();
        return;
    }
    // Drawn off the window's thread; the picture is renewed once written.
    worldMapWriter_->Request(QString::fromStdString(WorldMapPath()), station.lat, station.lon,
                             QDateTime::currentDateTimeUtc());
}

void TForm1::BitBtn3Click()
{
    const std::int32_t azimuth = ParseInteger(Edit2->text().toStdString());
    // C++ % keeps the sign, hence the extra +360. For 270 the result is 450 % 360 = 90; for -190
    // it is -10 + 360 = 350.
    const std::int32_t longPath = ((azimuth + 180) % 360 + 360) % 360;
    ActiveSession().TurnToWhole(longPath, TurnHow::LongPath(true));
}

void TForm1::Image1MouseMove(int x, int y)
{
    MapGeometry g;
    UpdateCentre(g, Image1->width(), Image1->height());
    LatLon station;
    // At the exact centre pixel no bearing is defined, so the pointer text is cleared.
    if (x == TruncPixel(g.CentreX) && y == TruncPixel(g.CentreY)) {
        pointerText_.clear();
    } else if (LocatorToLatLon(Controller().locator, station)) {
        // With a locator, the readout comes from the azimuthal projection centred on the station;
        // without one, only a bearing from the map geometry is shown.
        const AzimuthalMap map = AzimuthalMap::ForControl(station, Image1->width(), Image1->height());
        pointerText_ = QString::fromStdString(PointerReadout(PointUnderPixel(map, x, y)));
    } else {
        g.TargetX = static_cast<float>(x);
        g.TargetY = static_cast<float>(y);
        pointerText_ = QStringLiteral("Азимут %1°").arg(AzimuthFromTarget(g));
    }
    RefreshInfoLine();
}

void TForm1::RestorePosition()
{
    // Top and left are read separately, and a missing value leaves that coordinate at the designed
    // position.
    SavedTop = SettingsFile.ReadString("Form", "Form1Top", "");
    if (!SavedTop.empty()) move(x(), ParseInteger(SavedTop));
    SavedLeft = SettingsFile.ReadString("Form", "Form1Left", "");
    if (!SavedLeft.empty()) move(ParseInteger(SavedLeft), y());
    // A position saved on a screen that is gone would keep the window out of
    // reach for good: some of the title bar must lie on a screen.
    const QRect titleBar(x(), y(), width(), 24);
    // The window's top 24 pixels stand for the title bar. If no screen's available area touches
    // them, the window goes back to the designed position.
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersects(titleBar)) return;
    move(kDesignedLeft, kDesignedTop);
}

std::string TForm1::ChosenMapPath()
{
    const std::string chosen = OpenPictureDialog1.FileName().toStdString();
    // A path the settings file cannot hold would be lost, or worse, split
    // into lines of its own, at the next save.
    IniEncodeValue(chosen);
    return chosen;
}

void TForm1::LoadStartupMap()
{
    map_->MapPath = SettingsFile.ReadString("Image", "Image1", "");
    // With no map saved, the open-picture dialog asks for one, with no parent window yet.
    if (map_->MapPath.empty()) {
        LoadChosenMap(nullptr);
        return;
    }
    // The station's own map can always be drawn again: missing (cleaned away
    // as a generated file), it is drawn now; older than a redraw period, it
    // is redrawn as soon as the window stands (the grey line has moved).
    LatLon station;
    // Only the station's world map is checked for age, and only with a readable locator.
    if (map_->MapPath == WorldMapPath() && LocatorToLatLon(Controller().locator, station)) {
        const QString path = QString::fromStdString(map_->MapPath);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QFileInfo file(path);
        if (!file.exists())
            WriteWorldMapBmp(path, station.lat, station.lon, now);
        else if (file.lastModified().msecsTo(QDateTime::currentDateTime()) > kWorldMapRedrawMs)
            QTimer::singleShot(0, this, &TForm1::RedrawWorldMap);
    }
    Image1->LoadMap(map_->MapPath);
    ShowBeams();
}

void TForm1::LoadChosenMap(QWidget* dialogParent)
{
    // The chosen path is loaded as the dialog left it.
    OpenPictureDialog1.Execute(dialogParent);
    const std::string chosen = ChosenMapPath();
    Image1->LoadMap(chosen);
    map_->MapPath = chosen;
    ShowBeams();
}

void TForm1::SaveSettings()
{
    // The address saved is the one last configured, while the port is the one the listener
    // actually bound.
    SettingsFile.WriteString("IP", "IdUDPServer1", UdpSettings.UdpAddress);
    // The port comes from the listener's live binding.
    SettingsFile.WriteString("Port", "IdUDPServer1", std::to_string(IdUDPServer1->BindingPort()));
    // A port nobody chose is no setting: the next start asks for one.
    SettingsFile.WriteString("ComPort", "ComPort1", ComPort1->PortChosen() ? ComPort1->Port().toStdString() : "");
    SettingsFile.WriteString("Image", "Image1", map_->MapPath);
    SettingsFile.WriteString("Form", "Form1Top", std::to_string(y()));
    SettingsFile.WriteString("Form", "Form1Left", std::to_string(x()));
}

void TForm1::N3Click()
{
    LoadChosenMap(this);
    ShowStatus(StatusLabel::Label1, "");
}

void TForm1::N5Click()
{
    try {
        SaveSettings();
    } catch (const std::exception& e) {
        // A failed save asks the operator. Declining keeps the program running; accepting quits
        // without saving.
        if (!ShowErrorBoxOfferingQuit(this, e.what())) return;
        // The flag keeps FormClose from trying to save a second time.
        quitWithoutSaving_ = true;
    }
    ComPort1->Close();
    close();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    FormClose(event);
}

void TForm1::FormClose(QCloseEvent* event)
{
    // Saving is tried on every close, including the window's own close button, unless the exit
    // menu has already given up on it.
    if (!quitWithoutSaving_) {
        try {
            SaveSettings();
        } catch (const std::exception& e) {
            // Saving keeps failing when the folder is read-only; the operator
            // must still be able to quit.
            if (!ShowErrorBoxOfferingQuit(this, e.what())) {
                // The close is refused and the window stays open.
                event->ignore();
                return;
            }
        }
    }
    ComPort1->Close();
    event->accept();
    // Closing the main window ends the program even while the other
    // windows are shown.
    if (Form2) Form2->hide();
    if (Form3) Form3->hide();
    if (Form4) Form4->hide();
    // Quits the event loop, so the program ends even while the other windows are shown.
    QCoreApplication::quit();
}

// STOP acts on the active rotator; Shift+Esc stops all of them.
void TForm1::BitBtn1Click()
{
    ActiveSession().Stop();
}

void TForm1::Image1MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y)
{
    map_->Click(ActiveSession(), x, y);
}

// ComPort1 belongs to the first rotator, so every report that arrives on it goes to rotator 0.
void TForm1::ComPort1RxFlag()
{
    station_->RotatorAt(0).ReceiveReport();
}

void TForm1::HeadingApplied(RotatorSession& session, const std::string& shown)
{
    // A rotator other than the first only updates its entry in the status bar.
    if (&session != &this->session()) {
        UpdateRotatorsBar();
        return;
    }
    // When drawing failed, the map's draw error takes the place of the heading text in Label1.
    ShowStatus(StatusLabel::Label1, map_->DrawError() ? *map_->DrawError() : shown);
    if (RotatorsBar) UpdateRotatorsBar();
}

void TForm1::ReportRefused(RotatorSession& session, const std::string& shown)
{
    // Refused reports from other rotators are not shown.
    if (&session != &this->session()) return;
    ShowStatus(StatusLabel::Label1, shown);
}

void TForm1::Fault(RotatorSession& session, const std::string& text)
{
    // Faults of other rotators become timed notices prefixed with the rotator's name.
    if (&session != &this->session()) {
        Notice(session, text);
        return;
    }
    ShowStatus(StatusLabel::Label1, text);
}

void TForm1::LinkChanged(RotatorSession& session, const std::string& text)
{
    if (RotatorsBar) UpdateRotatorsBar();
    // For other rotators, only a lost or silent link with a message becomes a notice.
    if (&session != &this->session()) {
        if ((session.Link() == LinkState::Lost || session.Link() == LinkState::Silent) && !text.empty())
            Notice(session, text);
        return;
    }
    const LinkState state = session.Link();
    // Label1 takes the text only when the link is lost or silent and the text is not empty; the
    // link mark is refreshed in every case.
    if ((state == LinkState::Lost || state == LinkState::Silent) && !text.empty())
        ShowStatus(StatusLabel::Label1, text);
    UpdateLinkIndicator();
}

void TForm1::UpdateLinkIndicator()
{
#ifdef Q_OS_WIN
    // Tells SerialErrorShortHint which platform's error numbers the open failure's message
    // carries.
    const ErrorNumbers numbers = ErrorNumbers::Windows;
#else
    const ErrorNumbers numbers = ErrorNumbers::Posix;
#endif
    // States are checked in order: lost, silent, reporting, then the port's own state. The first
    // match sets the mark's colour, its tooltip and the line problem; only lost, silent and a
    // failed open leave a problem.
    const LinkState state = session().Link();
    const bool serial = FirstUsesSerialPort();
    QColor colour = Qt::darkGreen;
    QString words, problem;
    if (state == LinkState::Lost) {
        colour = Qt::red;
        words = QStringLiteral("Связь с блоком управления потеряна");
        problem = serial ? QStringLiteral("Связь потеряна: адаптер отключён? Порт откроется сам, когда он вернётся")
                           : QStringLiteral("Связь с контроллером потеряна: программа подключится сама, когда он вернётся");
    } else if (state == LinkState::Silent) {
        colour = QColor(0xD0, 0x80, 0x00);
        words = QStringLiteral("Блок управления не отвечает");
        problem = QStringLiteral("Блок управления не отвечает: проверьте его питание и кабель");
    } else if (state == LinkState::Reporting) {
        words = QStringLiteral("Связь есть");
    } else if (serial && !ComPort1->Connected()) {
        // A port that failed to open shows its message in red and a short hint when one is known.
        // A port never opened is grey and points to the connection window.
        if (!lastOpenFailure_.isEmpty()) {
            colour = Qt::red;
            words = QStringLiteral("Нет связи: ") + lastOpenFailure_;
            const auto hint = SerialErrorShortHint(lastOpenFailure_.toStdString(), numbers);
            problem = hint ? QString::fromStdString(*hint) : QStringLiteral("Порт не открыт: ") + lastOpenFailure_;
        } else {
            colour = Qt::gray;
            words = QStringLiteral("Порт не выбран: «Настройки → Связь»");
        }
    } else if (serial) {
        words = QStringLiteral("Порт открыт, ждём азимут от блока управления");
    } else {
        colour = Qt::gray;
        words = QStringLiteral("Подключение к контроллеру…");
    }
    QPalette palette = Label7->palette();
    palette.setColor(QPalette::WindowText, colour);
    Label7->setPalette(palette);
    Label7->setToolTip(words);
    Label7->setAccessibleName(words);
    // A non-empty problem outranks the listener and pointer texts in RefreshInfoLine.
    linkProblem_ = problem;
    RefreshInfoLine();
}

void TForm1::Notice(RotatorSession& session, const std::string& text)
{
    // Rotators from index 1 get their name as a prefix. The first rotator, or a session not found,
    // gives the text alone.
    for (std::size_t i = 1; i < RotatorCount(); ++i)
        if (&SessionAt(i) == &session) {
            ShowNotice(RotatorName(i).toStdString() + ": " + text);
            return;
        }
    ShowNotice(text);
}

// The first rotator's new controller may change whether a serial port counts for the link mark.
void TForm1::BackendChanged(RotatorSession& session)
{
    if (&session == &this->session()) UpdateLinkIndicator();
    if (RotatorsBar) UpdateRotatorsBar();
}

QString TForm1::RotatorName(std::size_t index) const
{
    return station_->RotatorName(index);
}

void TForm1::SetActiveRotator(std::size_t index)
{
    station_->SetActive(index);
}

void TForm1::UpdateRotatorsBar()
{
    const std::size_t count = RotatorCount();
    // With fewer than two rotators, the bar is hidden and the window shrinks by the bar's height,
    // so the designed area keeps its size.
    if (count < 2) {
        if (RotatorsBar && RotatorsBar->isVisible()) {
            statusBar()->hide();
            resize(width(), height() - statusBar()->height());
        }
        return;
    }
    // Built once, when a second rotator first appears, and reused from then on.
    if (!RotatorsBar) {
        RotatorsBar = new QWidget(this);
        RotatorsBar->setObjectName(QStringLiteral("RotatorsBar"));
        auto* row = new QHBoxLayout(RotatorsBar);
        row->setContentsMargins(4, 0, 4, 0);
        statusBar()->setSizeGripEnabled(false);
        statusBar()->addWidget(RotatorsBar, 1);
    }
    if (!statusBar()->isVisible()) {
        statusBar()->show();
        // The window grows by the bar's height when the bar is shown again.
        resize(width(), height() + statusBar()->sizeHint().height());
    }
    auto* row = static_cast<QHBoxLayout*>(RotatorsBar->layout());
    // Labels are added or deleted from the end so that there is exactly one per rotator.
    while (RotatorLabels.size() < count) {
        auto* label = new QLabel(RotatorsBar);
        label->setObjectName(QStringLiteral("RotatorLabel%1").arg(RotatorLabels.size() + 1));
        label->setTextFormat(Qt::PlainText);
        row->addWidget(label);
        RotatorLabels.push_back(label);
    }
    while (RotatorLabels.size() > count) {
        delete RotatorLabels.back();
        RotatorLabels.pop_back();
    }
    for (std::size_t i = 0; i < count; ++i) {
        RotatorSession& s = SessionAt(i);
        const LinkState link = s.Link();
        // The mark tells the link: up, silent, lost, not yet connected.
        const QString mark = link == LinkState::Reporting ? QStringLiteral("●")
                             : link == LinkState::Silent  ? QStringLiteral("◐")
                             : link == LinkState::Lost    ? QStringLiteral("✕")
                                                          : QStringLiteral("○");
        // A dash is shown until the rotator has reported once. A label then reads, for example, "2
        // Name: ● 135°".
        const QString heading = s.EverReported() ? QStringLiteral("%1°").arg(std::lround(s.MapHeading().azimuth))
                                                 : QStringLiteral("—");
        QLabel* label = RotatorLabels[i];
        const QString text = QStringLiteral("%1 %2: %3 %4").arg(i + 1).arg(RotatorName(i), mark, heading);
        if (label->text() != text) label->setText(text);
        // Reports come many times a second: only what changed is set.
        const QColor colour = QColor(QRgb(station_->RotatorColour(i)));
        if (label->palette().color(QPalette::WindowText) != colour) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, colour);
            label->setPalette(palette);
        }
        // The active rotator's label is bold.
        if (label->font().bold() != (i == ActiveIndex())) {
            QFont font = label->font();
            font.setBold(i == ActiveIndex());
            label->setFont(font);
        }
        label->setToolTip(QStringLiteral("Alt+%1").arg(i + 1));
    }
}

// A newer notice replaces the one shown and restarts its interval.
void TForm1::ShowNotice(const std::string& text)
{
    noticeText_ = QString::fromStdString(text);
    noticeTimer_->start();
    RefreshInfoLine();
}

void TForm1::EndNotice()
{
    noticeText_.clear();
    RefreshInfoLine();
}

void TForm1::RefreshInfoLine()
{
    QString shown;
    QColor colour = palette().color(QPalette::WindowText);
    // One text is shown, by priority: a running notice (red), the link problem, the listener
    // problem, the pointer readout, and otherwise the listener description in grey.
    if (noticeTimer_->isActive() && !noticeText_.isEmpty()) {
        shown = noticeText_;
        colour = Qt::red;
    } else if (!linkProblem_.isEmpty()) {
        shown = linkProblem_;
        colour = Qt::darkRed;
    } else if (!listenerProblem_.isEmpty()) {
        shown = listenerProblem_;
        colour = Qt::darkRed;
    } else if (!pointerText_.isEmpty()) {
        shown = pointerText_;
    } else {
        shown = listenerText_;
        colour = Qt::darkGray;
    }
    QPalette palette = Label6->palette();
    palette.setColor(QPalette::WindowText, colour);
    Label6->setPalette(palette);
    Label6->setToolTip(shown);
    // Each label has its own cache of fitted sizes.
    FitFont(Label6, shown, fittedSizes_[Label6]);
    Label6->setText(shown);
}

void TForm1::ListenerChanged(const std::string& failedAddress, const std::string& failedPort)
{
    listenerProblem_.clear();
    if (!failedPort.empty()) {
        // An empty failed address is shown as 0.0.0.0.
        const std::string where = (failedAddress.empty() ? std::string("0.0.0.0") : failedAddress) + ":" + failedPort;
        listenerProblem_ = QString::fromStdString("Приём от Quelmar на " + where +
                                                  " не открыт: нужен адрес этого компьютера (127.0.0.1, если "
                                                  "Quelmar здесь) и свободный UDP-порт");
    }
    if (IdUDPServer1->Active()) {
        const std::string address = IdUDPServer1->BindingAddress();
        const bool everywhere = address.empty() || address == "0" || address == "0.0.0.0";
        listenerText_ = QString::fromStdString(
            "Приём от Quelmar: " + (everywhere ? std::string("все адреса") : address) + ", UDP-порт " +
            std::to_string(IdUDPServer1->BindingPort()));
    } else {
        listenerText_ = QStringLiteral("Приём от Quelmar выключен: «Настройки → Связь»");
    }
    RefreshInfoLine();
}

void TForm1::AttachSettingsWindow(TForm2& form)
{
    // The callbacks are set again on every opening of the connection window; each time they
    // replace the earlier ones.
    form.PortChosen = [this](const QString& name) {
        ComPort1->SetPort(name);
        // The port is the built-in protocol's: while another controller
        // drives the first rotator (on the same device, perhaps), the name
        // is kept for it and the port stays closed.
        if (!FirstUsesSerialPort()) {
            // The name is stored in any case. When another controller drives the first rotator,
            // the port stays closed and a notice names that controller's title, or its kind when
            // no backend matches.
            const RotatorBackend* backend = FindBackend(Controller().kind);
            ShowNotice("Порт " + name.toStdString() + " сохранён для встроенного протокола; ротатор 1 сейчас работает через «" +
                       std::string(backend ? backend->title : std::string_view(Controller().kind)) + "»");
            return;
        }
        // Opening clears Label1's request for a port.
        ComPort1->Open();
        ShowStatus(StatusLabel::Label1, "");
    };
    form.ListenerApplied = [this](const std::string& port, const std::string& address) {
        try {
            // If this throws, ListenerChanged below is skipped and the error is raised again to
            // the window's handler.
            ApplyListener(port, address, UdpSettings, *IdUDPServer1, *this);
        } catch (const Error& e) {
            // A port text that is no number is told by the box alone.
            if (e.Kind() == ErrorKind::Network) ListenerChanged(address, port);
            throw;
        }
        // On success the info line describes the new binding and drops any earlier listener
        // problem.
        ListenerChanged();
    };
}

void TForm1::N4Click()
{
    // Makes sure the secondary windows exist before the callbacks are attached to the connection
    // window.
    BuildSecondaryWindows();
    AttachSettingsWindow(*Form2);
    Form2->show();
    Form2->raise();
    Form2->activateWindow();
}

void TForm1::IdUDPServer1UDPRead(const QByteArray& payload)
{
    // A datagram that does not decode is dropped with no message.
    const auto update = DecodeLogbookDatagram(std::string_view(payload.constData(), payload.size()));
    if (!update) return;
    // The azimuth is set before the call, so START's state already follows it. Every field is
    // converted from CP1251 for display.
    if (update->azimuth) Edit2->setText(QString::fromStdString(Cp1251ToUtf8(*update->azimuth)));
    if (update->call) SetCallText(QString::fromStdString(Cp1251ToUtf8(*update->call)));
    // A call without an azimuth START could use: the panel shows the
    // bearing from the prefix table (the fields above stay as they are).
    if (update->call && (!update->azimuth || !StartAllowed(*update->azimuth)))
        if (OperatingPanel* panel = EnsurePanel()) panel->ShowCall(QString::fromStdString(Cp1251ToUtf8(*update->call)));
    // The DX's grid: one more line on the panel; Edit2 and START stay the logbook's azimuth's.
    if (update->grid && !update->grid->empty())
        if (OperatingPanel* panel = EnsurePanel())
            panel->ShowLogbookGrid(QString::fromStdString(Cp1251ToUtf8(update->call.value_or(std::string()))),
                                   QString::fromStdString(Cp1251ToUtf8(*update->grid)));
}

// The menu item's checked state is the wish to show or hide the panel.
void TForm1::N12Click()
{
    ShowPanel(N12->isChecked());
}

void TForm1::N13Click()
{
    TrackingWindow* window = Tracking();
    window->show();
    window->raise();
    window->activateWindow();
}

// Built once and kept for the life of this window.
TrackingWindow* TForm1::Tracking()
{
    if (tracking_) return tracking_;
    // A window of its own that ends with this one; tracking goes on while it
    // is closed.
    tracking_ = new TrackingWindow(*station_, this);
    tracking_->SetSettings(Controller());
    return tracking_;
}

OperatingPanel* TForm1::EnsurePanel()
{
    if (panel_) return panel_;
    // The panel lives in a dock that may be moved or floated, on the right or the bottom only.
    PanelDock = new QDockWidget(QStringLiteral("Пульт"), this);
    PanelDock->setObjectName(QStringLiteral("PanelDock"));
    PanelDock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                           QDockWidget::DockWidgetFloatable);
    PanelDock->setAllowedAreas(Qt::RightDockWidgetArea | Qt::BottomDockWidgetArea);
    panel_ = new OperatingPanel(ActiveSession(), PanelDock);
    PanelDock->setWidget(panel_);
    addDockWidget(Qt::RightDockWidgetArea, PanelDock);
    // Created hidden: building the panel for a spot or a key does not show it.
    PanelDock->hide();
    connect(panel_, &OperatingPanel::editPresetsRequested, this, Guarded(this, &TForm1::EditPresets));
    connect(panel_, &OperatingPanel::tableWanted, this, [this] { EnsureTable(); });
    WsjtxInput& wsjtx = station_->Sharing().Wsjtx();
    // The source lines are shown once now and again on every change of the WsjtxInput.
    const auto showWsjtx = [this] { panel_->SetSourceLines(QStringLiteral("WSJT-X"), station_->Sharing().Wsjtx().Lines()); };
    connect(&wsjtx, &WsjtxInput::linesChanged, panel_, showWsjtx);
    showWsjtx();
    connect(panel_, &OperatingPanel::sourceTurnRequested, this, [this] { station_->Sharing().Wsjtx().TurnToLatest(); });
    connect(panel_, &OperatingPanel::rotatorChosen, this,
            [this](int index) { SetActiveRotator(static_cast<std::size_t>(index)); });
    // The menu check and the panel keys follow the dock's visibility, however it changed.
    connect(PanelDock, &QDockWidget::visibilityChanged, this, [this](bool) {
        const bool shown = PanelDock->isVisible();
        N12->setChecked(shown);
        for (QAction* key : panelKeys_) key->setEnabled(shown);
    });
    // Closing the dock by its own button goes through ShowPanel(false), so the setting is stored.
    connect(PanelDock->toggleViewAction(), &QAction::triggered, this, [this](bool shown) {
        if (!shown) RunHandler(this, [&] { ShowPanel(false); });
    });
    ShowSettings(Controller());
    // Re-selects the current rotator through the station.
    SetActiveRotator(ActiveIndex());
    panel_->SetClusterStatus(station_->ClusterStatus());
    return panel_;
}

void TForm1::ShowPanel(bool shown)
{
    OperatingPanel* panel = EnsurePanel();
    // Nothing is resized when the panel is already in the state asked for.
    const bool was = PanelDock->isVisible();
    if (shown && !was) {
        // The window grows by the panel: the designed area keeps its size.
        const int width = panel->sizeHint().width();
        PanelDock->setMinimumWidth(width);
        // The window grows by the panel's width and becomes tall enough for it, so the designed
        // area keeps its size.
        resize(this->width() + width, std::max(height(), panel->sizeHint().height()));
        PanelDock->show();
        panel->setFocus();
    } else if (!shown && was) {
        PanelDock->hide();
        // The designed size comes back only when the dock was on the right and docked, not
        // floating.
        if (dockWidgetArea(PanelDock) == Qt::RightDockWidgetArea && !PanelDock->isFloating()) {
            layout()->activate();  // the hidden panel no longer counts
            resize(kClientWidth, kClientHeight);
        }
    }
    N12->setChecked(shown);
    for (QAction* key : panelKeys_) key->setEnabled(shown);
    // Stored only on a change, so the next start opens the panel as it was left.
    if (Controller().panelVisible != shown) {
        ControllerSettings s = Controller();
        s.panelVisible = shown;
        station_->Store(s);
    }
}

void TForm1::EditPresets()
{
    PresetsDialog dialog(Controller().presets, this);
    // A cancelled dialog leaves the presets unchanged.
    if (dialog.exec() != QDialog::Accepted) return;
    ControllerSettings s = Controller();
    s.presets = dialog.Presets();
    station_->Store(s);
    if (panel_) panel_->SetPresets(s.presets);
}

void TForm1::EnsureTable()
{
    // The table is read at most once, and only when a panel exists; ApplyController clears the
    // flag when the table file changes.
    if (tableTried_ || !panel_) return;
    tableTried_ = true;
    CtyFileRead read = ReadCtyFile(Controller().ctyFile);
    panel_->SetTable(read.table, QString::fromStdString(read.about));
}

// START turns the active rotator to the azimuth text in Edit2.
void TForm1::BitBtn2Click()
{
    ActiveSession().Start(Edit2->text().toStdString());
}

// Makes sure the secondary windows exist before showing the about window.
void TForm1::N7Click()
{
    BuildSecondaryWindows();
    Form3->show();
    Form3->raise();
    Form3->activateWindow();
}

void TForm1::N6Click()
{
    const QString path = QString::fromStdString(DataFilePath("read.pdf"));
    if (!QFileInfo::exists(path)) {
        ShowNotice("Руководство не найдено: " + path.toStdString());
        return;
    }
    // Without a program for PDF nothing opens: say where the guide is.
    const std::optional<bool> viewer = PdfViewerKnown();
    bool opened = false;
    // With a known viewer, xdg-open is started. When it is not known, the desktop's default
    // handler is asked. When no viewer is known, nothing is tried and the notice gives the path.
    if (viewer == true) opened = QProcess::startDetached(QStringLiteral("xdg-open"), {path});
    else if (!viewer) opened = QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    if (!opened) ShowNotice("Руководство: " + path.toStdString() + " (нужна программа просмотра PDF, например evince)");
}

void TForm1::ShowStatus(StatusLabel label, const std::string& text)
{
    // Any label other than Label1 or Label4 means Label5.
    QLabel* target = label == StatusLabel::Label1 ? Label1 : label == StatusLabel::Label4 ? Label4 : Label5;
    const QString shown = QString::fromStdString(text);
    FitFont(target, shown, fittedSizes_[target]);
    target->setText(shown);
}

void TForm1::SetCallText(const QString& text)
{
    // setText moves the cursor to the end, so the typing position is saved and put back after the
    // text is changed to capitals.
    const int cursor = Edit1->cursorPosition();
    Edit1->setText(text.toUpper());
    Edit1->setCursorPosition(cursor);
}

}  // namespace virelo
