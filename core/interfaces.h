#pragma once

#include <cstdint>
#include <string>

namespace virelo {

// The serial port as the rotator link uses it. Every operation may raise
// virelo::Error with the component's message and " (Error: n)".
class SerialPort {
public:
    virtual ~SerialPort() = default;
    // Moves at most `count` waiting characters into `text` without waiting;
    // returns how many (0 when none wait).
    virtual int ReadStr(std::string& text, int count) = 0;
    // Hands one byte to the line, ahead of anything queued for output.
    virtual void TransmitChar(char ch) = 0;
    // Discards the input queue and/or the output queue.
    virtual void ClearBuffer(bool input, bool output) = 0;
    virtual bool IsOpen() const { return true; }
    // Bytes handed over that have not yet left for the line.
    virtual bool OutputPending() const { return false; }
};

// How a line is drawn: the target of a long-path turn is dashed, so short and
// long path are told apart by more than colour.
enum class LinePattern { Solid, Dashed };

// The map control: a picture of fixed control size that lines are drawn into.
class MapCanvas {
public:
    virtual ~MapCanvas() = default;
    virtual int ControlWidth() const = 0;
    virtual int ControlHeight() const = 0;
    // Replaces the picture with the bitmap file at `path`, which erases every
    // line. Raises the loader's error and leaves the picture as it was.
    virtual void LoadMap(const std::string& path) = 0;
    // A straight line from (x0,y0) to (x1,y1), in control pixels.
    virtual void DrawLine(int x0, int y0, int x1, int y1, std::uint32_t rgb, int penWidth,
                          LinePattern pattern) = 0;
    // A translucent wedge from (cx, cy) out to `radius` between the
    // azimuths `fromDeg` and `toDeg` (clockwise from up, the shorter way),
    // `opacity` 0..255. A canvas that shows no sectors ignores it.
    virtual void DrawSector(int /*cx*/, int /*cy*/, int /*radius*/, double /*fromDeg*/, double /*toDeg*/,
                            std::uint32_t /*rgb*/, int /*opacity*/)
    {
    }
};

enum class StatusLabel { Label1, Label4, Label5 };

// The red information lines of the main window. Texts are UTF-8.
class StatusView {
public:
    virtual ~StatusView() = default;
    virtual void ShowStatus(StatusLabel label, const std::string& text) = 0;
};

}  // namespace virelo
