#pragma once

#include "core/controller_settings.h"
#include "core/cty.h"
#include "core/dx_target.h"
#include "core/rotator_session.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace virelo {

class WsjtxListener;

// WSJT-X and JTDX as a source of targets ([WSJTX] in options.ini): the DX
// station of each instance's Status messages turns a rotator as the turn
// policy allows (core/dx_target.h), to the DX grid's centre or, without one,
// by the prefix table, the short or the long path as set. With several
// rotators the band of the dial frequency picks one, as N1MM's <freqband>
// does; with none serving it nothing turns and the operator is told. Every
// other message (decodes, replies, a replay's old decodes) turns nothing.
// A client of the sessions like the PST and N1MM inputs: a refused turn is
// told through the session it was for.
class WsjtxInput : public QObject {
    Q_OBJECT
public:
    // A rotator it may turn, and the bands it serves (MHz).
    struct Rotator {
        RotatorSession* session = nullptr;
        std::vector<double> bands;
    };

    explicit WsjtxInput(QObject* parent = nullptr);
    ~WsjtxInput() override;

    // Starts, moves or stops the input and takes the station's locator and
    // prefix table from `settings`. Returns the failures, one text each.
    std::vector<std::string> Apply(const ControllerSettings& settings);
    // The station's rotators, the first first, and the active one. The
    // sessions must outlive this or be replaced first.
    void SetRotators(std::vector<Rotator> rotators, std::size_t active);

    // One line per instance with a DX station, the most recent first:
    // "WSJT-X: JA1ABC PM95 → 37°".
    QStringList Lines() const { return lines_; }
    // The operator's click: turns to the DX station heard most recently.
    void TurnToLatest();

    WsjtxListener& Listener() { return *listener_; }

signals:
    void linesChanged();

private:
    void Take(const WsjtxMessage& message);
    void Turn(const WsjtxInstances::Instance& instance);
    RotatorSession* Route(std::uint64_t dialHz);
    std::optional<GreatCirclePath> PathOf(const WsjtxInstances::Instance& instance, std::string* reason);
    const CtyTable* Table();
    void Announce(const std::string& text);
    void ShowLines();

    std::unique_ptr<WsjtxListener> listener_;
    WsjtxSettings applied_;
    bool appliedOnce_ = false;
    WsjtxInstances instances_;
    std::vector<Rotator> rotators_;
    std::size_t active_ = 0;
    std::optional<LatLon> station_;
    std::string ctyFile_;
    std::shared_ptr<const CtyTable> table_;
    bool tableTried_ = false;
    QStringList lines_;
    QElapsedTimer lastRejection_;
};

}  // namespace virelo
