#pragma once

#include <stdexcept>
#include <string>

namespace virelo {

// What went wrong, for code that must tell failures apart; the text is for
// the operator only and is never compared.
enum class ErrorKind {
    General,
    Conversion,  // a text is no whole number
    File,        // a file cannot be opened, read or written
    Bitmap,      // a map file is not a usable bitmap
    Serial,      // the serial port refused an operation
    Network,     // a socket cannot be bound or used
    Settings,    // a settings value cannot be used or kept
    Controller,  // a rotator controller or its library reported a failure
    Refused,     // a protection of the rotator refused the request (core/safety_supervisor.h)
};

// The one error class of the program. Its text (UTF-8) is what the operator
// sees in the message box or, inside the receive procedure, in Label1.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, ErrorKind kind = ErrorKind::General)
        : std::runtime_error(message), kind_(kind) {}
    Error(ErrorKind kind, const std::string& message) : Error(message, kind) {}

    ErrorKind Kind() const { return kind_; }

private:
    ErrorKind kind_;
};

// Appends the full stop that the message box adds to a text whose last
// character sorts after '.' (letters and digits; not a blank, '.' or a quote).
std::string WithFinalStop(const std::string& message);

}  // namespace virelo
