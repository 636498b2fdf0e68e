#pragma once

#include <stdexcept>
#include <string>

namespace virelo {

// The one error class of the program. Its text (UTF-8) is what the operator
// sees in the message box or, inside the receive procedure, in Label1.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// Appends the full stop that the message box adds to a text whose last
// character sorts after '.' (letters and digits; not a blank, '.' or a quote).
std::string WithFinalStop(const std::string& message);

}  // namespace virelo
