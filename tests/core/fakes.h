/*
 * Test doubles for the serial port, status view, map canvas, rotator controller and session
 * observer. Each records what it is asked into public vectors that a test reads back, and boolean
 * flags make chosen calls throw Error. FakeRotator keeps the RotatorEvents pointer passed to
 * SetEvents, and its Report and Link push readings and link changes through that pointer, so
 * SetEvents must come first. SessionLog gathers what a session tells its observer; given a MapView
 * with a draw error, that error replaces the shown heading text.
 */
#pragma once

#include "tests/support/manual_timer.h"
#include "core/bitmap.h"
#include "core/error.h"
#include "core/interfaces.h"
#include "core/map_view.h"
#include "core/rotator.h"
#include "core/rotator_session.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace virelo::testing_fakes {

// A serial port whose input queue the test fills and whose line it reads.
class FakePort : public SerialPort {
public:
    std::string input;   // waiting characters
    std::string line;    // bytes that reached the line
    std::vector<std::string> calls;
    bool failRead = false, failTransmit = false, failClear = false;
    bool outputPending = false;  // what was transmitted has not yet left
    // At -1 transmissions never fail. A positive n lets n transmissions through, counting down,
    // and then throws. For example, 2 means the third throws. Once at 0 it stays there, so every
    // later transmission throws too.
    int transmitsBeforeFailure = -1;  // fail on the n-th transmission from now

    // Takes up to count characters from the front of input, removes them, and returns how many
    // were taken: fewer when the queue is short, 0 when it is empty. "read" is logged before the
    // failure check, so failed reads still appear in calls.
    int ReadStr(std::string& text, int count) override
    {
        calls.push_back("read");
        if (failRead) throw Error("read failed (Error: 5)");
        text = input.substr(0, static_cast<std::size_t>(count));
        input.erase(0, text.size());
        return static_cast<int>(text.size());
    }
    // The failure check comes before push_back, so a failing character never reaches line.
    void TransmitChar(char ch) override
    {
        calls.push_back("transmit");
        if (transmitsBeforeFailure == 0 || failTransmit)
            throw Error("TransmitCommChar function failed (Error: 9)");
        if (transmitsBeforeFailure > 0) --transmitsBeforeFailure;
        line.push_back(ch);
    }
    // Logged as "clear", "clear in", "clear out" or "clear in out". Only an input purge changes
    // state, since line holds bytes that have already left.
    void ClearBuffer(bool in, bool out) override
    {
        calls.push_back(std::string("clear") + (in ? " in" : "") + (out ? " out" : ""));
        if (failClear) throw Error("PurgeComm function failed (Error: 5)");
        if (in) input.clear();
    }
    bool OutputPending() const override { return outputPending; }
};

class FakeStatus : public StatusView {
public:
    std::map<StatusLabel, std::string> text;
    std::vector<std::string> label1History;
    // label1History keeps every Label1 text in order, while text keeps only the latest text per
    // label.
    void ShowStatus(StatusLabel label, const std::string& t) override
    {
        text[label] = t;
        if (label == StatusLabel::Label1) label1History.push_back(t);
    }
};

// Records what is drawn: every load wipes the lines.
class FakeCanvas : public MapCanvas {
public:
    struct LineOp {
        int x0, y0, x1, y1;
        std::uint32_t rgb;
        int width;
        bool operator==(const LineOp&) const = default;
    };
    std::vector<std::string> loads;
    std::vector<LineOp> lines;  // since the last load
    std::vector<std::string> ops;
    bool failLoad = false;

    // Fixed at 400 by 400, the size the geometry tests call the standard control.
    int ControlWidth() const override { return 400; }
    int ControlHeight() const override { return 400; }
    // A failed load throws before anything is recorded or cleared, so the previous map's lines and
    // patterns survive.
    void LoadMap(const std::string& path) override
    {
        ops.push_back("load");
        if (failLoad) throw Error("Cannot open file " + path);
        loads.push_back(path);
        lines.clear();
        patterns.clear();
    }
    std::vector<LinePattern> patterns;  // since the last load
    // ops names a line by colour: exactly 0xFF0000 is "red", and any other colour is "blue". The
    // pattern goes into patterns because LineOp has no pattern field to compare.
    void DrawLine(int x0, int y0, int x1, int y1, std::uint32_t rgb, int width, LinePattern pattern) override
    {
        patterns.push_back(pattern);
        ops.push_back(rgb == 0xFF0000 ? "red" : "blue");
        lines.push_back({x0, y0, x1, y1, rgb, width});
    }
};

// A controller that records what it is asked and reports what the test
// makes it report.
class FakeRotator : public Rotator {
public:
    RotatorEvents* events = nullptr;
    std::vector<std::string> calls;
    RotatorLimits limits{0, 360, 0, 90};
    RotatorCapabilities capabilities;
    LinkState state = LinkState::Reporting;
    bool failSend = false;

    void SetEvents(RotatorEvents* e) override { events = e; }
    // failSend throws before recording, so a failed turn leaves no entry. TurnTo(45, 10.5) records
    // "turn 45.00 10.50".
    void TurnTo(double az, double el) override
    {
        if (failSend) throw Error("TransmitCommChar function failed (Error: 9)");
        char text[64];
        std::snprintf(text, sizeof text, "turn %.2f %.2f", az, el);
        calls.push_back(text);
    }
    void Stop() override { calls.push_back("stop"); }
    void Park() override { calls.push_back("park"); }
    void DropPending() override { calls.push_back("drop"); }
    LinkState State() const override { return state; }
    RotatorLimits Limits() const override { return limits; }
    RotatorCapabilities Capabilities() const override { return capabilities; }
    std::string Description() const override { return "Fake rotator"; }

    // The shown text carries the azimuth rounded by lround, so 52.6 shows as 53. The third report
    // field is always nullopt.
    void Report(double az, double el = 0, std::optional<bool> moving = {})
    {
        char shown[64];
        std::snprintf(shown, sizeof shown, "Азимут: %ld", std::lround(az));
        events->HeadingReported(HeadingReport{az, el, std::nullopt, shown, moving});
    }
    void Link(LinkState s, const std::string& text = {})
    {
        // The state is set before the event, so a handler that calls State() sees the new value.
        state = s;
        events->LinkStateChanged(s, text);
    }
};

// What the main window shows of a session: the status line's texts and the
// news under the information panel.
class SessionLog : public SessionObserver {
public:
    explicit SessionLog(const MapView* map = nullptr) : map_(map) {}
    std::vector<std::string> label1;
    std::vector<std::string> notices;
    std::vector<std::string> events;

    void HeadingApplied(RotatorSession&, const std::string& shown) override
    {
        // A pending draw error on the map takes precedence over the heading text.
        label1.push_back(map_ && map_->DrawError() ? *map_->DrawError() : shown);
    }
    void ReportRefused(RotatorSession&, const std::string& shown) override { label1.push_back(shown); }
    void Fault(RotatorSession&, const std::string& text) override { label1.push_back(text); }
    void LinkChanged(RotatorSession& s, const std::string& text) override
    {
        // The link is logged as the enum's integer value. Empty text adds nothing to label1.
        events.push_back("link " + std::to_string(static_cast<int>(s.Link())));
        if (!text.empty()) label1.push_back(text);
    }
    void TurnStarted(RotatorSession&) override { events.push_back("turn"); }
    void TurnEnded(RotatorSession&, TurnEnd why) override
    {
        events.push_back(why == TurnEnd::Arrived ? "arrived" : why == TurnEnd::Stopped ? "stopped" : "interrupted");
    }
    void LimitsChanged(RotatorSession&) override { events.push_back("limits"); }
    void Notice(RotatorSession&, const std::string& text) override { notices.push_back(text); }
    // The most recent label1 entry, or an empty string when there is none.
    std::string Label1() const { return label1.empty() ? std::string() : label1.back(); }

private:
    const MapView* map_;
};

}  // namespace virelo::testing_fakes
