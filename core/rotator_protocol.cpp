/*
 * Builds and reads the three-digit rotator protocol. FormatCommand writes an azimuth as three
 * ASCII digits plus CR into CommandState, and SendCommand transmits the buffer and empties it.
 * SendStop sends a bare CR. ParseReport classifies a received frame by its first three characters.
 */
#include "core/rotator_protocol.h"

#include "core/cp1251.h"
#include "core/error.h"
#include "core/parse_integer.h"

namespace virelo {

void FormatCommand(CommandState& cmd, std::int32_t targetAzimuth)
{
    // Each digit is taken by modulo and division: 400 gives '4', '0', '0', and 45 gives '0', '4',
    // '5'.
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

ParsedReport ParseReport(std::string_view frame)
{
    ParsedReport report;
    // A frame shorter than four characters is reported as incomplete, with whatever arrived shown.
    if (frame.size() < 4) {
        report.kind = ReportKind::Incomplete;
        report.shown = kIncompleteReport + Cp1251ToUtf8(frame);
        return report;
    }
    const std::string_view digits = frame.substr(0, 3);
    const std::string shown = Cp1251ToUtf8(digits);
    // TryParseInteger also accepts leading blanks, a sign or a hex prefix, so " 45" and "$2D" both
    // give 45.
    const auto value = TryParseInteger(digits);
    if (!value) {
        report.kind = ReportKind::Invalid;
        report.shown = kInvalidReport + shown;
        return report;
    }
    report.value = *value;
    // Zero and anything above 360 are out of range, yet report.value still carries the number.
    if (*value > 360 || *value <= 0) {
        report.kind = ReportKind::OutOfRange;
        report.shown = kOutOfRangeReport + shown;
        return report;
    }
    report.kind = ReportKind::Valid;
    report.shown = kValidReport + shown;
    return report;
}

}  // namespace virelo
