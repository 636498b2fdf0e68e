/*
 * Lets the operator choose the Moon, the Sun or a satellite from an orbital element file and edit
 * the tracking settings. It shows coming passes, the sky path, the object and the antenna, and
 * starts or stops the station's tracking on its first session. Target() caches one tracking target
 * per choice. RefreshPasses lists the Moon's or Sun's rises itself, but hands a satellite's pass
 * search to the PassWorker, whose answer comes back in PassesFound and is shown only while its key
 * still matches shownPasses_. While the window is shown, a timer drives Tick, which ticks the
 * station's tracking, searches passes again once passesUntil_ is reached and otherwise refreshes
 * the readouts. Tracking belongs to the station, so hiding the window only stops the timer.
 */
#include "ui/TrackingWindow.h"
#include "ui/Decimal.h"

#include "core/cp1251.h"
#include "core/element_formats.h"
#include "core/passes.h"
#include "platform/Ephemeris.h"
#include "platform/PassWorker.h"
#include "platform/RegularFile.h"
#include "station/Station.h"
#include "ui/Artwork.h"
#include "ui/Handlers.h"
#include "ui/Named.h"
#include "ui/SkyViews.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace virelo {

namespace {

using namespace std::chrono_literals;

// A TLE file larger than this is no element file: the whole public
// catalogue, some 30,000 objects with names, is about 5 MB.
constexpr qint64 kMaxTleFile = static_cast<qint64>(kMaxElementFileBytes);
// The period of Tick while the window is visible.
constexpr int kTickMs = 200;
// Rises and sets of the Moon and the Sun listed ahead.
constexpr int kBodyRises = 3;
// How far ahead each rise of the Moon or the Sun is searched; each search starts a minute after
// the previous set.
constexpr auto kBodySearch = 36h;

QString UtcText(TrackTime t)
{
    // Converted through milliseconds since the epoch, so the text is in UTC and drops any part of
    // a second.
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("dd.MM hh:mm:ss"));
}

QString Angle(double degrees) { return Decimal(degrees, 1) + QStringLiteral("°"); }

// Up to ten significant digits, so a value like 0.2 stays short instead of padded to a fixed count
// of decimals.
QString FieldNumber(double value) { return WithDecimalComma(QString::number(value, 'g', 10)); }

QString SetName(const Tle& tle) { return QString::fromStdString(TleSetName(tle)); }

const QString kCountingPasses = QStringLiteral("считаю пролёты…");

QString WayText(const PassPlan& plan)
{
    // The suffix for the phase line: a normal pass adds nothing, and a pass crossing the stop
    // names the crossing time only when the plan has one.
    switch (plan.way) {
    case PassWay::Normal: return {};
    case PassWay::Overlap: return QStringLiteral(" (через зону перекрытия)");
    case PassWay::Flipped: return QStringLiteral(" (через зенит, угол места за 90°)");
    case PassWay::CrossesStop:
        return plan.crossingAt ? QStringLiteral(" (пересекает упор в %1 UTC)").arg(UtcText(*plan.crossingAt))
                               : QStringLiteral(" (пересекает упор)");
    }
    // Reached only for a way value outside the enumerators listed.
    return {};
}

}  // namespace

// The window follows session 0 of the station and shares the station's tracking object; clock_
// starts as the system clock, and SetClock can replace it.
TrackingWindow::TrackingWindow(Station& station, QWidget* parent)
    : QWidget(parent, Qt::Window),
      owner_(station),
      session_(station.SessionAt(0)),
      tracking_(station.Tracking()),
      clock_([] { return std::chrono::system_clock::now(); }),
      passWorker_(new PassWorker(this))
{
    setObjectName(QStringLiteral("TrackingWindow"));
    setWindowTitle(QStringLiteral("Слежение"));
    setFont(SansFont(12));

    ObjectChoice = Named(new QComboBox(this), "ObjectChoice");
    ObjectChoice->addItems({QStringLiteral("Луна"), QStringLiteral("Солнце"), QStringLiteral("Спутник")});
    TleFileEdit = Named(new QLineEdit(this), "TleFileEdit");
    TleFileEdit->setReadOnly(true);
    TleFileEdit->setPlaceholderText(QStringLiteral("файл TLE не выбран"));
    TleOpenButton = Named(new QPushButton(QStringLiteral("Открыть…"), this), "TleOpenButton");
    SatelliteChoice = Named(new QComboBox(this), "SatelliteChoice");
    SatelliteChoice->setMaxVisibleItems(20);
    // As wide as a name in a TLE (24 characters), whatever the file holds.
    SatelliteChoice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    SatelliteChoice->setMinimumContentsLength(24);
    TleStatus = Named(new QLabel(this), "TleStatus");
    TleStatus->setWordWrap(true);
    TleStatus->setTextFormat(Qt::PlainText);
    StationInfo = Named(new QLabel(this), "StationInfo");
    StationInfo->setWordWrap(true);
    HeightEdit = Named(new QLineEdit(this), "HeightEdit");
    PeriodEdit = Named(new QLineEdit(this), "PeriodEdit");
    ThresholdEdit = Named(new QLineEdit(this), "ThresholdEdit");
    MinElevationEdit = Named(new QLineEdit(this), "MinElevationEdit");
    AzimuthRateEdit = Named(new QLineEdit(this), "AzimuthRateEdit");
    ElevationRateEdit = Named(new QLineEdit(this), "ElevationRateEdit");
    ParkAfterLos = Named(new QCheckBox(QStringLiteral("Парковать антенну после захода"), this), "ParkAfterLos");
    RefractionCheck = Named(new QCheckBox(QStringLiteral("Учитывать рефракцию (оптическую)"), this), "RefractionCheck");
    RefractionCheck->setToolTip(QStringLiteral(
        "Направлять антенну туда, где объект виден с учётом рефракции в атмосфере (у горизонта — до 0,5° выше); "
        "без отметки — по геометрии"));
    ObjectReadout = Named(new QLabel(this), "ObjectReadout");
    ObjectReadout->setFont(SansFont(16));
    ObjectReadout->setWordWrap(true);
    ObjectReadout->setTextFormat(Qt::PlainText);
    AntennaReadout = Named(new QLabel(this), "AntennaReadout");
    AntennaReadout->setFont(SansFont(16));
    PassTable = Named(new QTableWidget(0, 4, this), "PassTable");
    PassTable->setHorizontalHeaderLabels({QStringLiteral("Восход (UTC)"), QStringLiteral("Макс. угол места"),
                                          QStringLiteral("Заход (UTC)"), QStringLiteral("Азимут восхода")});
    PassTable->verticalHeader()->hide();
    PassTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    PassTable->setSelectionMode(QAbstractItemView::NoSelection);
    PassTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    PassTable->horizontalHeader()->setStretchLastSection(true);
    PassTable->setMinimumHeight(140);
    PhaseLine = Named(new QLabel(this), "PhaseLine");
    PhaseLine->setWordWrap(true);
    PhaseLine->setTextFormat(Qt::PlainText);
    // Texts that quote a file (a refusal, a satellite's name) wrap within
    // the window and never widen it.
    for (QLabel* label : {TleStatus, ObjectReadout, PhaseLine})
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    StartButton = Named(new QPushButton(QStringLiteral("Начать слежение"), this), "StartButton");
    StopButton = Named(new QPushButton(QStringLiteral("Остановить"), this), "StopButton");
    // Stop is enabled only while tracking runs. The check below sets both buttons when the station
    // is already tracking as the window is built.
    StopButton->setEnabled(false);
    Sky = new SkyPlot(this);

    auto* objectBox = new QGroupBox(QStringLiteral("Объект"), this);
    auto* objectGrid = new QGridLayout(objectBox);
    objectGrid->addWidget(ObjectChoice, 0, 0, 1, 2);
    objectGrid->addWidget(TleFileEdit, 1, 0);
    objectGrid->addWidget(TleOpenButton, 1, 1);
    objectGrid->addWidget(SatelliteChoice, 2, 0, 1, 2);
    objectGrid->addWidget(TleStatus, 3, 0, 1, 2);

    auto* settingsBox = new QGroupBox(QStringLiteral("Станция и слежение"), this);
    auto* form = new QFormLayout(settingsBox);
    form->addRow(StationInfo);
    form->addRow(QStringLiteral("Высота антенны, м"), HeightEdit);
    form->addRow(QStringLiteral("Период команд, с"), PeriodEdit);
    form->addRow(QStringLiteral("Порог, °"), ThresholdEdit);
    form->addRow(QStringLiteral("Наименьший угол места, °"), MinElevationEdit);
    form->addRow(QStringLiteral("Скорость по азимуту, °/с"), AzimuthRateEdit);
    form->addRow(QStringLiteral("Скорость по углу места, °/с"), ElevationRateEdit);
    form->addRow(ParkAfterLos);
    form->addRow(RefractionCheck);

    auto* left = new QVBoxLayout;
    left->addWidget(objectBox);
    left->addWidget(settingsBox);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(ObjectReadout);
    right->addWidget(AntennaReadout);
    right->addWidget(Sky, 1);
    right->addWidget(PassTable);
    right->addWidget(PhaseLine);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(StartButton);
    buttons->addWidget(StopButton);
    right->addLayout(buttons);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left);
    layout->addLayout(right, 1);
    // Wide enough for the whole pass table beside the settings.
    resize(900, 600);

    timer_ = new QTimer(this);
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, &TrackingWindow::Tick);
    // Choosing another object or satellite, or changing refraction, minimum elevation or height,
    // changes the target or the pass search, so passes are worked out again.
    connect(ObjectChoice, &QComboBox::currentIndexChanged, this, &TrackingWindow::ObjectChanged);
    connect(RefractionCheck, &QCheckBox::toggled, this, &TrackingWindow::RefreshPasses);
    connect(SatelliteChoice, &QComboBox::currentIndexChanged, this, &TrackingWindow::SatelliteChanged);
    connect(TleOpenButton, &QPushButton::clicked, this, &TrackingWindow::ChooseTleFile);
    connect(StartButton, &QPushButton::clicked, this, &TrackingWindow::StartTracking);
    connect(StopButton, &QPushButton::clicked, this, &TrackingWindow::StopTracking);
    connect(MinElevationEdit, &QLineEdit::editingFinished, this, &TrackingWindow::RefreshPasses);
    connect(HeightEdit, &QLineEdit::editingFinished, this, &TrackingWindow::RefreshPasses);
    // Passes searched on the worker come back through found.
    connect(passWorker_, &PassWorker::found, this, &TrackingWindow::PassesFound);
    // ended and ticked come from the station's tracking, also when tracking was started without
    // this window.
    connect(&tracking_, &StationTracking::ended, this, &TrackingWindow::TrackingEnded);
    connect(&tracking_, &StationTracking::ticked, this, &TrackingWindow::ShowPhase);
    if (tracking_.Active()) {
        StartButton->setEnabled(false);
        StopButton->setEnabled(true);
    }

    // Brings HeadingApplied and LimitsChanged; the destructor unsubscribes before the window goes.
    session_.Subscribe(this);
}

TrackingWindow::~TrackingWindow() { session_.Unsubscribe(this); }

bool TrackingWindow::Tracking() const { return tracking_.Active(); }

const SessionTracker* TrackingWindow::Tracker() const { return tracking_.Tracker(); }

void TrackingWindow::SetClock(Clock clock)
{
    // Both the window and the tracking use the new clock, and passes are worked out again at once
    // for its time.
    clock_ = clock;
    tracking_.SetClock(std::move(clock));
    passesUntil_ = {};
    RefreshPasses();
}

void TrackingWindow::SetSettings(const ControllerSettings& s)
{
    settings_ = s;
    LatLon station;
    // station_ stays empty when the locator does not parse; MakeChoice then refuses every choice.
    station_ = LocatorToLatLon(s.locator, station) ? std::optional(station) : std::nullopt;
    StationInfo->setText(station_ ? QStringLiteral("Станция: %1").arg(QString::fromStdString(NormalizeLocator(s.locator)))
                                  : QStringLiteral("Не задан QTH-локатор станции: укажите его в «Контроллер → "
                                                   "Контроллер и общий доступ…», вкладка «Карта»"));
    HeightEdit->setText(FieldNumber(s.stationHeight));
    PeriodEdit->setText(FieldNumber(s.trackPeriod));
    ThresholdEdit->setText(FieldNumber(s.trackThreshold));
    MinElevationEdit->setText(FieldNumber(s.trackMinElevation));
    AzimuthRateEdit->setText(FieldNumber(s.azimuthRate));
    ElevationRateEdit->setText(FieldNumber(s.elevationRate));
    ParkAfterLos->setChecked(s.trackParkAfterLos);
    RefractionCheck->setChecked(s.trackRefraction);
    // The element file is read again only when it differs from the one shown, so applying the same
    // settings keeps the list and its selection.
    if (!s.tleFile.empty() && TleFileEdit->text() != QString::fromStdString(s.tleFile))
        LoadTleFile(QString::fromStdString(s.tleFile));
    {
        // Blocked so that setting the index does not also run ObjectChanged; it runs once below,
        // even when the index did not change.
        const QSignalBlocker block(ObjectChoice);
        ObjectChoice->setCurrentIndex(static_cast<int>(s.trackObject));
    }
    ObjectChanged();
}

std::optional<ControllerSettings> TrackingWindow::Chosen(ControllerSettings s)
{
    // Each row binds an edit to its settings field, its allowed range and its name for messages;
    // degree fields go through ParseDegrees and the others through ParseDecimal.
    const struct {
        QLineEdit* edit;
        double ControllerSettings::*field;
        double low, high;
        const char* what;
        bool degrees;
    } numbers[] = {
        {HeightEdit, &ControllerSettings::stationHeight, -500, 9000, "Высота антенны", false},
        {PeriodEdit, &ControllerSettings::trackPeriod, 0.2, 60, "Период команд", false},
        {ThresholdEdit, &ControllerSettings::trackThreshold, 0.1, 45, "Порог", true},
        {MinElevationEdit, &ControllerSettings::trackMinElevation, 0, 90, "Наименьший угол места", true},
        {AzimuthRateEdit, &ControllerSettings::azimuthRate, 0.1, 100, "Скорость по азимуту", false},
        {ElevationRateEdit, &ControllerSettings::elevationRate, 0.1, 100, "Скорость по углу места", false},
    };
    for (const auto& n : numbers) {
        std::string problem;
        const std::string text = n.edit->text().toStdString();
        const auto value = n.degrees ? ParseDegrees(text, n.low, n.high, &problem)
                                     : ParseDecimal(text, n.low, n.high, &problem);
        // The first field that fails to parse, or lies outside its range (a period of 0.1 is below
        // 0.2), is reported and focused, and nothing is returned, so no partly read settings are
        // used.
        if (!value) {
            ShowProblem(QString::fromUtf8(n.what) + QStringLiteral(": ") + QString::fromStdString(problem));
            n.edit->setFocus();
            return std::nullopt;
        }
        s.*n.field = *value;
    }
    // Clamped to the three choices, so an index of -1 reads as the first.
    s.trackObject = static_cast<TrackedObject>(std::clamp(ObjectChoice->currentIndex(), 0, 2));
    s.tleFile = TleFileEdit->text().toStdString();
    // A name options.ini could not give back (too long, control bytes) is
    // not kept; the file and the choice still are.
    if (SatelliteChoice->currentIndex() >= 0 && !SatelliteNameProblem(SatelliteChoice->currentText().toStdString()))
        s.trackSatellite = SatelliteChoice->currentText().toStdString();
    s.trackParkAfterLos = ParkAfterLos->isChecked();
    s.trackRefraction = RefractionCheck->isChecked();
    return s;
}

void TrackingWindow::ChooseTleFile()
{
    // The dialog opens in the folder of the file shown, or in its default folder when none is
    // shown.
    const QString start = TleFileEdit->text().isEmpty() ? QString() : QFileInfo(TleFileEdit->text()).absolutePath();
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Файл элементов орбит (TLE)"), start,
        QStringLiteral("Элементы орбит: TLE или OMM (*.txt *.tle *.3le *.2le *.csv *.xml *.json);;Все файлы (*)"));
    if (!path.isEmpty()) LoadTleFile(path);
}

void TrackingWindow::LoadTleFile(const QString& path)
{
    TleFileEdit->setText(path);
    // The list is cleared before reading, so a failed read leaves no satellite from the previous
    // file; the field keeps the new path either way.
    sets_.clear();
    {
        // Blocked so clearing does not run SatelliteChanged; it runs once at the end instead.
        const QSignalBlocker block(SatelliteChoice);
        SatelliteChoice->clear();
    }
    TleStatus->setToolTip(QString());
    const RegularFileRead read = ReadRegularFile(path, kMaxTleFile);
    if (read.result != RegularFileRead::Result::Read) {
        const QString fileName = QFileInfo(path).fileName();
        // Only the file's name is quoted through QuoteExcerpt, and the whole path is used when the
        // path has no file name.
        const QString name = QString::fromStdString(QuoteExcerpt((fileName.isEmpty() ? path : fileName).toStdString()));
        switch (read.result) {
        case RegularFileRead::Result::CannotOpen:
            TleStatus->setText(QStringLiteral("Файл не открывается: ") + read.error);
            break;
        case RegularFileRead::Result::NotRegular:
            TleStatus->setText(QStringLiteral("«%1» — не обычный файл (канал, устройство или папка): "
                                              "элементы орбит читаются только из обычного файла")
                                   .arg(name));
            break;
        case RegularFileRead::Result::TooLarge:
            TleStatus->setText(
                QStringLiteral("Файл «%1» слишком велик для файла элементов орбит (больше 32 МБ)").arg(name));
            break;
        case RegularFileRead::Result::Read:
            break;
        }
        TleStatus->setStyleSheet(QStringLiteral("color: red"));
        SatelliteChoice->setEnabled(false);
        // With no sets, the satellite choice has no target any more, and SatelliteChanged
        // refreshes the passes to show that.
        SatelliteChanged();
        return;
    }
    const ElementFile parsed =
        ParseElementFile(std::string_view(read.bytes.constData(), static_cast<std::size_t>(read.bytes.size())));
    sets_ = parsed.sets;
    {
        const QSignalBlocker block(SatelliteChoice);
        int wanted = 0;
        QStringList names;
        names.reserve(static_cast<qsizetype>(sets_.size()));
        for (std::size_t i = 0; i < sets_.size(); ++i) {
            names << SetName(sets_[i]);
            // The saved satellite is chosen by name: with duplicates the last match wins, and with
            // no match the first set.
            if (names.back().toStdString() == settings_.trackSatellite) wanted = static_cast<int>(i);
        }
        // All at once: a whole catalogue is tens of thousands of names.
        SatelliteChoice->addItems(names);
        // -1 for a file with no sets, which MakeChoice treats as no satellite chosen.
        SatelliteChoice->setCurrentIndex(sets_.empty() ? -1 : wanted);
    }
    SatelliteChoice->setEnabled(!sets_.empty());
    SatelliteChanged();
    // With nothing usable only the first problem is shown; otherwise all problems go into the
    // tooltip, one per line.
    if (sets_.empty()) {
        TleStatus->setText(QStringLiteral("В файле нет ни одного набора элементов") +
                           (parsed.problems.empty() ? QString()
                                                    : QStringLiteral(": ") + QString::fromStdString(parsed.problems[0])));
        TleStatus->setStyleSheet(QStringLiteral("color: red"));
    } else if (!parsed.problems.empty()) {
        // The good sets are offered; the operator learns what was left out.
        TleStatus->setToolTip(QString::fromStdString([&] {
            std::string all;
            for (const auto& p : parsed.problems) all += p + "\n";
            return all;
        }()));
    }
}

void TrackingWindow::SatelliteChanged()
{
    const int index = SatelliteChoice->currentIndex();
    if (index >= 0 && static_cast<std::size_t>(index) < sets_.size()) {
        const Tle& tle = sets_[static_cast<std::size_t>(index)];
        const TrackTime now = clock_();
        // For an epoch in the future the age is below zero, so the text gives -age as the days
        // ahead.
        const double age = TleAgeDays(tle, now);
        const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(tle.epoch.time_since_epoch()).count();
        const QString epoch =
            QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("dd.MM.yyyy hh:mm"));
        QString text;
        if (TleIsFromFuture(tle, now))
            text = QStringLiteral("Элементы от %1 UTC: эпоха в будущем (через %2 сут.), проверьте год "
                                  "(строка 1, столбцы 19-20) и часы компьютера. Положение спутника может "
                                  "отличаться на градусы, загрузите исправный файл TLE.")
                       .arg(epoch, Decimal(-age, 1));
        else
            text = QStringLiteral("Элементы от %1 UTC, возраст %2 сут.").arg(epoch, Decimal(age, 1));
        if (TleIsStale(tle, now))
            text += QStringLiteral(" Элементы старше 14 суток: положение спутника может отличаться на градусы, "
                                   "загрузите свежий файл TLE.");
        TleStatus->setText(text);
        const bool flagged = TleIsStale(tle, now) || TleIsFromFuture(tle, now);
        // Dark red for stale or future elements, and back to the default colour otherwise.
        TleStatus->setStyleSheet(flagged ? QStringLiteral("color: #c00000") : QString());
    }
    // Passes depend on the satellite only while a satellite is the object.
    if (ObjectChoice->currentIndex() == static_cast<int>(TrackedObject::Satellite)) RefreshPasses();
}

void TrackingWindow::ObjectChanged()
{
    const bool satellite = ObjectChoice->currentIndex() == static_cast<int>(TrackedObject::Satellite);
    // The element file controls are shown only for a satellite.
    TleFileEdit->setVisible(satellite);
    TleOpenButton->setVisible(satellite);
    SatelliteChoice->setVisible(satellite);
    TleStatus->setVisible(satellite);
    RefreshPasses();
}

std::optional<TrackingChoice> TrackingWindow::MakeChoice(QString* problem) const
{
    // Builds the choice from the fields without refusing them: a height or minimum elevation that
    // does not parse in range becomes 0, where Chosen would refuse it. problem is written without
    // a check, so the caller must pass a string.
    if (!station_) {
        *problem = QStringLiteral("Не задан QTH-локатор станции");
        return std::nullopt;
    }
    std::string dummy;
    TrackingChoice choice;
    choice.station = *station_;
    choice.height = ParseDecimal(HeightEdit->text().toStdString(), -500, 9000, &dummy).value_or(0);
    choice.refraction = RefractionCheck->isChecked();
    choice.minElevation = ParseDegrees(MinElevationEdit->text().toStdString(), 0, 90, &dummy).value_or(0);
    choice.object = static_cast<TrackedObject>(std::clamp(ObjectChoice->currentIndex(), 0, 2));
    // The Moon and the Sun need no elements.
    if (choice.object != TrackedObject::Satellite) return choice;
    const int index = SatelliteChoice->currentIndex();
    if (index < 0 || static_cast<std::size_t>(index) >= sets_.size()) {
        *problem = QStringLiteral("Выберите файл TLE и спутник в нём");
        return std::nullopt;
    }
    choice.tle = sets_[static_cast<std::size_t>(index)];
    return choice;
}

const TrackingTarget* TrackingWindow::Target(QString* problem)
{
    const auto choice = MakeChoice(problem);
    if (!choice) return nullptr;
    // The target is rebuilt only when the choice differs from the cached one by SameChoice, so
    // each tick reuses it. The pointer stays valid until a later call with another choice.
    if (!target_ || !targetChoice_ || !SameChoice(*targetChoice_, *choice)) {
        target_ = std::make_unique<TrackingTarget>(MakeTrackingTarget(*choice));
        targetChoice_ = choice;
    }
    return target_.get();
}

void TrackingWindow::RefreshPasses()
{
    const TrackTime now = clock_();
    // Cleared first, so a failed choice leaves an empty table.
    PassTable->setRowCount(0);
    QString problem;
    const TrackingTarget* target = Target(&problem);
    if (!target) {
        shownPasses_.clear();
        Sky->SetPath({});
        Sky->SetObject(std::nullopt);
        ObjectReadout->setText(problem);
        // With no target, passes are looked at again in an hour, or sooner on any change that
        // calls here.
        passesUntil_ = now + 1h;
        return;
    }
    // A target with a query, a satellite, has its passes searched on the worker.
    if (target->query) {
        // The worker searches; the table waits for it (PassesFound).
        PassQuery query = *target->query;
        query.from = now;
        const std::string key = query.Key();
        // The path is cleared only when this query's key differs from the one shown; shownPasses_
        // then names the only answer PassesFound accepts.
        if (key != shownPasses_) Sky->SetPath({});
        shownPasses_ = key;
        PassTable->setRowCount(1);
        // One row spanning every column holds the waiting text; ShowPasses clears the span.
        PassTable->setSpan(0, 0, 1, PassTable->columnCount());
        PassTable->setItem(0, 0, new QTableWidgetItem(kCountingPasses));
        passWorker_->Request(PassWorker::Shown, std::move(query));
        // No timed search until the answer arrives and sets passesUntil_.
        passesUntil_ = TrackTime::max();
        RefreshNow();
        return;
    }
    shownPasses_.clear();
    std::vector<VisibleSpan> spans;
    std::vector<double> aosAzimuths;
    std::string dummy;
    // Read as a decimal from 0 to 90, falling back to 0 as MakeChoice does.
    const double minimum = ParseDecimal(MinElevationEdit->text().toStdString(), 0, 90, &dummy).value_or(0);
    TrackTime from = now;
    for (int i = 0; i < kBodyRises; ++i) {
        const auto span = NextVisibility(target->track, from, minimum, kBodySearch);
        if (!span) break;
        spans.push_back(*span);
        aosAzimuths.push_back(target->track(span->aos).azimuth);
        // The next search starts a minute after this set, so the same span is not found again; at
        // most kBodyRises spans are listed.
        from = span->los + 1min;
    }
    ShowPasses(spans, aosAzimuths, now);
    if (spans.empty())
        ObjectReadout->setText(
            QStringLiteral("%1 не восходит в ближайшие 36 ч").arg(QString::fromStdString(target->name)));
    Sky->SetPath(target->path(now));
    // Looked at again once the first one listed has ended, and every ten
    // minutes, as the path moves on.
    passesUntil_ = spans.empty() ? now + 1h : std::min(spans.front().los, now + 10min);
    RefreshNow();
}

void TrackingWindow::ShowPasses(const std::vector<VisibleSpan>& spans, const std::vector<double>& aosAzimuths,
                                TrackTime now)
{
    PassTable->clearSpans();
    PassTable->setRowCount(0);
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const VisibleSpan& span = spans[i];
        const int row = PassTable->rowCount();
        PassTable->insertRow(row);
        // A span that has already begun shows a text for now instead of a past rise time.
        const QStringList cells = {span.aos <= now ? QStringLiteral("сейчас над горизонтом") : UtcText(span.aos),
                                   Angle(span.maxElevation), UtcText(span.los), Angle(aosAzimuths[i])};
        for (int c = 0; c < cells.size(); ++c) PassTable->setItem(row, c, new QTableWidgetItem(cells[c]));
    }
}

void TrackingWindow::PassesFound(int channel)
{
    // Only answers on the Shown channel belong to this window's table.
    if (channel != PassWorker::Shown) return;
    const auto answer = passWorker_->Answer(PassWorker::Shown);
    // The operator has chosen something else meanwhile.
    if (!answer || answer->key != shownPasses_) return;
    ShowPasses(answer->spans, answer->aosAzimuths, answer->from);
    if (answer->spans.empty() && target_)
        ObjectReadout->setText(
            QStringLiteral("%1: пролётов в ближайшие сутки нет").arg(QString::fromStdString(target_->name)));
    Sky->SetPath(answer->path);
    // Looked at again once the first one listed has ended.
    passesUntil_ = answer->spans.empty() ? answer->from + 1h : answer->spans.front().los;
    RefreshNow();
    // The phase line may show the counting text while the worker was busy, so it is redone now.
    ShowPhase();
}

// Fills the object readout and marker from the cached target, and the antenna readout and target
// marker from the session. With no target, the object part keeps the problem that RefreshPasses
// wrote.
void TrackingWindow::RefreshNow()
{
    QString problem;
    if (const TrackingTarget* target = Target(&problem)) {
        const TrackTime now = clock_();
        const QString name = QString::fromStdString(target->name);
        // A non-empty fault text from the target hides the object and is shown instead of its
        // position; a target without a fault function always shows the position.
        if (const std::string fault = target->fault ? target->fault(now) : std::string(); !fault.empty()) {
            Sky->SetObject(std::nullopt);
            ObjectReadout->setText(name + QStringLiteral(": ") + QString::fromStdString(fault));
        } else {
            const AzEl at = target->track(now);
            Sky->SetObject(at);
            ObjectReadout->setText(
                QStringLiteral("%1: азимут %2, угол места %3").arg(name, Angle(at.azimuth), Angle(at.elevation)));
        }
    }
    if (session_.HeadingKnown()) {
        const AzEl pointing = PointingOf(session_.MapHeading());
        Sky->SetAntenna(pointing);
        // Elevation is shown only when the session's limits include it.
        AntennaReadout->setText(
            session_.Limits().HasElevation()
                ? QStringLiteral("Антенна: азимут %1, угол места %2").arg(Angle(pointing.azimuth), Angle(pointing.elevation))
                : QStringLiteral("Антенна: азимут %1").arg(Angle(pointing.azimuth)));
    } else {
        Sky->SetAntenna(std::nullopt);
        AntennaReadout->setText(QStringLiteral("Антенна: положение неизвестно"));
    }
    // The sent-to marker is shown only while the rotator moves.
    Sky->SetTarget(session_.Moving() ? std::optional(PointingOf(session_.Target())) : std::nullopt);
}

void TrackingWindow::StartTracking()
{
    // The settings are checked first and the choice second, so a bad field is reported before a
    // missing locator or satellite.
    const auto chosen = Chosen(settings_);
    if (!chosen) return;
    QString problem;
    const auto choice = MakeChoice(&problem);
    if (!choice) {
        ShowProblem(problem);
        return;
    }
    // settings_ takes the chosen values before the station is asked, so they are kept even if
    // starting fails.
    settings_ = *chosen;
    std::optional<std::string> failure;
    RunHandler(this, [&] { failure = owner_.StartTracking(*choice, *chosen); });
    if (failure) {
        ShowProblem(QString::fromStdString(*failure));
        return;
    }
    StartButton->setEnabled(false);
    StopButton->setEnabled(true);
    // The timer runs only while the window is visible, and showEvent starts it otherwise; Tick at
    // once shows the first phase.
    if (isVisible()) timer_->start();
    Tick();
}

void TrackingWindow::StopTracking()
{
    // Does nothing when not tracking. A failure text is read in the local 8-bit encoding.
    if (!tracking_.Active()) return;
    const auto failure = tracking_.Stop();
    if (failure) ShowProblem(QStringLiteral("Команда STOP не передана: ") + QString::fromLocal8Bit(failure->c_str()));
}

void TrackingWindow::TrackingEnded(TrackerEnd why)
{
    // The buttons are reset however tracking ended, including a stop made outside this window.
    StartButton->setEnabled(true);
    StopButton->setEnabled(false);
    PhaseLine->setStyleSheet(QString());
    switch (why) {
    case TrackerEnd::Operator:
        PhaseLine->setText(QStringLiteral("Слежение остановлено: антенну повернули или остановили вручную"));
        break;
    case TrackerEnd::NoPasses:
        PhaseLine->setText(QStringLiteral("Слежение окончено: пролётов в ближайшие сутки нет"));
        break;
    case TrackerEnd::None:
        PhaseLine->setText(QStringLiteral("Слежение остановлено"));
        break;
    }
}

void TrackingWindow::Tick()
{
    const TrackTime now = clock_();
    tracking_.Tick();
    // RefreshPasses ends in RefreshNow when there is a target, so RefreshNow runs here only on the
    // other ticks, and only while the window is visible.
    if (now >= passesUntil_) RefreshPasses();
    else if (isVisible()) RefreshNow();
    ShowPhase();
}

void TrackingWindow::ShowPhase()
{
    const SessionTracker* tracker = tracking_.Tracker();
    // Without a tracker the phase line keeps its last text, such as a problem shown.
    if (!tracker) return;
    QString text;
    bool bad = false;
    const QString name = QString::fromStdString(tracking_.Name());
    const PassPlan* plan = tracker->CurrentPlan();
    switch (tracker->Phase()) {
    case TrackPhase::Waiting:
        // While waiting without a plan, the counting text shows if either the station or this
        // window's worker is still searching.
        text = plan ? QStringLiteral("%1: ожидание, восход в %2 UTC, азимут %3%4")
                          .arg(name, UtcText(plan->pass.aos), Angle(plan->aosAzimuth), WayText(*plan))
              : tracking_.Searching() || passWorker_->Busy(PassWorker::Shown)
                  ? QStringLiteral("%1: %2").arg(name, kCountingPasses)
                  : QStringLiteral("%1: ожидание").arg(name);
        break;
    case TrackPhase::Positioning:
        // Without a plan the azimuth falls back to 0 and the times stay empty.
        text = QStringLiteral("%1: антенна на азимуте восхода %2, восход в %3 UTC%4")
                   .arg(name, Angle(plan ? plan->aosAzimuth : 0), plan ? UtcText(plan->pass.aos) : QString(),
                        plan ? WayText(*plan) : QString());
        break;
    case TrackPhase::Tracking:
        text = QStringLiteral("%1: сопровождение, заход в %2 UTC%3")
                   .arg(name, plan ? UtcText(plan->pass.los) : QString(), plan ? WayText(*plan) : QString());
        break;
    case TrackPhase::Finished:
        text = QStringLiteral("%1: пролёты окончены, ищутся следующие").arg(name);
        break;
    case TrackPhase::NotVisible:
        text = QStringLiteral("%1 не восходит в ближайшие 36 ч; поиск повторится через час").arg(name);
        break;
    }
    // The notes are appended to whatever phase text was built.
    if (!session_.Limits().HasElevation()) text += QStringLiteral(". Блок управления без угла места: только азимут");
    if (!tracker->LastError().empty()) {
        text += QStringLiteral(". Команда не передана: ") + QString::fromStdString(tracker->LastError());
        bad = true;
    }
    // The colour is redone on every call, red only while the last command failed.
    PhaseLine->setStyleSheet(bad ? QStringLiteral("color: red") : QString());
    PhaseLine->setText(text);
}

void TrackingWindow::ShowProblem(const QString& text)
{
    PhaseLine->setStyleSheet(QStringLiteral("color: red"));
    PhaseLine->setText(text);
}

void TrackingWindow::HeadingApplied(RotatorSession&, const std::string&)
{
    // Session events update the readouts only while the window is visible; showEvent catches up
    // with them.
    if (isVisible()) RefreshNow();
}

void TrackingWindow::LimitsChanged(RotatorSession&)
{
    if (isVisible()) RefreshNow();
}

void TrackingWindow::closeEvent(QCloseEvent* event)
{
    // Tracking goes on with the window closed; the menu brings it back.
    event->accept();
}

void TrackingWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Clearing passesUntil_ makes this Tick search passes anew for the current time on each
    // showing.
    passesUntil_ = {};
    Tick();
    timer_->start();
}

void TrackingWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // The station goes on tracking; the window has nothing to show.
    timer_->stop();
}

}  // namespace virelo
