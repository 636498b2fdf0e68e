#pragma once

#include "core/rotator_session.h"

#include <QObject>
#include <QString>

#include <cstdio>
#include <vector>

namespace virelo {

class Station;

// What the desktop shows in its status lines, for a station without
// windows: one line per event on standard error (the journal under
// systemd), with the time and the rotator's name. Reports themselves are
// not written (they come many times a second); what changes is: the link,
// faults, refused reports (once per text in a row), news, turns begun and
// ended.
class Journal : public QObject, public SessionObserver {
    Q_OBJECT
public:
    explicit Journal(Station& station, std::FILE* out = stderr, QObject* parent = nullptr);
    ~Journal() override;

    // A line of its own ("Virelo: …" as the desktop would show it in a box).
    void Write(const QString& text);

    void ReportRefused(RotatorSession& session, const std::string& shown) override;
    void TurnStarted(RotatorSession& session) override;
    void TurnEnded(RotatorSession& session, TurnEnd why) override;
    void LinkChanged(RotatorSession& session, const std::string& text) override;
    void Fault(RotatorSession& session, const std::string& text) override;
    void Notice(RotatorSession& session, const std::string& text) override;

private:
    void Follow();
    void WriteFor(RotatorSession& session, const QString& text);

    Station& station_;
    std::FILE* out_;
    std::vector<RotatorSession*> followed_;
    QString lastRefused_;
    QString cluster_;
};

}  // namespace virelo
