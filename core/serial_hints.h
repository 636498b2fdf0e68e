#pragma once

// What to do about a serial port that failed, in Russian, for the first
// hour of an operator who sees "Unable to open com port (Error: 13)": the
// error texts themselves keep their words, the hint goes beside them.

#include <optional>
#include <string>
#include <string_view>

namespace virelo {

enum class ErrorNumbers {
    Posix,    // errno: 2 no such file, 13 permission denied, 16 busy
    Windows,  // GetLastError: 2 file not found, 5 access denied
};

// The number in a serial error's " (Error: n)", if it has one.
std::optional<int> SerialErrorNumber(std::string_view errorText);

// The hint for a serial failure with that text, or nothing when there is
// nothing particular to say.
std::optional<std::string> SerialErrorHint(std::string_view errorText, ErrorNumbers numbers);

// The short form for a line of the window: what is wrong and the fix.
std::optional<std::string> SerialErrorShortHint(std::string_view errorText, ErrorNumbers numbers);

}  // namespace virelo
