#pragma once

// Who may use the remote-control page: the Host and Origin a request names,
// the sessions handed out for the password, the slowdown of wrong passwords
// and the stored forms of the password. Times are milliseconds of a steady
// clock the caller reads; random bytes and the key derivation come from the
// caller too, so this stays plain C++.

#include "core/web_limits.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <deque>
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
    explicit WebSessions(std::size_t capacity = web_limits::kSessions, std::int64_t idleMs = web_limits::kSessionIdleMs)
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
// seconds; a right password clears it. At most `capacity` addresses are
// remembered (the oldest go first), and one quiet for 15 minutes is
// forgotten.
//
// Wrong passwords from all addresses together slow down every address
// that has not given the right password before: once `globalFailures` came
// within kGlobalWindowMs (checks still under way counting as failures), the
// next try waits until enough of them have left the window. So taking
// turns among more addresses than are remembered gains nothing, while the
// operator's own devices, once logged in, are not held up by a stranger.
class LoginThrottle {
public:
    explicit LoginThrottle(std::size_t capacity = web_limits::kThrottledAddresses,
                           std::size_t trustedCapacity = web_limits::kTrustedAddresses,
                           int globalFailures = web_limits::kGlobalFailures)
        : capacity_(capacity), trustedCapacity_(trustedCapacity), globalFailures_(globalFailures)
    {
    }
    // Milliseconds until `source` may try again (0: now); `checking` is the
    // number of checks under way for addresses not trusted.
    std::int64_t WaitMs(const std::string& source, std::int64_t now, int checking = 0);
    void Failed(const std::string& source, std::int64_t now);
    void Succeeded(const std::string& source);
    // Whether `source` gave the right password before (one of the last
    // `trustedCapacity` to do so).
    bool Trusted(const std::string& source) const;
    std::size_t Size() const { return entries_.size(); }

    static constexpr std::int64_t kMaxDelayMs = web_limits::kMaxLoginDelayMs;
    static constexpr std::int64_t kForgetMs = web_limits::kForgetAddressMs;

private:
    struct Entry {
        int failures = 0;
        std::int64_t last = 0;
        std::int64_t allowedAt = 0;
    };
    void Forget(std::int64_t now);
    std::size_t capacity_;
    std::size_t trustedCapacity_;
    int globalFailures_;
    std::unordered_map<std::string, Entry> entries_;
    std::deque<std::int64_t> recentFailures_;  // of addresses not trusted, oldest first
    std::vector<std::string> trusted_;         // most recent last
};

// The password as options.ini kept it before Argon2id (still read, and
// replaced at the next right login):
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

// New passwords are stored in Argon2id's standard encoded form (the
// reference library's own):
//   $argon2id$v=19$m=<memory, KiB>,t=<passes>,p=<lanes>$<salt>$<hash>
// with base64 without padding. The costs read are bounded so that a
// hand-edited value cannot make a check take the machine's memory.
struct Argon2Hash {
    std::uint32_t memoryKiB = 0;
    std::uint32_t passes = 0;
    std::uint32_t lanes = 0;
    std::string salt;  // raw bytes
    std::string key;   // raw bytes
};
inline constexpr std::uint32_t kMaxArgon2MemoryKiB = 256 * 1024;
inline constexpr std::uint32_t kMaxArgon2Passes = 16;
inline constexpr std::uint32_t kMaxArgon2Lanes = 16;

std::string FormatArgon2Hash(const Argon2Hash& hash);
// Nothing when the text is no such string (another type or version, a
// cost out of range, a salt shorter than 8 bytes, a hash shorter than 16).
std::optional<Argon2Hash> ParseArgon2Hash(std::string_view text);
// Whether `text` is a stored password in either form.
bool IsPasswordHash(std::string_view text);
// Whether a stored password should be hashed anew at the next right login:
// it is in the older form or costs less than `memoryKiB` and `passes`.
bool PasswordHashOutdated(std::string_view text, std::uint32_t memoryKiB, std::uint32_t passes);

// Derives `length` key bytes from the password and salt (PBKDF2-HMAC-SHA256).
using DeriveKey = std::function<std::string(std::string_view password, std::string_view salt, int iterations,
                                            std::size_t length)>;
// Whether `password` gives the stored key; compared in constant time.
bool VerifyPassword(std::string_view password, const PasswordHash& stored, const DeriveKey& derive);

std::string Base64Encode(std::string_view bytes);
std::optional<std::string> Base64Decode(std::string_view text);
// Base64 without the trailing '=' (as Argon2's encoded form writes it).
std::string Base64EncodeUnpadded(std::string_view bytes);
std::optional<std::string> Base64DecodeUnpadded(std::string_view text);
// Lower-case hexadecimal.
std::string HexEncode(std::string_view bytes);

}  // namespace virelo
