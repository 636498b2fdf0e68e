/*
 * Runs the built-in rotator's report receiver on fuzz bytes through a fake serial line, with a map
 * and a status observer attached to a rotator session. The input is cut into chunks, each led by a
 * length byte. Whenever the queue holds a CR, ReceiveReport runs. The status text must then start
 * with one of the four report texts, with the queue empty, nothing transmitted and no turn in
 * progress.
 */
#include "tests/support/manual_timer.h"
#include "core/builtin_rotator.h"
#include "core/interfaces.h"
#include "core/map_view.h"
#include "core/rotator_session.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// The line: bytes arrive in chunks; after each chunk that holds a CR the
// receive procedure runs, as the serial port's event does.
class Line : public virelo::SerialPort {
public:
    std::string queue, sent;
    // Hands out up to count queued bytes and removes them, as a port read does; an empty queue
    // gives 0.
    int ReadStr(std::string& text, int count) override
    {
        text = queue.substr(0, static_cast<std::size_t>(count));
        queue.erase(0, text.size());
        return static_cast<int>(text.size());
    }
    void TransmitChar(char ch) override { sent.push_back(ch); }
    // Clears only the input queue; sent is kept, so the check below sees any byte ever
    // transmitted.
    void ClearBuffer(bool input, bool) override
    {
        if (input) queue.clear();
    }
};

class Canvas : public virelo::MapCanvas {
public:
    int ControlWidth() const override { return 400; }
    int ControlHeight() const override { return 400; }
    void LoadMap(const std::string&) override {}
    void DrawLine(int, int, int, int, std::uint32_t, int, virelo::LinePattern) override {}
};

class Status : public virelo::SessionObserver {
public:
    std::string label1;
    void HeadingApplied(virelo::RotatorSession&, const std::string& text) override { label1 = text; }
    void ReportRefused(virelo::RotatorSession&, const std::string& text) override { label1 = text; }
    void Fault(virelo::RotatorSession&, const std::string& text) override { label1 = text; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Line line;
    Canvas canvas;
    Status status;
    // The session takes ownership of the rotator, so a reference is kept first for calling
    // ReceiveReport directly.
    auto owned = std::make_unique<virelo::BuiltinRotator>(line);
    virelo::BuiltinRotator& rotator = *owned;
    virelo::RotatorSession session(std::move(owned), std::make_unique<virelo::ManualTimer>());
    virelo::MapView map(canvas);
    map.Show(session);
    session.Subscribe(&status);
    std::size_t i = 0;
    while (i < size) {
        // First byte of each chunk: its length; the rest goes on the line.
        const std::size_t n = std::min<std::size_t>(data[i] % 16 + 1, size - i - 1);
        line.queue.append(reinterpret_cast<const char*>(data + i + 1), n);
        i += n + 1;
        // With no CR queued no event would fire, so the bytes accumulate for the next chunk.
        if (line.queue.find('\r') == std::string::npos) continue;
        rotator.ReceiveReport();
        // Every run ends in one of the four texts with the queue emptied.
        const std::string& t = status.label1;
        const bool known = t.rfind(virelo::kIncompleteReport, 0) == 0 || t.rfind(virelo::kInvalidReport, 0) == 0 ||
                           t.rfind(virelo::kOutOfRangeReport, 0) == 0 || t.rfind(virelo::kValidReport, 0) == 0;
        if (!known || !line.queue.empty() || !line.sent.empty()) std::abort();
        if (session.TurnInProgress != 0) std::abort();
    }
    return 0;
}
