#pragma once

// Rotator controller frames (9600 baud, 8N1, no flow control):
//
//   position report   controller -> us   'D' 'D' 'D' CR   heading 1..360,
//                                                          leading zeros
//   turn command      us -> controller   'D' 'D' 'D' CR   target 0..999
//   stop command      us -> controller   CR
//
// No checksum, address or length. The fourth byte of a report is dropped
// unread; anything queued behind a report is discarded.

#include "core/interfaces.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace virelo {

inline constexpr char kCR = '\r';

inline constexpr const char* kIncompleteReport = "Поступило неполное число: ";
inline constexpr const char* kInvalidReport = "Поступили некорректные данные: ";
inline constexpr const char* kOutOfRangeReport = "Азимут больше 360: ";
inline constexpr const char* kValidReport = "Азимут: ";

struct CommandState {
    char CommandBuffer[4] = {0, 0, 0, 0};
    std::int32_t CommandLength = 0;
};

// Three ASCII digits of target (mod 1000) and CR into CommandBuffer;
// CommandLength := 4. Negative targets give characters below '0', unchecked.
void FormatCommand(CommandState& cmd, std::int32_t targetAzimuth);

// Transmits CommandLength bytes, then CommandLength := 0, then empties the
// output queue. A failed transmission raises and skips the rest, leaving
// CommandLength as it was.
void SendCommand(CommandState& cmd, SerialPort& port);

// The stop command: a lone CR; no queue is emptied.
void SendStop(SerialPort& port);

enum class ReportKind { Incomplete, Invalid, OutOfRange, Valid };

// A report checked: what kind it is, its number when it has one (also for
// an out-of-range report), and the status text for it (UTF-8).
struct ParsedReport {
    ReportKind kind = ReportKind::Incomplete;
    std::optional<std::int32_t> value;
    std::string shown;
};

// The checks of one report over the at most four characters read after a
// CR arrived:
//   fewer than 4 characters    Incomplete  "Поступило неполное число: " + chars
//   (the 4th character is dropped unread)
//   not an integer             Invalid     "Поступили некорректные данные: " + 3 chars
//   n > 360 or n <= 0          OutOfRange  "Азимут больше 360: " + 3 chars, value n
//   otherwise                  Valid       "Азимут: " + 3 chars, value n
ParsedReport ParseReport(std::string_view frame);

}  // namespace virelo
