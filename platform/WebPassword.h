#pragma once

// The remote-control page's password as options.ini keeps it: PBKDF2 with
// HMAC-SHA256 through Qt's QPasswordDigestor, a random salt from the
// system's generator, the iteration count stored with it
// (core/web_access.h has the text form).

#include <string>
#include <string_view>

namespace virelo {

// About a twentieth of a second on a small machine: slow for guessing, quick
// enough for the GUI thread at a login.
inline constexpr int kWebPasswordIterations = 60'000;
inline constexpr int kMinWebPasswordLength = 6;

// The stored form of `password` with a fresh salt.
std::string HashWebPassword(std::string_view password, int iterations = kWebPasswordIterations);
// Whether `password` matches `stored` (false for a stored text that is no hash).
bool CheckWebPassword(std::string_view password, std::string_view stored);
// PBKDF2-HMAC-SHA256.
std::string DeriveWebKey(std::string_view password, std::string_view salt, int iterations, std::size_t length);
// `count` bytes from the system's cryptographically strong generator.
std::string RandomBytes(std::size_t count);

}  // namespace virelo
