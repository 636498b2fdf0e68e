#pragma once

#include "core/bitmap.h"
#include "core/error.h"
#include "core/interfaces.h"

#include <map>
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
    int transmitsBeforeFailure = -1;  // fail on the n-th transmission from now

    int ReadStr(std::string& text, int count) override
    {
        calls.push_back("read");
        if (failRead) throw Error("read failed (Error: 5)");
        text = input.substr(0, static_cast<std::size_t>(count));
        input.erase(0, text.size());
        return static_cast<int>(text.size());
    }
    void TransmitChar(char ch) override
    {
        calls.push_back("transmit");
        if (transmitsBeforeFailure == 0 || failTransmit)
            throw Error("TransmitCommChar function failed (Error: 9)");
        if (transmitsBeforeFailure > 0) --transmitsBeforeFailure;
        line.push_back(ch);
    }
    void ClearBuffer(bool in, bool out) override
    {
        calls.push_back(std::string("clear") + (in ? " in" : "") + (out ? " out" : ""));
        if (failClear) throw Error("PurgeComm function failed (Error: 5)");
        if (in) input.clear();
    }
};

class FakeStatus : public StatusView {
public:
    std::map<StatusLabel, std::string> text;
    std::vector<std::string> label1History;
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

    int ControlWidth() const override { return 400; }
    int ControlHeight() const override { return 400; }
    void LoadMap(const std::string& path) override
    {
        ops.push_back("load");
        if (failLoad) throw Error("Cannot open file " + path);
        loads.push_back(path);
        lines.clear();
        patterns.clear();
    }
    std::vector<LinePattern> patterns;  // since the last load
    void DrawLine(int x0, int y0, int x1, int y1, std::uint32_t rgb, int width, LinePattern pattern) override
    {
        patterns.push_back(pattern);
        ops.push_back(rgb == 0xFF0000 ? "red" : "blue");
        lines.push_back({x0, y0, x1, y1, rgb, width});
    }
};

}  // namespace virelo::testing_fakes
