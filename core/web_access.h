#pragma once

// Who may use the remote-control page: the Host and Origin a request names,
// the sessions handed out for the password, the slowdown of wrong passwords
// per source address and the stored form of the password. Times are
// milliseconds of a steady clock the caller reads; random bytes and the key
// derivation come from the caller too, so this stays plain C++.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace virelo {

// Compares two secrets in a time that depends on their lengths only.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// What the Host header may name: the bound address (unless it is the
// wildcard), the machine's own addresses when bound to the wildcard, the
// loopback names when the page can be reached through loopback, and the
// host names the operator set. Only the listening port may follow a name
// (or none, when it is 80).
struct HostRules {
    std::string bindAddress;              // IPv4 text, "0.0.0.0" for all
    std::uint16_t port = 0;
    std::vector<std::string> localAddresses;  // used when bound to 0.0.0.0
    std::vector<std::string> names;           // the operator's host names
};
bool HostAllowed(std::string_view host, const HostRules& rules);

// A WebSocket's or form's Origin must be this very page: http:// or (behind
// a TLS proxy) https:// and the Host the request named.
bool OriginMatchesHost(std::string_view origin, std::string_view host);

// The value of cookie `name` in a Cookie header.
std::optional<std::string> CookieValue(std::string_view header, std::string_view name);

// Host names typed by the operator: separated by commas or spaces,
// lower-cased; each a DNS name or an IPv4 address.
std::vector<std::string> SplitHostNames(std::string_view text);
std::optional<std::string> HostNamesProblem(std::string_view text);

// Sessions handed out for the password: random tokens, dropped after
// `idleMs` without use; at most `capacity`, the least recently used going
// first.
class WebSessions {
public:
    explicit WebSessions(std::size_t capacity = 64, std::int64_t idleMs = 12LL * 3600 * 1000)
        : capacity_(capacity), idleMs_(idleMs)
    {
    }
    // Keeps `token` (from a strong random source) as a new session.
    void Add(const std::string& token, std::int64_t now);
    // Whether `token` is a live session; using it keeps it alive.
    bool Use(std::string_view token, std::int64_t now);
    void Remove(std::string_view token);
    void Clear() { sessions_.clear(); }
    std::size_t Size() const { return sessions_.size(); }

private:
    struct Entry {
        std::string token;
        std::int64_t lastUsed = 0;
    };
    void Expire(std::int64_t now);
    std::size_t capacity_;
    std::int64_t idleMs_;
    std::vector<Entry> sessions_;
};

// Wrong passwords slow down the address they come from: after the n-th
// failure in a row that address may try again only after min(2^(n-1), 60)
// seconds; a right password clears it. Other addresses are not affected.
// At most `capacity` addresses are remembered (the oldest go first), and one
// quiet for 15 minutes is forgotten.
class LoginThrottle {
public:
    explicit LoginThrottle(std::size_t capacity = 1024) : capacity_(capacity) {}
    // Milliseconds until `source` may try again (0: now).
    std::int64_t WaitMs(const std::string& source, std::int64_t now);
    void Failed(const std::string& source, std::int64_t now);
    void Succeeded(const std::string& source) { entries_.erase(source); }
    std::size_t Size() const { return entries_.size(); }

    static constexpr std::int64_t kMaxDelayMs = 60'000;
    static constexpr std::int64_t kForgetMs = 15 * 60'000;

private:
    struct Entry {
        int failures = 0;
        std::int64_t last = 0;
        std::int64_t allowedAt = 0;
    };
    void Forget(std::int64_t now);
    std::size_t capacity_;
    std::unordered_map<std::string, Entry> entries_;
};

// The password as options.ini keeps it:
//   pbkdf2-sha256$<iterations>$<salt, base64>$<derived key, base64>
struct PasswordHash {
    int iterations = 0;
    std::string salt;  // raw bytes
    std::string key;   // raw bytes
};
inline constexpr int kMinPasswordIterations = 1000;
inline constexpr int kMaxPasswordIterations = 10'000'000;
inline constexpr std::size_t kPasswordKeyBytes = 32;
inline constexpr std::size_t kPasswordSaltBytes = 16;

std::string FormatPasswordHash(const PasswordHash& hash);
// Nothing when the text is no such string (a wrong scheme, iterations out
// of range, a salt shorter than 8 bytes, a key of the wrong length).
std::optional<PasswordHash> ParsePasswordHash(std::string_view text);

// Derives `length` key bytes from the password and salt (PBKDF2-HMAC-SHA256).
using DeriveKey = std::function<std::string(std::string_view password, std::string_view salt, int iterations,
                                            std::size_t length)>;
// Whether `password` gives the stored key; compared in constant time.
bool VerifyPassword(std::string_view password, const PasswordHash& stored, const DeriveKey& derive);

std::string Base64Encode(std::string_view bytes);
std::optional<std::string> Base64Decode(std::string_view text);
// Lower-case hexadecimal.
std::string HexEncode(std::string_view bytes);

}  // namespace virelo
