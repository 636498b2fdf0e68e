/*
 * Builds the operating panel for one rotator session and sends the user's actions to it. A typed
 * azimuth and elevation, arrow-key steps, preset buttons, a call sign resolved through a country
 * table, and a double-clicked cluster spot all end in session_->TurnTo. The panel is subscribed to
 * exactly one session at a time and updates its readouts in Refresh on every heading, turn, link
 * or limits event. Actions run through Try, which puts a thrown message into the red message line.
 * Incoming spots are queued, and a single-shot timer moves them into the list in batches.
 */
#include "ui/OperatingPanel.h"

#include "core/azimuth_range.h"
#include "core/error.h"
#include "core/cty_names.h"
#include "core/dx_target.h"
#include "ui/Artwork.h"
#include "ui/Decimal.h"
#include "ui/Named.h"
#include "ui/SkyViews.h"
#include "ui/SpotTableModel.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QComboBox>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace virelo {

namespace {

// Used both as the call info text and as the error text when a turn to a call or a spot needs the
// station's own locator and none is set.
const char* const kNoLocator =
    "Азимут на корреспондента считается от QTH-локатора: укажите его в «Контроллер → "
    "Контроллер и общий доступ…», вкладка «Карта»";

// Rounds to whole degrees, with halves rounded away from zero by lround: 123.5 shows as "124°".
QString Degrees(double value)
{
    return QString::number(std::lround(value)) + QStringLiteral("°");
}

// With no azimuth the caption is just the key, such as "F1"; otherwise it is the key, the name and
// the rounded azimuth, so index 0 at 45.4 gives "F1  <name> 45°".
QString PresetText(int index, const Preset& p)
{
    const QString key = QStringLiteral("F%1").arg(index + 1);
    if (!p.azimuth) return key;
    return key + QStringLiteral("  ") + QString::fromStdString(p.name) + QStringLiteral(" ") + Degrees(*p.azimuth);
}

// Every LinkState value returns its own text; the empty return after the switch is reached only
// for a value outside the enumeration.
QString LinkText(const RotatorSession& s)
{
    switch (s.Link()) {
    case LinkState::Reporting: return QStringLiteral("Связь есть");
    case LinkState::Silent: return QStringLiteral("Блок управления молчит");
    case LinkState::Lost: return QStringLiteral("Связь потеряна");
    case LinkState::Closed: return QStringLiteral("Нет связи");
    }
    return {};
}

}  // namespace

// Lays the heading readouts above two tabs, pointing and cluster, and wires every control. Only
// then does it subscribe to the session and call Refresh, so the readouts show the session's state
// from the start.
OperatingPanel::OperatingPanel(RotatorSession& session, QWidget* parent) : QWidget(parent), session_(&session)
{
    setObjectName(QStringLiteral("OperatingPanel"));
    setFont(SansFont(12));
    // Arrows step the antenna while the focus is on the panel itself.
    setFocusPolicy(Qt::StrongFocus);

    RotatorChoice = Named(new QComboBox(this), "RotatorChoice");
    RotatorChoice->setToolTip(QStringLiteral("Ротатор, которым управляют пульт, карта и START (Alt+1…Alt+4)"));
    // RotatorChoice stays hidden until SetRotators is given more than one name.
    RotatorChoice->hide();
    HeadingReadout = Named(new QLabel(QStringLiteral("—"), this), "HeadingReadout");
    HeadingReadout->setFont(SansFont(44));
    HeadingReadout->setAlignment(Qt::AlignCenter);
    HeadingReadout->setToolTip(QStringLiteral("Азимут антенны"));
    TargetReadout = Named(new QLabel(this), "TargetReadout");
    TargetReadout->setFont(SansFont(20));
    TargetReadout->setAlignment(Qt::AlignCenter);
    TargetReadout->setStyleSheet(QStringLiteral("color: #0000c0"));
    LinkReadout = Named(new QLabel(this), "LinkReadout");
    OverlapReadout = Named(new QLabel(this), "OverlapReadout");
    Elevation = new ElevationGauge(this);
    ElevationReadout = Named(new QLabel(this), "ElevationReadout");
    ElevationReadout->setFont(SansFont(20));
    ElevationReadout->setToolTip(QStringLiteral("Угол места антенны и, при повороте, заданный"));
    MessageLine = Named(new QLabel(this), "MessageLine");
    MessageLine->setWordWrap(true);
    MessageLine->setTextFormat(Qt::PlainText);
    MessageLine->setStyleSheet(QStringLiteral("color: red"));

    AzimuthEdit = Named(new QLineEdit(this), "AzimuthEdit");
    AzimuthEdit->setPlaceholderText(QStringLiteral("Азимут, Enter — повернуть"));
    TurnButton = Named(new QPushButton(QStringLiteral("Повернуть"), this), "TurnButton");
    StopButton = Named(new QPushButton(QStringLiteral("СТОП (Esc)"), this), "StopButton");
    ParkButton = Named(new QPushButton(QStringLiteral("Парковка"), this), "ParkButton");
    auto* presets = new QGridLayout;
    for (int i = 0; i < kPresetCount; ++i) {
        // The captions start from a default Preset, which shows only the key. Buttons fill two
        // columns, row i / 2 and column i % 2, so F1 and F2 share the first row.
        PresetButtons[static_cast<std::size_t>(i)] = new QPushButton(PresetText(i, {}), this);
        PresetButtons[static_cast<std::size_t>(i)]->setObjectName(QStringLiteral("PresetButton%1").arg(i + 1));
        presets->addWidget(PresetButtons[static_cast<std::size_t>(i)], i / 2, i % 2);
        connect(PresetButtons[static_cast<std::size_t>(i)], &QPushButton::clicked, this, [this, i] { TurnToPreset(i); });
    }
    EditPresetsButton = Named(new QPushButton(QStringLiteral("Предустановки… (Ctrl+P)"), this), "EditPresetsButton");

    CallEdit = Named(new QLineEdit(this), "CallEdit");
    CallEdit->setPlaceholderText(QStringLiteral("Позывной, Enter — повернуть"));
    CallInfo = Named(new QLabel(this), "CallInfo");
    CallInfo->setWordWrap(true);
    CallInfo->setTextFormat(Qt::PlainText);
    ShortPathButton = Named(new QPushButton(QStringLiteral("Короткий путь"), this), "ShortPathButton");
    LongPathButton = Named(new QPushButton(QStringLiteral("Длинный путь"), this), "LongPathButton");
    SourcesInfo = Named(new QLabel(this), "SourcesInfo");
    SourcesInfo->setWordWrap(true);
    SourcesInfo->setTextFormat(Qt::PlainText);
    SourcesInfo->setStyleSheet(QStringLiteral("color: #006000"));
    // The sources line and its turn button stay hidden until ShowSources has lines to show.
    SourcesInfo->hide();
    SourceTurnButton = Named(new QPushButton(QStringLiteral("Повернуть на корреспондента WSJT-X"), this), "SourceTurnButton");
    SourceTurnButton->hide();
    TableInfo = Named(new QLabel(this), "TableInfo");
    TableInfo->setWordWrap(true);
    TableInfo->setFont(SansFont(10));

    auto* pointing = new QWidget(this);
    auto* v = new QVBoxLayout(pointing);
    ElevationEdit = Named(new QLineEdit(this), "ElevationEdit");
    ElevationEdit->setPlaceholderText(QStringLiteral("Угол места"));
    ElevationEdit->setMaximumWidth(110);
    auto* turnRow = new QHBoxLayout;
    turnRow->addWidget(AzimuthEdit, 1);
    turnRow->addWidget(ElevationEdit);
    turnRow->addWidget(TurnButton);
    v->addLayout(turnRow);
    // Tab goes from the azimuth to the elevation typed beside it.
    setTabOrder(AzimuthEdit, ElevationEdit);
    setTabOrder(ElevationEdit, TurnButton);
    auto* stopRow = new QHBoxLayout;
    stopRow->addWidget(StopButton);
    stopRow->addWidget(ParkButton);
    v->addLayout(stopRow);
    v->addLayout(presets);
    v->addWidget(EditPresetsButton);
    v->addSpacing(8);
    v->addWidget(CallEdit);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(ShortPathButton);
    pathRow->addWidget(LongPathButton);
    v->addLayout(pathRow);
    v->addWidget(CallInfo);
    v->addWidget(SourcesInfo);
    v->addWidget(SourceTurnButton);
    v->addWidget(TableInfo);
    v->addStretch(1);

    SpotTable = Named(new QTableView(this), "SpotTable");
    spotModel_ = new SpotTableModel(this);
    SpotTable->setModel(spotModel_);
    // The frame timer fires once per start. AddSpot starts it only when it is idle, and
    // ShowQueuedSpots starts it again while spots are still queued.
    spotFrame_.setSingleShot(true);
    spotFrame_.setInterval(kSpotFrameMs);
    connect(&spotFrame_, &QTimer::timeout, this, &OperatingPanel::ShowQueuedSpots);
    SpotTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    SpotTable->setSelectionMode(QAbstractItemView::SingleSelection);
    SpotTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SpotTable->verticalHeader()->hide();
    SpotTable->verticalHeader()->setDefaultSectionSize(20);
    SpotTable->setFont(SansFont(10));
    SpotTable->setMinimumWidth(380);
    SpotTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Column 3 takes the width that the content-sized columns leave, and with horizontal scrolling
    // off the table always fits its width.
    SpotTable->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    SpotTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ClusterStatus = Named(new QLabel(QStringLiteral("Кластер выключен"), this), "ClusterStatus");
    ClusterStatus->setWordWrap(true);
    auto* cluster = new QWidget(this);
    auto* c = new QVBoxLayout(cluster);
    c->addWidget(ClusterStatus);
    c->addWidget(SpotTable, 1);

    Tabs = Named(new QTabWidget(this), "Tabs");
    Tabs->addTab(pointing, QStringLiteral("Наведение"));
    Tabs->addTab(cluster, QStringLiteral("Кластер"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(RotatorChoice);
    layout->addWidget(HeadingReadout);
    layout->addWidget(TargetReadout);
    auto* elevationRow = new QHBoxLayout;
    elevationRow->addWidget(Elevation);
    elevationRow->addWidget(ElevationReadout, 1);
    layout->addLayout(elevationRow);
    layout->addWidget(LinkReadout);
    layout->addWidget(OverlapReadout);
    layout->addWidget(MessageLine);
    layout->addWidget(Tabs, 1);

    // Each action slot runs through Try, so a parse or session error ends up in MessageLine.
    connect(AzimuthEdit, &QLineEdit::returnPressed, this, [this] { Try([&] { TurnToTyped(); }); });
    connect(ElevationEdit, &QLineEdit::returnPressed, this, [this] { Try([&] { TurnToTyped(); }); });
    connect(TurnButton, &QPushButton::clicked, this, [this] { Try([&] { TurnToTyped(); }); });
    connect(StopButton, &QPushButton::clicked, this, [this] { Try([&] { StopTurn(); }); });
    connect(ParkButton, &QPushButton::clicked, this, [this] { Try([&] { Park(); }); });
    connect(EditPresetsButton, &QPushButton::clicked, this, &OperatingPanel::editPresetsRequested);
    connect(SourceTurnButton, &QPushButton::clicked, this, &OperatingPanel::sourceTurnRequested);
    // textEdited is emitted only for the user's edits, not for setText, so upper-casing here does
    // not call this slot again.
    connect(CallEdit, &QLineEdit::textEdited, this, [this] {
        CallEdit->setText(CallEdit->text().toUpper());
        LookUpCall();
    });
    connect(CallEdit, &QLineEdit::returnPressed, this, [this] {
        // Holding Ctrl while pressing Enter turns along the long path; the modifier state is read
        // when the signal arrives.
        const bool longPath = QGuiApplication::keyboardModifiers() & Qt::ControlModifier;
        Try([&] { TurnToCall(longPath); });
    });
    connect(ShortPathButton, &QPushButton::clicked, this, [this] { Try([&] { TurnToCall(false); }); });
    connect(LongPathButton, &QPushButton::clicked, this, [this] { Try([&] { TurnToCall(true); }); });
    connect(SpotTable, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { Try([&] { TurnToSpot(index.row()); }); });

    // activated is emitted only by the user's choice, and SetRotators blocks signals while it
    // refills the list, so refilling never emits rotatorChosen.
    connect(RotatorChoice, &QComboBox::activated, this, [this](int index) { emit rotatorChosen(index); });
    session_->Subscribe(this);
    Refresh();
}

// Moves the subscription from the old session to the new one. Passing the same session returns
// early, so the panel is never subscribed twice. session_ is never null, because it is always
// taken from a reference.
void OperatingPanel::SetSession(RotatorSession& session)
{
    if (session_ == &session) return;
    session_->Unsubscribe(this);
    session_ = &session;
    session_->Subscribe(this);
    Refresh();
}

// The blocker silences RotatorChoice until the function returns, so clear, addItems and
// setCurrentIndex emit nothing. active is taken as an index into names.
void OperatingPanel::SetRotators(const QStringList& names, int active)
{
    const QSignalBlocker quiet(RotatorChoice);
    RotatorChoice->clear();
    RotatorChoice->addItems(names);
    RotatorChoice->setCurrentIndex(active);
    RotatorChoice->setVisible(names.size() > 1);
}

// Unsubscribes so that the session keeps no pointer to a destroyed panel.
OperatingPanel::~OperatingPanel()
{
    session_->Unsubscribe(this);
}

// Only std::exception is caught here; anything else thrown leaves the slot.
template <class Action>
void OperatingPanel::Try(Action&& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        ShowMessage(QString::fromStdString(e.what()));
    }
}

void OperatingPanel::ShowMessage(const QString& text)
{
    MessageLine->setText(text);
}

// Only presets with an azimuth get an enabled button.
void OperatingPanel::SetPresets(const std::array<Preset, kPresetCount>& presets)
{
    presets_ = presets;
    for (int i = 0; i < kPresetCount; ++i) {
        QPushButton* b = PresetButtons[static_cast<std::size_t>(i)];
        b->setText(PresetText(i, presets[static_cast<std::size_t>(i)]));
        b->setEnabled(presets[static_cast<std::size_t>(i)].azimuth.has_value());
    }
}

// A new locator changes every distance and bearing, so the spot list, the call info and the table
// model are all recomputed.
void OperatingPanel::SetStation(std::optional<LatLon> station)
{
    station_ = station;
    spots_.SetStation(station);
    LookUpCall();
    spotModel_->Rework(spots_.Spots());
}

// The about text doubles as CallInfo's text while no table is loaded; the spot list and call info
// are redone with the new table.
void OperatingPanel::SetTable(std::shared_ptr<const CtyTable> table, const QString& about)
{
    table_ = std::move(table);
    spots_.SetTable(table_);
    TableInfo->setText(about);
    LookUpCall();
    spotModel_->Rework(spots_.Spots());
}

void OperatingPanel::ShowCall(const QString& call)
{
    CallEdit->setText(call.trimmed().toUpper());
    LookUpCall();
}

// The azimuth is always required. The elevation is parsed only when the rotator has that axis and
// the field is not empty, and it is checked against the rotator's limits. MessageLine is cleared
// only after both parses succeed, so a failed parse leaves its error on show.
void OperatingPanel::TurnToTyped()
{
    std::string problem;
    const auto azimuth = ParseMapAzimuth(AzimuthEdit->text().toStdString(), &problem);
    if (!azimuth) throw Error(ErrorKind::Conversion, "Азимут: " + problem);
    // An elevation where the controller has the axis; left empty, it stays.
    std::optional<double> elevation;
    const RotatorLimits limits = session_->Limits();
    if (limits.HasElevation() && !ElevationEdit->text().trimmed().isEmpty()) {
        elevation = ParseDegrees(ElevationEdit->text().toStdString(), limits.minElevation, limits.maxElevation, &problem);
        if (!elevation) throw Error(ErrorKind::Conversion, "Угол места: " + problem);
    }
    ShowMessage({});
    session_->TurnTo(*azimuth, TurnHow::Elevation(elevation));
}

// Steps from the target while a turn is in progress, and otherwise from the current map heading.
// The +360 before fmod wraps the result into 0..360: 358 + 5 gives fmod(723, 360) = 3, and 2 - 5
// gives 357.
void OperatingPanel::Step(double degrees)
{
    if (!session_->Moving() && !session_->HeadingKnown())
        throw Error(ErrorKind::Controller, "Азимут антенны ещё неизвестен: шаг не от чего отсчитать");
    const double from = session_->Turning() ? session_->Target().azimuth : session_->MapHeading().azimuth;
    ShowMessage({});
    session_->TurnTo(std::fmod(from + degrees + 360.0, 360.0));
}

// at() throws std::out_of_range for an index outside 0..kPresetCount-1.
void OperatingPanel::TurnToPreset(int index)
{
    const Preset& p = presets_.at(static_cast<std::size_t>(index));
    if (!p.azimuth)
        throw Error(ErrorKind::Settings, "Предустановка F" + std::to_string(index + 1) + " не задана");
    ShowMessage({});
    session_->TurnTo(*p.azimuth);
}

// The message line is cleared first, so an unavailable park leaves only its own text on show.
void OperatingPanel::Park()
{
    ShowMessage({});
    if (session_->Park() == RotatorSession::ParkResult::NotAvailable) ShowMessage(QString::fromUtf8(kParkUnavailableText));
}

void OperatingPanel::StopTurn()
{
    session_->Stop();
}

// Disables both path buttons first, so every early return leaves them disabled. The second table
// check sees a table that a directly connected receiver of tableWanted loaded during the emit.
// Only a full match shows the entity, its prefix, both bearings and the rounded distances, and
// enables the buttons.
void OperatingPanel::LookUpCall()
{
    const std::string call = CallEdit->text().trimmed().toStdString();
    ShortPathButton->setEnabled(false);
    LongPathButton->setEnabled(false);
    if (call.empty()) {
        CallInfo->clear();
        return;
    }
    if (!table_) {
        emit tableWanted();
        if (!table_) {
            CallInfo->setText(TableInfo->text());
            return;
        }
    }
    if (!station_) {
        CallInfo->setText(QString::fromUtf8(kNoLocator));
        return;
    }
    const CallPath path = PathToCall(*table_, call, *station_);
    if (!path.match) {
        CallInfo->setText(QString::fromStdString(path.reason));
        return;
    }
    CallInfo->setText(QStringLiteral("%1 (%2)\nКороткий путь %3, %4 км\nДлинный путь %5, %6 км")
                          .arg(QString::fromStdString(EntityDisplayName(path.match->entity)),
                               QString::fromStdString(path.match->entity.primaryPrefix),
                               Degrees(path.path.shortBearing), QString::number(std::lround(path.path.shortKm)),
                               Degrees(path.path.longBearing), QString::number(std::lround(path.path.longKm))));
    ShortPathButton->setEnabled(true);
    LongPathButton->setEnabled(true);
}

// Runs the same checks as LookUpCall in the same order, but throws each problem for Try to show
// instead of writing it to CallInfo.
void OperatingPanel::TurnToCall(bool longPath)
{
    const std::string call = CallEdit->text().trimmed().toStdString();
    if (call.empty()) throw Error(ErrorKind::Settings, "Введите позывной");
    if (!table_) emit tableWanted();
    if (!table_) throw Error(ErrorKind::File, TableInfo->text().toStdString());
    if (!station_) throw Error(ErrorKind::Settings, kNoLocator);
    const CallPath path = PathToCall(*table_, call, *station_);
    if (!path.match) throw Error(ErrorKind::Settings, path.reason);
    ShowMessage({});
    session_->TurnTo(longPath ? path.path.longBearing : path.path.shortBearing, TurnHow::LongPath(longPath));
}

// The queue holds at most the list's capacity and drops its oldest spot beyond that. The timer is
// started only when idle, because starting a running timer would restart its interval and a steady
// stream could delay the batch indefinitely.
void OperatingPanel::AddSpot(const DxSpot& spot)
{
    queuedSpots_.push_back(spot);
    if (queuedSpots_.size() > spots_.Capacity()) queuedSpots_.pop_front();
    if (!spotFrame_.isActive()) spotFrame_.start();
}

// The selected row is remembered by serial, with 0 meaning none, because rows move as spots are
// added. At most kSpotsPerFrame spots are added per call. When an added spot is a respot of the
// followed one, the selection follows its new serial, so several respots in one batch are followed
// along the chain. A row is reselected only when the serial changed and the model still lists it.
void OperatingPanel::ShowQueuedSpots()
{
    const QModelIndexList chosenRows = SpotTable->selectionModel()->selectedRows();
    const std::uint64_t chosen = chosenRows.size() == 1 ? spotModel_->SerialAt(chosenRows[0].row()) : 0;
    // A respot of the chosen station takes its place as the chosen line.
    std::uint64_t follow = chosen;
    for (std::size_t n = 0; n < kSpotsPerFrame && !queuedSpots_.empty(); ++n) {
        const ListedSpot& added = spots_.Add(std::move(queuedSpots_.front()));
        queuedSpots_.pop_front();
        if (follow != 0 && added.respotOf == follow) follow = added.serial;
    }
    spotModel_->Follow(spots_.Spots());
    if (follow != chosen) {
        const int row = spotModel_->RowOf(follow);
        if (row >= 0) SpotTable->selectRow(row);
    }
    if (!queuedSpots_.empty()) spotFrame_.start();
}

// The row is used as an index into spots_.Spots(), and rows outside the list are ignored. A spot
// without a path reports the missing locator first, then its own entity problem, and otherwise a
// generic unknown-direction text.
void OperatingPanel::TurnToSpot(int row)
{
    const auto& spots = spots_.Spots();
    if (row < 0 || row >= static_cast<int>(spots.size())) return;
    const ListedSpot& s = spots[static_cast<std::size_t>(row)];
    if (!s.path) {
        if (!station_) throw Error(ErrorKind::Settings, kNoLocator);
        throw Error(ErrorKind::Settings, s.entityProblem.empty() ? "Направление на " + s.spot.dxCall + " неизвестно"
                                                                 : s.entityProblem);
    }
    ShowMessage({});
    session_->TurnTo(s.path->shortBearing);
}

void OperatingPanel::SetClusterStatus(const QString& text)
{
    ClusterStatus->setText(text);
}

// A source keeps the position of its first appearance in sources_ when its lines are replaced, and
// that order sets the display order.
void OperatingPanel::SetSourceLines(const QString& source, const QStringList& lines)
{
    auto it = std::find_if(sources_.begin(), sources_.end(), [&](const auto& s) { return s.first == source; });
    if (it == sources_.end()) it = sources_.insert(sources_.end(), {source, {}});
    it->second = lines;
    ShowSources();
}

// The turn button is shown only when the WSJT-X source has at least one line, whatever the other
// sources hold.
void OperatingPanel::ShowSources()
{
    QStringList shown;
    bool wsjtx = false;
    for (const auto& [source, lines] : sources_) {
        shown += lines;
        wsjtx = wsjtx || (source == QStringLiteral("WSJT-X") && !lines.isEmpty());
    }
    SourcesInfo->setText(shown.join(QLatin1Char('\n')));
    SourcesInfo->setVisible(!shown.isEmpty());
    SourceTurnButton->setVisible(wsjtx);
}

// Builds a single line for the "Журнал" source. A table is requested only when the grid gives no
// centre, because then the path has to come from the call's prefix. A path found without the grid
// is marked "(по префиксу)".
void OperatingPanel::ShowLogbookGrid(const QString& call, const QString& grid)
{
    const std::string c = call.trimmed().toUpper().toStdString();
    const std::string g = grid.trimmed().toStdString();
    QString line = QStringLiteral("Журнал: ") + QString::fromStdString(c) + QStringLiteral(" ") +
                   QString::fromStdString(g);
    if (!station_) {
        line += QStringLiteral(" — не задан QTH-локатор станции");
    } else {
        if (!DxGridCentre(g) && !table_) emit tableWanted();
        const TargetPath p = PathToTarget(table_.get(), c, g, *station_);
        if (p.path)
            line += QStringLiteral(" → %1, %2 км").arg(Degrees(p.path->shortBearing)).arg(std::lround(p.path->shortKm)) +
                    (p.byGrid ? QString() : QStringLiteral(" (по префиксу)"));
        else
            line += QStringLiteral(" — ") + QString::fromStdString(p.reason);
    }
    SetSourceLines(QStringLiteral("Журнал"), {line});
}

// Left and Right step 5°, or 1° with Shift held. Enter turns to the current spot only while the
// spot table has focus. A letter or digit typed without Ctrl or Alt moves focus to CallEdit and
// replaces its text with that character. Every other key goes to QWidget's handler.
void OperatingPanel::keyPressEvent(QKeyEvent* event)
{
    const bool fine = event->modifiers() & Qt::ShiftModifier;
    const double step = fine ? 1 : 5;
    switch (event->key()) {
    case Qt::Key_Left:
        Try([&] { Step(-step); });
        return;
    case Qt::Key_Right:
        Try([&] { Step(step); });
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (SpotTable->hasFocus() && SpotTable->currentIndex().isValid()) {
            Try([&] { TurnToSpot(SpotTable->currentIndex().row()); });
            return;
        }
        break;
    default:
        // Typing on the panel itself starts a call sign.
        if (!event->text().isEmpty() && event->text().at(0).isLetterOrNumber() &&
            !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            CallEdit->setFocus();
            CallEdit->setText(event->text().toUpper());
            LookUpCall();
            return;
        }
        break;
    }
    QWidget::keyPressEvent(event);
}

// The heading is shown once it is known or has ever been reported, and it turns gray when only the
// last reported value remains. The elevation gauge, readout and edit are shown only for rotators
// whose limits include elevation.
void OperatingPanel::Refresh()
{
    if (session_->HeadingKnown() || session_->EverReported()) {
        HeadingReadout->setText(Degrees(session_->MapHeading().azimuth));
        // A heading from a link that is down is only the last one known.
        HeadingReadout->setStyleSheet(session_->HeadingKnown() ? QString() : QStringLiteral("color: gray"));
    } else {
        HeadingReadout->setText(QStringLiteral("—"));
    }
    TargetReadout->setText(session_->Turning() ? QStringLiteral("→ ") + Degrees(session_->Target().azimuth)
                                                   : QString());
    LinkReadout->setText(LinkText(*session_));
    const RotatorLimits limits = session_->Limits();
    const bool azEl = limits.HasElevation();
    Elevation->setVisible(azEl);
    ElevationReadout->setVisible(azEl);
    ElevationEdit->setVisible(azEl);
    if (azEl) {
        Elevation->SetRange(limits.minElevation, limits.maxElevation);
        const bool known = session_->HeadingKnown() || session_->EverReported();
        // The gauge shows the mechanism (over the top on a 0..180 rotator),
        // the digits where the antenna points.
        Elevation->SetElevation(known ? std::optional(session_->ControllerHeading().elevation) : std::nullopt);
        // The gauge's target comes from the controller's side and is shown only while the session
        // reports movement.
        Elevation->SetTarget(session_->Moving() ? std::optional(session_->ControllerTargetElevation()) : std::nullopt);
        QString text = QStringLiteral("УМ ") +
                       (known ? Decimal(session_->MapHeading().elevation, 1) + QStringLiteral("°")
                              : QStringLiteral("—"));
        if (session_->Turning())
            text += QStringLiteral("  → ") + Decimal(session_->Target().elevation, 1) + QStringLiteral("°");
        // A controller elevation above 90 means the mechanism has gone past vertical, which the
        // readout marks after the map elevation.
        if (known && session_->ControllerHeading().elevation > 90) text += QStringLiteral("  (через зенит)");
        ElevationReadout->setText(text);
        ElevationReadout->setStyleSheet(session_->HeadingKnown() ? QString() : QStringLiteral("color: gray"));
    }
    // The overlap side is worked out from the controller's azimuth against the limits, and only
    // while the heading is known.
    OverlapReadout->setText(session_->HeadingKnown()
                                ? QString::fromStdString(OverlapSide(session_->ControllerHeading().azimuth, limits))
                                : QString());
}

// Every session event is handled the same way, by redrawing the readouts from the session's
// current state.
void OperatingPanel::HeadingApplied(RotatorSession&, const std::string&)
{
    Refresh();
}

void OperatingPanel::TurnStarted(RotatorSession&)
{
    Refresh();
    // The stop warning is shown only when the backend's capabilities lack wholeDegrees.
    const auto warning = StopWarning(session_->ControllerTarget(), session_->Limits());
    if (warning && !session_->Backend().Capabilities().wholeDegrees) ShowMessage(QString::fromStdString(*warning));
}

void OperatingPanel::TurnEnded(RotatorSession&, TurnEnd)
{
    Refresh();
}

void OperatingPanel::LinkChanged(RotatorSession&, const std::string&)
{
    Refresh();
}

void OperatingPanel::LimitsChanged(RotatorSession&)
{
    Refresh();
}

}  // namespace virelo
