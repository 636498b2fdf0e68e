#pragma once

// Stored passwords that are quick to check, for tests only: the program
// itself makes every new one at full cost (platform/WebPassword.h) and
// reads these as an operator's old options.ini would hold them.

#include "core/web_access.h"
#include "platform/WebPassword.h"

#include <string>
#include <string_view>

namespace virelo::testing_support {

// The older form, PBKDF2-SHA256 with 1000 iterations.
inline std::string CheapPbkdf2Hash(std::string_view password, int iterations = 1000)
{
    PasswordHash h;
    h.iterations = iterations;
    h.salt = RandomBytes(kPasswordSaltBytes);
    h.key = DeriveWebKey(password, h.salt, iterations, kPasswordKeyBytes);
    return FormatPasswordHash(h);
}

}  // namespace virelo::testing_support
