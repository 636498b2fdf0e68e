/*
 * Writes station events as timestamped lines to a C stream, for a station that runs without
 * windows. It subscribes as an observer to every rotator session the station lists, and it
 * subscribes again whenever the station's rotators change. It also logs cluster status changes and
 * cluster failures. Each session callback goes through WriteFor, which puts the rotator's name in
 * front of the text, and then through Write, which adds the local time and flushes.
 */
#include "station/Journal.h"

#include "station/Station.h"

#include <QDateTime>

#include <cmath>

namespace virelo {

namespace {

// Closed, and any value the switch does not name, falls through to the generic no-link text after
// the switch.
const char* LinkWords(LinkState state)
{
    switch (state) {
    case LinkState::Reporting:
        return "связь есть";
    case LinkState::Silent:
        return "блок управления не отвечает";
    case LinkState::Lost:
        return "связь потеряна";
    case LinkState::Closed:
        break;
    }
    return "нет связи";
}

}  // namespace

Journal::Journal(Station& station, std::FILE* out, QObject* parent) : QObject(parent), station_(station), out_(out)
{
    connect(&station_, &Station::rotatorsChanged, this, &Journal::Follow);
    // cluster_ holds the last status text, and it is updated whether or not a line is written. So
    // while the cluster is disabled, the first status is taken in silently and only later changes
    // are logged.
    connect(&station_, &Station::clusterStatusChanged, this, [this](const QString& text) {
        // A cluster never turned on is no news.
        if (text != cluster_ && !(cluster_.isEmpty() && !station_.Settings().clusterEnabled))
            Write(QStringLiteral("Кластер: ") + text);
        cluster_ = text;
    });
    connect(&station_, &Station::clusterFailed, this, &Journal::Write);
    Follow();
}

Journal::~Journal()
{
    // Leaves every followed session so none calls back into a destroyed observer; the sessions in
    // followed_ must still exist at this point.
    for (RotatorSession* s : followed_) s->Unsubscribe(this);
}

void Journal::Follow()
{
    // Old subscriptions are dropped first, so each listed session ends up subscribed exactly once
    // and sessions the station no longer lists stop reporting here.
    for (RotatorSession* s : followed_) s->Unsubscribe(this);
    followed_.clear();
    for (std::size_t i = 0; i < station_.RotatorCount(); ++i) {
        RotatorSession& s = station_.SessionAt(i);
        s.Subscribe(this);
        followed_.push_back(&s);
    }
}

void Journal::Write(const QString& text)
{
    // One write per line: lines of the station's threads never interleave.
    const QByteArray line = (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + text +
                             QLatin1Char('\n'))
                                .toUtf8();
    // The line is flushed at once so each event reaches the log as it happens, not when a buffer
    // fills.
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), out_);
    std::fflush(out_);
}

void Journal::WriteFor(RotatorSession& session, const QString& text)
{
    const std::size_t index = station_.IndexOf(session);
    // An index at or past RotatorCount means the station no longer lists this session, so a
    // generic name is used.
    const QString who = index < station_.RotatorCount() ? station_.RotatorName(index) : QStringLiteral("Ротатор");
    Write(who + QStringLiteral(": ") + text);
}

void Journal::ReportRefused(RotatorSession& session, const std::string& shown)
{
    // A controller sending the same bad report again and again is one line.
    const QString text = QString::fromStdString(shown);
    // Only consecutive repeats are suppressed; TurnStarted clears lastRefused_, so the same
    // refusal after a new turn is logged again.
    if (text == lastRefused_) return;
    lastRefused_ = text;
    WriteFor(session, text);
}

void Journal::TurnStarted(RotatorSession& session)
{
    lastRefused_.clear();
    WriteFor(session, QStringLiteral("поворот на %1°").arg(std::lround(session.Target().azimuth)));
}

void Journal::TurnEnded(RotatorSession& session, TurnEnd why)
{
    const QString words = why == TurnEnd::Arrived   ? QStringLiteral("поворот окончен: антенна на %1°")
                          : why == TurnEnd::Stopped ? QStringLiteral("поворот остановлен на %1°")
                                                    : QStringLiteral("поворот прерван на %1°");
    // The rounded map heading is written, for example 123.6 becomes 124°.
    WriteFor(session, words.arg(std::lround(session.MapHeading().azimuth)));
}

void Journal::LinkChanged(RotatorSession& session, const std::string& text)
{
    QString line = QString::fromUtf8(LinkWords(session.Link()));
    // The session's text is appended only when it is non-empty.
    if (!text.empty()) line += QStringLiteral(": ") + QString::fromStdString(text);
    WriteFor(session, line);
}

void Journal::Fault(RotatorSession& session, const std::string& text)
{
    WriteFor(session, QString::fromStdString(text));
}

void Journal::Notice(RotatorSession& session, const std::string& text)
{
    WriteFor(session, QString::fromStdString(text));
}

}  // namespace virelo
