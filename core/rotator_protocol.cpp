#include "core/rotator_protocol.h"

#include "core/cp1251.h"
#include "core/error.h"
#include "core/parse_integer.h"

namespace virelo {

void FormatCommand(CommandState& cmd, std::int32_t targetAzimuth)
{
    cmd.CommandBuffer[0] = static_cast<char>('0' + (targetAzimuth % 1000) / 100);
    cmd.CommandBuffer[1] = static_cast<char>('0' + (targetAzimuth % 100) / 10);
    cmd.CommandBuffer[2] = static_cast<char>('0' + targetAzimuth % 10);
    cmd.CommandBuffer[3] = kCR;
    cmd.CommandLength = 4;
}

void SendCommand(CommandState& cmd, SerialPort& port)
{
    for (std::int32_t i = 0; i < cmd.CommandLength && i < 4; ++i)
        port.TransmitChar(cmd.CommandBuffer[i]);
    cmd.CommandLength = 0;
    port.ClearBuffer(false, true);
}

void SendStop(SerialPort& port)
{
    port.TransmitChar(kCR);
}

namespace {

// Steps 1 to 6; returns normally or raises.
void CheckReport(SerialPort& port, std::int32_t& currentAzimuth, StatusView& status,
                 const std::function<void()>& applyReport)
{
    std::string text;
    const int count = port.ReadStr(text, 4);
    if (count != 4) {
        status.ShowStatus(StatusLabel::Label1, kIncompleteReport + Cp1251ToUtf8(text));
        return;
    }
    text.pop_back();
    const auto shown = Cp1251ToUtf8(text);
    const auto value = TryParseInteger(text);
    if (!value) {
        status.ShowStatus(StatusLabel::Label1, kInvalidReport + shown);
        return;
    }
    currentAzimuth = *value;
    if (*value > 360 || *value <= 0) {
        status.ShowStatus(StatusLabel::Label1, kOutOfRangeReport + shown);
        return;
    }
    applyReport();
    status.ShowStatus(StatusLabel::Label1, kValidReport + shown);
}

}  // namespace

void ReceiveReport(SerialPort& port, std::int32_t& currentAzimuth, StatusView& status,
                   const std::function<void()>& applyReport)
{
    try {
        CheckReport(port, currentAzimuth, status, applyReport);
    } catch (const std::exception& e) {
        status.ShowStatus(StatusLabel::Label1, e.what());
    }
    try {
        port.ClearBuffer(true, false);
    } catch (const std::exception& e) {
        status.ShowStatus(StatusLabel::Label1, e.what());
    }
}

}  // namespace virelo
