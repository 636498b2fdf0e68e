#include "ui/TrackingWindow.h"
#include "ui/Decimal.h"

#include "core/cp1251.h"
#include "core/passes.h"
#include "platform/Ephemeris.h"
#include "platform/PassWorker.h"
#include "platform/RegularFile.h"
#include "ui/Artwork.h"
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
constexpr qint64 kMaxTleFile = 16 * 1024 * 1024;
constexpr int kTickMs = 200;
// How far the path of the Moon or the Sun is drawn, and how finely.
constexpr auto kBodyPathSpan = 24h;
constexpr auto kBodyPathStep = 10min;
// A list of passes that holds none ahead says "none in the next day" only
// if it was searched from no earlier than this before.
constexpr auto kFreshPassList = 1min;
// Rises and sets of the Moon and the Sun listed ahead.
constexpr int kBodyRises = 3;
constexpr auto kBodySearch = 36h;

QString UtcText(TrackTime t)
{
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("dd.MM hh:mm:ss"));
}

QString Angle(double degrees) { return Decimal(degrees, 1) + QStringLiteral("°"); }

QString FieldNumber(double value) { return WithDecimalComma(QString::number(value, 'g', 10)); }

QString SetName(const Tle& tle)
{
    return tle.name.empty() ? QStringLiteral("№ %1").arg(tle.catalogNumber)
                            : QString::fromStdString(QuoteExcerpt(tle.name));
}

const QString kCountingPasses = QStringLiteral("считаю пролёты…");

QString WayText(const PassPlan& plan)
{
    switch (plan.way) {
    case PassWay::Normal: return {};
    case PassWay::Overlap: return QStringLiteral(" (через зону перекрытия)");
    case PassWay::Flipped: return QStringLiteral(" (через зенит, угол места за 90°)");
    case PassWay::CrossesStop:
        return plan.crossingAt ? QStringLiteral(" (пересекает упор в %1 UTC)").arg(UtcText(*plan.crossingAt))
                               : QStringLiteral(" (пересекает упор)");
    }
    return {};
}

}  // namespace

struct TrackingWindow::Satellite {
    explicit Satellite(const Tle& set) : tle(set), model(set) {}
    Tle tle;
    Sgp4 model;
    Sgp4::Resume resume;  // the window's thread only
};

struct TrackingWindow::Target {
    QString name;
    SkyTrack track;
    // A satellite: its passes for a tracker, and how the worker finds them.
    std::function<std::optional<std::vector<VisibleSpan>>(TrackTime)> passes;
    std::optional<PassQuery> query;
    std::function<std::vector<AzEl>(TrackTime)> path;  // the Moon or the Sun: what the sky plot draws
    // Why the object cannot be placed at a moment (a decayed satellite);
    // empty when it can.
    std::function<QString(TrackTime)> fault;
    double distanceKm = 0;
};

TrackingWindow::TrackingWindow(RotatorSession& session, QWidget* parent)
    : QWidget(parent, Qt::Window),
      session_(session),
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
    connect(ObjectChoice, &QComboBox::currentIndexChanged, this, &TrackingWindow::ObjectChanged);
    connect(RefractionCheck, &QCheckBox::toggled, this, &TrackingWindow::RefreshPasses);
    connect(SatelliteChoice, &QComboBox::currentIndexChanged, this, &TrackingWindow::SatelliteChanged);
    connect(TleOpenButton, &QPushButton::clicked, this, &TrackingWindow::ChooseTleFile);
    connect(StartButton, &QPushButton::clicked, this, &TrackingWindow::StartTracking);
    connect(StopButton, &QPushButton::clicked, this, &TrackingWindow::StopTracking);
    connect(MinElevationEdit, &QLineEdit::editingFinished, this, &TrackingWindow::RefreshPasses);
    connect(HeightEdit, &QLineEdit::editingFinished, this, &TrackingWindow::RefreshPasses);
    connect(passWorker_, &PassWorker::found, this, &TrackingWindow::PassesFound);

    session_.Subscribe(this);
}

TrackingWindow::~TrackingWindow()
{
    tracker_.reset();
    session_.Unsubscribe(this);
}

void TrackingWindow::SetClock(Clock clock)
{
    clock_ = std::move(clock);
    passesUntil_ = {};
    RefreshPasses();
}

void TrackingWindow::SetSettings(const ControllerSettings& s)
{
    settings_ = s;
    LatLon station;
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
    if (!s.tleFile.empty() && TleFileEdit->text() != QString::fromStdString(s.tleFile))
        LoadTleFile(QString::fromStdString(s.tleFile));
    {
        const QSignalBlocker block(ObjectChoice);
        ObjectChoice->setCurrentIndex(static_cast<int>(s.trackObject));
    }
    ObjectChanged();
}

std::optional<ControllerSettings> TrackingWindow::Chosen(ControllerSettings s)
{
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
        if (!value) {
            ShowProblem(QString::fromUtf8(n.what) + QStringLiteral(": ") + QString::fromStdString(problem));
            n.edit->setFocus();
            return std::nullopt;
        }
        s.*n.field = *value;
    }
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
    const QString start = TleFileEdit->text().isEmpty() ? QString() : QFileInfo(TleFileEdit->text()).absolutePath();
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Файл элементов орбит (TLE)"), start,
        QStringLiteral("Элементы орбит (*.txt *.tle *.3le *.2le);;Все файлы (*)"));
    if (!path.isEmpty()) LoadTleFile(path);
}

void TrackingWindow::LoadTleFile(const QString& path)
{
    TleFileEdit->setText(path);
    sets_.clear();
    {
        const QSignalBlocker block(SatelliteChoice);
        SatelliteChoice->clear();
    }
    TleStatus->setToolTip(QString());
    const RegularFileRead read = ReadRegularFile(path, kMaxTleFile);
    if (read.result != RegularFileRead::Result::Read) {
        const QString fileName = QFileInfo(path).fileName();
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
                QStringLiteral("Файл «%1» слишком велик для файла элементов орбит (больше 16 МБ)").arg(name));
            break;
        case RegularFileRead::Result::Read:
            break;
        }
        TleStatus->setStyleSheet(QStringLiteral("color: red"));
        SatelliteChoice->setEnabled(false);
        SatelliteChanged();
        return;
    }
    const TleFile parsed =
        ParseTleFile(std::string_view(read.bytes.constData(), static_cast<std::size_t>(read.bytes.size())));
    sets_ = parsed.sets;
    {
        const QSignalBlocker block(SatelliteChoice);
        int wanted = 0;
        QStringList names;
        names.reserve(static_cast<qsizetype>(sets_.size()));
        for (std::size_t i = 0; i < sets_.size(); ++i) {
            names << SetName(sets_[i]);
            if (names.back().toStdString() == settings_.trackSatellite) wanted = static_cast<int>(i);
        }
        // All at once: a whole catalogue is tens of thousands of names.
        SatelliteChoice->addItems(names);
        SatelliteChoice->setCurrentIndex(sets_.empty() ? -1 : wanted);
    }
    SatelliteChoice->setEnabled(!sets_.empty());
    SatelliteChanged();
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
        TleStatus->setStyleSheet(flagged ? QStringLiteral("color: #c00000") : QString());
    }
    if (ObjectChoice->currentIndex() == static_cast<int>(TrackedObject::Satellite)) RefreshPasses();
}

void TrackingWindow::ObjectChanged()
{
    const bool satellite = ObjectChoice->currentIndex() == static_cast<int>(TrackedObject::Satellite);
    TleFileEdit->setVisible(satellite);
    TleOpenButton->setVisible(satellite);
    SatelliteChoice->setVisible(satellite);
    TleStatus->setVisible(satellite);
    RefreshPasses();
}

std::optional<TrackingWindow::Target> TrackingWindow::MakeTarget(QString* problem)
{
    if (!station_) {
        *problem = QStringLiteral("Не задан QTH-локатор станции");
        return std::nullopt;
    }
    std::string dummy;
    const double height = ParseDecimal(HeightEdit->text().toStdString(), -500, 9000, &dummy).value_or(0);
    const ObserverSite site{*station_, height};
    const bool refracted = RefractionCheck->isChecked();
    Target target;
    switch (static_cast<TrackedObject>(ObjectChoice->currentIndex())) {
    case TrackedObject::Moon:
    case TrackedObject::Sun: {
        const bool moon = ObjectChoice->currentIndex() == static_cast<int>(TrackedObject::Moon);
        target.name = moon ? QStringLiteral("Луна") : QStringLiteral("Солнце");
        target.track = [site, moon, refracted](TrackTime t) {
            const EphemerisOptions options{.refraction = refracted};
            const SkyPosition p = moon ? MoonPosition(t, site, options) : SunPosition(t, site, options);
            return AzEl{p.azimuth, p.elevation};
        };
        target.path = [track = target.track](TrackTime from) {
            std::vector<AzEl> path;
            for (TrackTime t = from; t <= from + kBodyPathSpan; t += kBodyPathStep) path.push_back(track(t));
            return path;
        };
        return target;
    }
    case TrackedObject::Satellite:
        break;
    }
    const int index = SatelliteChoice->currentIndex();
    if (index < 0 || static_cast<std::size_t>(index) >= sets_.size()) {
        *problem = QStringLiteral("Выберите файл TLE и спутник в нём");
        return std::nullopt;
    }
    const Tle& tle = sets_[static_cast<std::size_t>(index)];
    if (!satellite_ || satellite_->tle.line1 != tle.line1 || satellite_->tle.line2 != tle.line2)
        satellite_ = std::make_shared<Satellite>(tle);
    const auto satellite = satellite_;
    const Observer observer = ObserverAt(*station_, height);
    target.name = SetName(tle);
    const Refraction refraction = refracted ? Refraction::Standard : Refraction::Off;
    target.track = [satellite, observer, refraction](TrackTime t) {
        const Look look = LookAt(satellite->model, observer, t, refraction, &satellite->resume);
        // A satellite the model cannot place is below every horizon.
        if (look.error != Sgp4Error::None) return AzEl{0, -90};
        return AzEl{look.angles.azimuthDeg, look.angles.elevationDeg};
    };
    PassOptions options;
    options.minElevationDeg = ParseDegrees(MinElevationEdit->text().toStdString(), 0, 90, &dummy).value_or(0);
    options.refraction = refraction;
    target.fault = [satellite, observer](TrackTime t) {
        const Sgp4Error error = LookAt(satellite->model, observer, t, Refraction::Off, &satellite->resume).error;
        if (error == Sgp4Error::None) return QString();
        return QStringLiteral("положение не рассчитывается: %1. Загрузите свежий файл TLE.")
            .arg(QString::fromUtf8(Sgp4ErrorText(error)));
    };
    target.query.emplace();
    target.query->tle = tle;
    target.query->observer = observer;
    target.query->options = options;
    target.passes = [this, query = *target.query](TrackTime from) { return PassesFor(query, from); };
    return target;
}

void TrackingWindow::RefreshPasses()
{
    const TrackTime now = clock_();
    PassTable->setRowCount(0);
    QString problem;
    const auto target = MakeTarget(&problem);
    if (!target) {
        shownPasses_.clear();
        Sky->SetPath({});
        Sky->SetObject(std::nullopt);
        ObjectReadout->setText(problem);
        passesUntil_ = now + 1h;
        return;
    }
    objectName_ = target->name;
    if (target->query) {
        // The worker searches; the table waits for it (PassesFound).
        PassQuery query = *target->query;
        query.from = now;
        const std::string key = query.Key();
        if (key != shownPasses_) Sky->SetPath({});
        shownPasses_ = key;
        PassTable->setRowCount(1);
        PassTable->setSpan(0, 0, 1, PassTable->columnCount());
        PassTable->setItem(0, 0, new QTableWidgetItem(kCountingPasses));
        passWorker_->Request(PassWorker::Shown, std::move(query));
        passesUntil_ = TrackTime::max();
        RefreshNow();
        return;
    }
    shownPasses_.clear();
    std::vector<VisibleSpan> spans;
    std::vector<double> aosAzimuths;
    std::string dummy;
    const double minimum = ParseDecimal(MinElevationEdit->text().toStdString(), 0, 90, &dummy).value_or(0);
    TrackTime from = now;
    for (int i = 0; i < kBodyRises; ++i) {
        const auto span = NextVisibility(target->track, from, minimum, kBodySearch);
        if (!span) break;
        spans.push_back(*span);
        aosAzimuths.push_back(target->track(span->aos).azimuth);
        from = span->los + 1min;
    }
    ShowPasses(spans, aosAzimuths, now);
    if (spans.empty()) ObjectReadout->setText(QStringLiteral("%1 не восходит в ближайшие 36 ч").arg(target->name));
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
        const QStringList cells = {span.aos <= now ? QStringLiteral("сейчас над горизонтом") : UtcText(span.aos),
                                   Angle(span.maxElevation), UtcText(span.los), Angle(aosAzimuths[i])};
        for (int c = 0; c < cells.size(); ++c) PassTable->setItem(row, c, new QTableWidgetItem(cells[c]));
    }
}

void TrackingWindow::PassesFound(int channel)
{
    if (channel != PassWorker::Shown) return;
    const auto answer = passWorker_->Answer(PassWorker::Shown);
    // The operator has chosen something else meanwhile.
    if (!answer || answer->key != shownPasses_) return;
    ShowPasses(answer->spans, answer->aosAzimuths, answer->from);
    if (answer->spans.empty())
        ObjectReadout->setText(QStringLiteral("%1: пролётов в ближайшие сутки нет").arg(objectName_));
    Sky->SetPath(answer->path);
    // Looked at again once the first one listed has ended.
    passesUntil_ = answer->spans.empty() ? answer->from + 1h : answer->spans.front().los;
    RefreshNow();
    ShowPhase();
}

std::optional<std::vector<VisibleSpan>> TrackingWindow::PassesFor(const PassQuery& query, TrackTime from)
{
    const std::string key = query.Key();
    for (const auto channel : {PassWorker::Shown, PassWorker::Tracked}) {
        const auto answer = passWorker_->Answer(channel);
        if (!answer || answer->key != key || answer->from > from) continue;
        std::vector<VisibleSpan> ahead;
        for (const VisibleSpan& span : answer->spans)
            if (span.los > from) ahead.push_back(span);
        if (!ahead.empty() || from - answer->from <= kFreshPassList) return ahead;
    }
    if (!passWorker_->Pending(PassWorker::Shown, key) && !passWorker_->Pending(PassWorker::Tracked, key)) {
        PassQuery fresh = query;
        fresh.from = from;
        passWorker_->Request(PassWorker::Tracked, std::move(fresh));
    }
    return std::nullopt;
}

void TrackingWindow::RefreshNow()
{
    QString problem;
    const auto target = MakeTarget(&problem);
    if (target) {
        const TrackTime now = clock_();
        if (const QString fault = target->fault ? target->fault(now) : QString(); !fault.isEmpty()) {
            Sky->SetObject(std::nullopt);
            ObjectReadout->setText(target->name + QStringLiteral(": ") + fault);
        } else {
            const AzEl at = target->track(now);
            Sky->SetObject(at);
            ObjectReadout->setText(QStringLiteral("%1: азимут %2, угол места %3")
                                       .arg(target->name, Angle(at.azimuth), Angle(at.elevation)));
        }
    }
    if (session_.HeadingKnown()) {
        const AzEl pointing = PointingOf(session_.MapHeading());
        Sky->SetAntenna(pointing);
        AntennaReadout->setText(
            session_.Limits().HasElevation()
                ? QStringLiteral("Антенна: азимут %1, угол места %2").arg(Angle(pointing.azimuth), Angle(pointing.elevation))
                : QStringLiteral("Антенна: азимут %1").arg(Angle(pointing.azimuth)));
    } else {
        Sky->SetAntenna(std::nullopt);
        AntennaReadout->setText(QStringLiteral("Антенна: положение неизвестно"));
    }
    Sky->SetTarget(session_.Moving() ? std::optional(PointingOf(session_.Target())) : std::nullopt);
}

void TrackingWindow::StartTracking()
{
    const auto chosen = Chosen(settings_);
    if (!chosen) return;
    QString problem;
    auto target = MakeTarget(&problem);
    if (target && target->fault) problem = target->fault(clock_());
    if (!target || !problem.isEmpty()) {
        ShowProblem(target ? target->name + QStringLiteral(": ") + problem : problem);
        return;
    }
    settings_ = *chosen;
    TrackingSettings tracking;
    tracking.period = std::chrono::milliseconds(std::llround(chosen->trackPeriod * 1000));
    tracking.threshold = chosen->trackThreshold;
    tracking.minimumElevation = chosen->trackMinElevation;
    tracker_ = std::make_unique<SessionTracker>(session_, TrackTarget{target->track, target->passes},
                                                RotatorRates{chosen->azimuthRate, chosen->elevationRate}, tracking,
                                                chosen->trackParkAfterLos);
    StartButton->setEnabled(false);
    StopButton->setEnabled(true);
    emit choicesUsed();
    timer_->start();
    Tick();
}

void TrackingWindow::StopTracking()
{
    if (!tracker_) return;
    const bool wasActive = tracker_->Active();
    tracker_.reset();
    if (!isVisible()) timer_->stop();
    StartButton->setEnabled(true);
    StopButton->setEnabled(false);
    PhaseLine->setStyleSheet(QString());
    PhaseLine->setText(QStringLiteral("Слежение остановлено"));
    if (!wasActive) return;
    try {
        session_.Stop();
    } catch (const std::exception& e) {
        ShowProblem(QStringLiteral("Команда STOP не передана: ") + QString::fromLocal8Bit(e.what()));
    }
}

void TrackingWindow::Tick()
{
    const TrackTime now = clock_();
    if (tracker_) tracker_->Tick(now);
    if (now >= passesUntil_) RefreshPasses();
    else if (isVisible()) RefreshNow();
    ShowPhase();
}

void TrackingWindow::ShowPhase()
{
    if (!tracker_) return;
    QString text;
    bool bad = false;
    switch (tracker_->End()) {
    case TrackerEnd::Operator:
        text = QStringLiteral("Слежение остановлено: антенну повернули или остановили вручную");
        break;
    case TrackerEnd::NoPasses:
        text = QStringLiteral("Слежение окончено: пролётов в ближайшие сутки нет");
        break;
    case TrackerEnd::None:
        break;
    }
    if (!tracker_->Active()) {
        StartButton->setEnabled(true);
        StopButton->setEnabled(false);
        tracker_.reset();
        if (!isVisible()) timer_->stop();
        PhaseLine->setStyleSheet(QString());
        PhaseLine->setText(text);
        return;
    }
    const PassPlan* plan = tracker_->CurrentPlan();
    switch (tracker_->Phase()) {
    case TrackPhase::Waiting:
        text = plan ? QStringLiteral("%1: ожидание, восход в %2 UTC, азимут %3%4")
                          .arg(objectName_, UtcText(plan->pass.aos), Angle(plan->aosAzimuth), WayText(*plan))
              : passWorker_->Busy(PassWorker::Tracked) || passWorker_->Busy(PassWorker::Shown)
                  ? QStringLiteral("%1: %2").arg(objectName_, kCountingPasses)
                  : QStringLiteral("%1: ожидание").arg(objectName_);
        break;
    case TrackPhase::Positioning:
        text = QStringLiteral("%1: антенна на азимуте восхода %2, восход в %3 UTC%4")
                   .arg(objectName_, Angle(plan ? plan->aosAzimuth : 0), plan ? UtcText(plan->pass.aos) : QString(),
                        plan ? WayText(*plan) : QString());
        break;
    case TrackPhase::Tracking:
        text = QStringLiteral("%1: сопровождение, заход в %2 UTC%3")
                   .arg(objectName_, plan ? UtcText(plan->pass.los) : QString(), plan ? WayText(*plan) : QString());
        break;
    case TrackPhase::Finished:
        text = QStringLiteral("%1: пролёты окончены, ищутся следующие").arg(objectName_);
        break;
    case TrackPhase::NotVisible:
        text = QStringLiteral("%1 не восходит в ближайшие 36 ч; поиск повторится через час").arg(objectName_);
        break;
    }
    if (!session_.Limits().HasElevation()) text += QStringLiteral(". Блок управления без угла места: только азимут");
    if (!tracker_->LastError().empty()) {
        text += QStringLiteral(". Команда не передана: ") + QString::fromStdString(tracker_->LastError());
        bad = true;
    }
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
    passesUntil_ = {};
    Tick();
    timer_->start();
}

void TrackingWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!tracker_) timer_->stop();
}

}  // namespace virelo
