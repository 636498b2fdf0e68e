/*
 * Receives WSJT-X or JTDX datagrams and turns a rotator toward the DX station named in each
 * instance's Status messages. The listener hands every message to Take, which drops all but Status
 * and lets instances_ decide, under the configured turn policy, whether to turn and whether the
 * target changed. Turn finds a great-circle path from the station's locator, using the DX grid or
 * else the prefix table. It routes by the dial frequency's band to one rotator session and turns
 * it on the short or long bearing. Apply starts, moves or stops the listener, and ShowLines
 * rebuilds the operator's lines, signalling only on change.
 */
#include "station/WsjtxInput.h"

#include "core/rotor_datagrams.h"
#include "platform/CtyFile.h"
#include "platform/WsjtxListener.h"

#include <cmath>
#include <exception>

namespace virelo {

namespace {

// Refused datagrams are told at most this often: a stray sender must not
// bury the operator's message line.
constexpr qint64 kRejectionQuietMs = 10000;

// Maps the settings' turn choice onto the policy that instances_ applies; Always, and any value
// outside the switch, fall through to Always.
WsjtxTurnPolicy PolicyOf(WsjtxTurn turn)
{
    switch (turn) {
    case WsjtxTurn::TxEnabled: return WsjtxTurnPolicy::TxEnabled;
    case WsjtxTurn::Click: return WsjtxTurnPolicy::Click;
    case WsjtxTurn::Always: break;
    }
    return WsjtxTurnPolicy::Always;
}

// The instance's name as the datagram gave it, with no control characters
// (it comes from the network).
QString Printable(const std::string& id)
{
    QString text = QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size()));
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) c = QLatin1Char('?');
    // An instance that sent an empty name is shown as "WSJT-X".
    return text.isEmpty() ? QStringLiteral("WSJT-X") : text;
}

QString Band(double band)
{
    // For example, 14 gives "14 МГц", in QString::number's default formatting.
    return QString::number(band) + QStringLiteral(" МГц");
}

}  // namespace

WsjtxInput::WsjtxInput(QObject* parent) : QObject(parent), listener_(std::make_unique<WsjtxListener>())
{
    listener_->OnMessage([this](const WsjtxMessage& m) { Take(m); });
    connect(listener_.get(), &WsjtxListener::datagramRejected, this, [this](const QString& reason) {
        // The timer starts invalid, so the first refusal is always told; after that, at most one
        // message per ten seconds, and the rest are dropped.
        if (lastRejection_.isValid() && lastRejection_.elapsed() < kRejectionQuietMs) return;
        lastRejection_.start();
        Announce("WSJT-X: сообщение отклонено: " + reason.toStdString());
    });
}

WsjtxInput::~WsjtxInput() = default;

std::vector<std::string> WsjtxInput::Apply(const ControllerSettings& s)
{
    std::vector<std::string> failures;
    LatLon here;
    std::optional<LatLon> station;
    // A locator that does not parse leaves the station unset, exactly as an empty one does, and
    // PathOf then refuses every turn.
    if (!s.locator.empty() && LocatorToLatLon(s.locator, here)) station = here;
    // The coordinates are compared only when both sides hold a value; a difference in presence
    // short-circuits first, so station_ is never dereferenced empty.
    const bool placeChanged = station.has_value() != station_.has_value() ||
                              (station && (station->lat != station_->lat || station->lon != station_->lon));
    station_ = station;
    // A new prefix-table file drops the loaded table and clears tableTried_, so Table reads the
    // new file lazily on its next use.
    if (s.ctyFile != ctyFile_) {
        ctyFile_ = s.ctyFile;
        table_.reset();
        tableTried_ = false;
    }
    const WsjtxSettings& w = s.wsjtx;
    if (!w.enabled) {
        listener_->Stop();
        instances_.Clear();
    } else if (!(appliedOnce_ && w.address == applied_.address && w.port == applied_.port &&
                 w.group == applied_.group && listener_->Active())) {
        // The listener is restarted only on the first Apply, on a new address, port or group, or
        // when it is not active. Instances heard on the old socket are forgotten first.
        instances_.Clear();
        try {
            listener_->Start(w.address, static_cast<std::uint16_t>(w.port), w.group);
        } catch (const std::exception& e) {
            // A failed start is returned rather than thrown; applied_ is still recorded, and since
            // the listener stays inactive the next Apply retries.
            failures.push_back(e.what());
        }
    }
    applied_ = w;
    appliedOnce_ = true;
    // Bearings depend on the station's place, and disabling clears the instances, so either case
    // needs the lines redrawn.
    if (placeChanged || !w.enabled) ShowLines();
    return failures;
}

void WsjtxInput::SetRotators(std::vector<Rotator> rotators, std::size_t active)
{
    rotators_ = std::move(rotators);
    active_ = active;
}

void WsjtxInput::Take(const WsjtxMessage& m)
{
    if (!m.IsStatus()) return;
    const auto outcome = instances_.Observe(m.id, m.status, PolicyOf(applied_.turn));
    if (!outcome.instance) return;
    if (outcome.turn) Turn(*outcome.instance);
    if (outcome.newTarget) ShowLines();
}

void WsjtxInput::TurnToLatest()
{
    const auto heard = instances_.WithTargets();
    if (heard.empty()) {
        Announce("WSJT-X: корреспондент ещё не выбран");
        return;
    }
    // Turns to the first entry of WithTargets, looked up again by its id.
    if (const auto* instance = instances_.Target(heard.front()->id)) Turn(*instance);
}

const CtyTable* WsjtxInput::Table()
{
    // The file is read at most once per name; a read that yields no table gives null until
    // ctyFile_ changes.
    if (!tableTried_) {
        tableTried_ = true;
        table_ = ReadCtyFile(ctyFile_).table;
    }
    return table_.get();
}

std::optional<GreatCirclePath> WsjtxInput::PathOf(const WsjtxInstances::Instance& i, std::string* reason)
{
    if (!station_) {
        *reason = "не задан QTH-локатор станции";
        return std::nullopt;
    }
    // The table is only read when a call has no grid.
    const CtyTable* table = DxGridCentre(i.grid) ? nullptr : Table();
    TargetPath p = PathToTarget(table, i.call, i.grid, *station_);
    if (!p.path) *reason = std::move(p.reason);
    return p.path;
}

RotatorSession* WsjtxInput::Route(std::uint64_t dialHz)
{
    if (rotators_.empty()) return nullptr;
    // A single rotator takes every turn, whatever the band; band routing applies only with two or
    // more.
    if (rotators_.size() == 1) return rotators_.front().session;
    const std::optional<double> band = AmateurBandOf(dialHz);
    std::vector<RotorRoute> routes;
    for (const Rotator& r : rotators_) routes.push_back({{}, r.bands});
    RotorCommand command;
    command.band = band;
    // When no rotator serves the band, the operator is told. A dial frequency outside the amateur
    // bands is shown in MHz to three decimals, e.g. 500000 Hz as "0.500 МГц".
    if (const auto index = RouteRotorCommand(command, routes, active_)) return rotators_[*index].session;
    Announce(band ? "WSJT-X: нет ротатора для диапазона " + Band(*band).toStdString()
                  : "WSJT-X: частота " + QString::number(static_cast<double>(dialHz) / 1e6, 'f', 3).toStdString() +
                        " МГц вне любительских диапазонов, ротатор не выбран");
    return nullptr;
}

void WsjtxInput::Turn(const WsjtxInstances::Instance& i)
{
    std::string reason;
    const auto path = PathOf(i, &reason);
    if (!path) {
        Announce("WSJT-X: " + i.call + ": направление неизвестно: " + reason);
        return;
    }
    RotatorSession* session = Route(i.dialHz);
    if (!session) return;
    try {
        // The bearing and the long-path flag passed to the session come from the same setting, so
        // they always agree.
        session->TurnTo(applied_.longPath ? path->longBearing : path->shortBearing,
                        TurnHow::LongPath(applied_.longPath));
    } catch (const std::exception& e) {
        // A refusal is told through the session that refused, not through the first rotator.
        session->Announce("WSJT-X: " + std::string(e.what()));
    }
}

void WsjtxInput::Announce(const std::string& text)
{
    // Operator messages go through the first rotator's session; with no rotators set, they are
    // dropped.
    if (!rotators_.empty()) rotators_.front().session->Announce(text);
}

void WsjtxInput::ShowLines()
{
    QStringList lines;
    for (const auto* i : instances_.WithTargets()) {
        QString line = Printable(i->id) + QStringLiteral(": ") + QString::fromStdString(i->call);
        if (!i->grid.empty()) line += QStringLiteral(" ") + QString::fromStdString(i->grid);
        std::string reason;
        if (const auto path = PathOf(*i, &reason)) {
            const double bearing = applied_.longPath ? path->longBearing : path->shortBearing;
            const double km = applied_.longPath ? path->longKm : path->shortKm;
            // Rounding can reach 360: a bearing of 359.6 rounds to 360, and % 360 shows it as 0°.
            line += QStringLiteral(" → %1°, %2 км").arg(std::lround(bearing) % 360).arg(std::lround(km));
            if (applied_.longPath) line += QStringLiteral(" (длинный путь)");
        } else {
            line += QStringLiteral(" — ") + QString::fromStdString(reason);
        }
        lines.push_back(line);
    }
    // linesChanged is emitted only when the text differs, so repeated Status messages do not
    // redraw.
    if (lines == lines_) return;
    lines_ = lines;
    emit linesChanged();
}

}  // namespace virelo
