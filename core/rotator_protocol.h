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
#include <functional>
#include <string>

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

// One run of the receive procedure, after a CR has arrived:
//  1. read at most 4 waiting characters
//  2. fewer than 4: Label1 = incomplete + chars                  -> 7
//  3. drop the 4th character
//  4. not an integer: Label1 = invalid + 3 chars                 -> 7
//  5. CurrentAzimuth := n; n > 360 or n <= 0: out of range       -> 7
//  6. applyReport(); Label1 = "Азимут: " + the 3 chars
//  7. empty the input queue
// An error in any step (the port or the redraw inside applyReport) shows its
// text in Label1; the input queue is still emptied so the next report starts
// clean. Nothing here raises, so the link never stops listening.
void ReceiveReport(SerialPort& port, std::int32_t& currentAzimuth, StatusView& status,
                   const std::function<void()>& applyReport);

}  // namespace virelo
