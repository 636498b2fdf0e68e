/*
 * Checks what the remote-control page receives and stores: the Host, Origin and Cookie headers,
 * the operator's host-name lists, login sessions, the slowdown after wrong passwords, and the two
 * stored password forms along with the Base64 and hex coding they need. Sessions and the throttle
 * keep their state in member containers and expire it lazily on each call, using the millisecond
 * time the caller passes in. The parsers bound every value they read. VerifyPassword recomputes a
 * PBKDF2 key through the caller's derive function and compares the result with ConstantTimeEqual.
 */
#include "core/web_access.h"
#include "core/text.h"

#include "core/listener_config.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace virelo {

namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsLoopbackName(std::string_view name)
{
    // "[::1]" is matched whole, brackets included, as a Host header names it. Any address
    // ParseBindAddress accepts whose first octet is 127 also counts as loopback.
    if (name == "localhost" || name == "[::1]") return true;
    const auto octets = ParseBindAddress(name);
    return octets && (*octets)[0] == 127;
}

// A DNS name: labels of letters, digits and hyphens, or an IPv4 address.
bool IsHostName(std::string_view name)
{
    // An IPv4 address is accepted before the label rules apply. Otherwise a trailing dot leaves an
    // empty last label and is rejected, as are labels over 63 characters and labels that start or
    // end with a hyphen.
    if (name.empty() || name.size() > 253) return false;
    if (ParseBindAddress(name)) return true;
    std::size_t label = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '.') {
            if (label == 0 || name[i - 1] == '-') return false;
            label = 0;
            continue;
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
        if (c == '-' && label == 0) return false;
        if (++label > 63) return false;
    }
    return label > 0 && name.back() != '-';
}

}  // namespace

bool ConstantTimeEqual(std::string_view a, std::string_view b)
{
    // A length mismatch alone already makes the result false. The loop still runs over the longer
    // length, reading missing bytes as zero, so the time depends on the lengths only.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        diff = static_cast<unsigned char>(diff | (x ^ y));
    }
    return diff == 0;
}

bool HostAllowed(std::string_view host, const HostRules& rules)
{
    std::string_view name = host;
    std::optional<std::uint32_t> port;
    // Only a colon after any closing bracket starts a port, so "[::1]" keeps its colons while
    // "[::1]:8080" and "host:8080" lose ":8080". A colon followed by no digits, or by anything
    // other than digits, rejects the Host.
    const std::size_t colon = name.rfind(':');
    if (colon != std::string_view::npos && name.find(']', colon) == std::string_view::npos) {
        const std::string_view digits = name.substr(colon + 1);
        std::uint32_t n = 0;
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return false;
        port = n;
        name = name.substr(0, colon);
    }
    // No port means 80. For example, "Example.ORG.:8080" with port 8080 leaves "example.org" after
    // lower-casing and dropping the trailing dot.
    if (port.value_or(80) != rules.port) return false;
    std::string lower = AsciiLower(name);
    if (!lower.empty() && lower.back() == '.') lower.pop_back();
    if (lower.empty()) return false;
    const bool wildcard = rules.bindAddress == "0.0.0.0";
    // Loopback names are settled here and never reach the operator's names. They are allowed when
    // bound to the wildcard or to a loopback address, and refused otherwise.
    if (IsLoopbackName(lower)) return wildcard || IsLoopbackName(rules.bindAddress);
    if (!wildcard && lower == rules.bindAddress) return true;
    if (wildcard && std::find(rules.localAddresses.begin(), rules.localAddresses.end(), lower) != rules.localAddresses.end())
        return true;
    for (const std::string& n : rules.names)
        if (AsciiLower(n) == lower) return true;
    return false;
}

bool OriginMatchesHost(std::string_view origin, std::string_view host)
{
    const std::string o = AsciiLower(origin), h = AsciiLower(host);
    // The comparison is whole and case-insensitive, so a trailing slash, a path or a different
    // port in the Origin fails. An empty Host never matches.
    return !h.empty() && (o == "http://" + h || o == "https://" + h);
}

std::optional<std::string> CookieValue(std::string_view header, std::string_view name)
{
    // Pairs are split on ';'. Leading spaces of a pair and trailing spaces of a value are dropped,
    // the name must match exactly (case counts), pairs without '=' are skipped, and the first
    // match wins. One surrounding pair of double quotes is removed from the value.
    while (!header.empty()) {
        const std::size_t semi = header.find(';');
        std::string_view pair = header.substr(0, semi);
        header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        const std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
        std::string_view value = pair.substr(eq + 1);
        while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

std::vector<std::string> SplitHostNames(std::string_view text)
{
    std::vector<std::string> names;
    std::string current;
    for (char c : text) {
        // Commas, semicolons, spaces and tabs all separate names, and runs of them give no empty
        // names.
        if (c == ',' || c == ' ' || c == ';' || c == '\t') {
            if (!current.empty()) names.push_back(AsciiLower(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) names.push_back(AsciiLower(current));
    return names;
}

std::optional<std::string> HostNamesProblem(std::string_view text)
{
    // The length cap is checked before splitting. After that, the first name that fails IsHostName
    // is reported in the returned text; nothing returned means every name passed.
    if (text.size() > 1024) return "имена узлов: до 1024 символов";
    for (const std::string& name : SplitHostNames(text))
        if (!IsHostName(name))
            return "имя узла «" + name + "»: буквы, цифры, точки и дефисы";
    return std::nullopt;
}

void WebSessions::Expire(std::int64_t now)
{
    // A session idle for exactly idleMs_ still lives; one millisecond more drops it.
    std::erase_if(sessions_, [&](const Entry& e) { return now - e.lastUsed > idleMs_; });
}

void WebSessions::Add(const std::string& token, std::int64_t now)
{
    // Expiring first lets dead sessions free room, so a live session is evicted only when live
    // sessions alone reach capacity.
    Expire(now);
    if (sessions_.size() >= capacity_) {
        const auto oldest = std::min_element(sessions_.begin(), sessions_.end(),
                                             [](const Entry& a, const Entry& b) { return a.lastUsed < b.lastUsed; });
        sessions_.erase(oldest);
    }
    sessions_.push_back({token, now});
}

bool WebSessions::Use(std::string_view token, std::int64_t now)
{
    Expire(now);
    // Every stored token is compared, whatever matches, in constant time.
    Entry* found = nullptr;
    // The loop keeps going after a match. An empty token is never accepted, even if an empty one
    // was stored.
    for (Entry& e : sessions_)
        if (ConstantTimeEqual(e.token, token) && !token.empty()) found = &e;
    if (!found) return false;
    found->lastUsed = now;
    return true;
}

void WebSessions::Remove(std::string_view token)
{
    // Every stored copy of the token is removed.
    std::erase_if(sessions_, [&](const Entry& e) { return ConstantTimeEqual(e.token, token); });
}

void LoginThrottle::Forget(std::int64_t now)
{
    // Addresses quiet for more than kForgetMs are dropped. Global failures leave once they are
    // kGlobalWindowMs old or older.
    std::erase_if(entries_, [&](const auto& e) { return now - e.second.last > kForgetMs; });
    while (!recentFailures_.empty() && now - recentFailures_.front() >= web_limits::kGlobalWindowMs)
        recentFailures_.pop_front();
}

bool LoginThrottle::Trusted(const std::string& source) const
{
    return std::find(trusted_.begin(), trusted_.end(), source) != trusted_.end();
}

std::int64_t LoginThrottle::WaitMs(const std::string& source, std::int64_t now, int checking)
{
    Forget(now);
    std::int64_t wait = 0;
    if (const auto it = entries_.find(source); it != entries_.end())
        wait = std::max<std::int64_t>(0, it->second.allowedAt - now);
    // Trusted addresses wait only for their own per-address delay and ignore the global count.
    if (Trusted(source)) return wait;
    // The try is let through once fewer than kGlobalFailures are counted:
    // `excess` of the failures in the window must leave it first.
    const auto counted = static_cast<std::int64_t>(recentFailures_.size()) + std::max(checking, 0);
    // Example with globalFailures_ at 5: six failures in the window and no checks give counted 6
    // and excess 2, so the wait lasts until the second oldest failure leaves, leaving four. With
    // three failures and ten checks, excess is 9, more than the stored failures, so a one-second
    // wait is returned.
    const std::int64_t excess = counted - globalFailures_ + 1;
    if (excess <= 0) return wait;
    if (excess > static_cast<std::int64_t>(recentFailures_.size()))
        return std::max<std::int64_t>(wait, 1000);  // checks under way alone fill it
    const std::int64_t leaves = recentFailures_[static_cast<std::size_t>(excess - 1)] + web_limits::kGlobalWindowMs;
    return std::max(wait, leaves - now);
}

void LoginThrottle::Failed(const std::string& source, std::int64_t now)
{
    Forget(now);
    // Failures from trusted addresses still raise their own delay below, but they are kept out of
    // the global count.
    if (!Trusted(source)) {
        recentFailures_.push_back(now);
        // Only the newest few can ever decide a wait.
        while (recentFailures_.size() > 4 * static_cast<std::size_t>(globalFailures_))
            recentFailures_.pop_front();
    }
    auto it = entries_.find(source);
    if (it == entries_.end()) {
        // When the map is full, a new address evicts the address whose last failure is oldest.
        if (entries_.size() >= capacity_) {
            const auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                                 [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
            entries_.erase(oldest);
        }
        it = entries_.emplace(source, Entry{}).first;
    }
    Entry& e = it->second;
    e.failures = std::min(e.failures + 1, 30);
    e.last = now;
    // The delay doubles from one second: 1, 2 and 4 s for the first three failures, capped at
    // kMaxDelayMs. From the eighth failure on it is the cap outright, and the count stops at 30,
    // so the shift never grows large.
    const std::int64_t delay = e.failures >= 8 ? kMaxDelayMs : std::min<std::int64_t>(kMaxDelayMs, 1000LL << (e.failures - 1));
    e.allowedAt = now + delay;
}

void LoginThrottle::Succeeded(const std::string& source)
{
    // A right password clears the address's delay and moves the address to the newest end of the
    // trusted list, evicting the oldest entry when full. With trustedCapacity_ at 0, nothing is
    // kept.
    entries_.erase(source);
    std::erase(trusted_, source);
    if (trusted_.size() >= trustedCapacity_ && !trusted_.empty()) trusted_.erase(trusted_.begin());
    if (trustedCapacity_ > 0) trusted_.push_back(source);
}

std::string Base64Encode(std::string_view bytes)
{
    std::string out;
    std::size_t i = 0;
    // Each full group of three bytes gives four characters, six bits each, taken from the top.
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                                static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                                static_cast<unsigned char>(bytes[i + 2]);
        for (int s : {18, 12, 6, 0}) out += kBase64[(v >> s) & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One leftover byte gives two characters and "==", and two leftover bytes give three
    // characters and "=", so the output length is always a multiple of four.
    if (rest > 0) {
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += rest == 2 ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> Base64Decode(std::string_view text)
{
    // Only the last quartet may hold '=', and only in its third or fourth place. A non-'=' after a
    // '=' is rejected, and empty input decodes to an empty string.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t v = 0;
        int pad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            std::size_t d;
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
                d = 0;
            } else {
                if (pad) return std::nullopt;
                d = kBase64.find(c);
                if (d == std::string_view::npos) return std::nullopt;
            }
            v = v << 6 | static_cast<std::uint32_t>(d);
        }
        // Each '=' drops one trailing byte from the 24 bits of the quartet.
        out += static_cast<char>(v >> 16);
        if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(v & 0xFF);
    }
    return out;
}

std::string Base64EncodeUnpadded(std::string_view bytes)
{
    std::string out = Base64Encode(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

std::optional<std::string> Base64DecodeUnpadded(std::string_view text)
{
    // A length of 4k+1 cannot come from any byte count, and any '=' is refused. The rest is padded
    // to a multiple of four; for example, six characters get two '=' and decode to four bytes.
    if (text.size() % 4 == 1 || text.find('=') != std::string_view::npos) return std::nullopt;
    std::string padded(text);
    padded.append((4 - text.size() % 4) % 4, '=');
    return Base64Decode(padded);
}

std::string HexEncode(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // The high nibble is written first.
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

std::string FormatPasswordHash(const PasswordHash& hash)
{
    // Salt and key are written in padded Base64, which ParsePasswordHash reads back.
    return std::string(kScheme) + "$" + std::to_string(hash.iterations) + "$" + Base64Encode(hash.salt) + "$" +
           Base64Encode(hash.key);
}

std::optional<PasswordHash> ParsePasswordHash(std::string_view text)
{
    // Splitting on every '$' means exactly four fields are required; an extra '$' anywhere makes
    // the text invalid.
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t d = text.find('$');
        parts.push_back(text.substr(0, d));
        if (d == std::string_view::npos) break;
        text.remove_prefix(d + 1);
    }
    if (parts.size() != 4 || parts[0] != kScheme) return std::nullopt;
    PasswordHash h;
    const std::string_view n = parts[1];
    const auto r = std::from_chars(n.data(), n.data() + n.size(), h.iterations);
    // A leading zero, a sign, a trailing character or an int overflow rejects the count before the
    // range check.
    if (n.empty() || n.front() == '0' || r.ec != std::errc() || r.ptr != n.data() + n.size()) return std::nullopt;
    if (h.iterations < kMinPasswordIterations || h.iterations > kMaxPasswordIterations) return std::nullopt;
    const auto salt = Base64Decode(parts[2]);
    const auto key = Base64Decode(parts[3]);
    // The salt must be 8 to 64 bytes. The key must be exactly kPasswordKeyBytes long, matching
    // what VerifyPassword derives.
    if (!salt || salt->size() < 8 || salt->size() > 64 || !key || key->size() != kPasswordKeyBytes) return std::nullopt;
    h.salt = *salt;
    h.key = *key;
    return h;
}

namespace {

// "name=<number>" with a number in [min, max] and no leading zero.
std::optional<std::uint32_t> Parameter(std::string_view text, std::string_view name, std::uint32_t min, std::uint32_t max)
{
    // This size check guarantees at least one character follows '=', so digits.front() below is
    // never read on an empty view.
    if (text.size() <= name.size() + 1 || text.substr(0, name.size()) != name || text[name.size()] != '=') return std::nullopt;
    const std::string_view digits = text.substr(name.size() + 1);
    std::uint32_t n = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (digits.front() == '0' || r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
    if (n < min || n > max) return std::nullopt;
    return n;
}

std::vector<std::string_view> Split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t d = text.find(separator);
        // There is always at least one part: n separators give n + 1 parts, with empty parts kept.
        parts.push_back(text.substr(0, d));
        if (d == std::string_view::npos) return parts;
        text.remove_prefix(d + 1);
    }
}

}  // namespace

std::string FormatArgon2Hash(const Argon2Hash& hash)
{
    // Version 19 is fixed, matching what ParseArgon2Hash accepts. Salt and key are written without
    // padding.
    std::string out = "$argon2id$v=19$m=";
    out.append(std::to_string(hash.memoryKiB)).append(",t=").append(std::to_string(hash.passes));
    out.append(",p=").append(std::to_string(hash.lanes)).append("$");
    out.append(Base64EncodeUnpadded(hash.salt)).append("$").append(Base64EncodeUnpadded(hash.key));
    return out;
}

std::optional<Argon2Hash> ParseArgon2Hash(std::string_view text)
{
    const std::vector<std::string_view> parts = Split(text, '$');
    // "", "argon2id", "v=19", "m=..,t=..,p=..", salt, hash
    if (parts.size() != 6 || !parts[0].empty() || parts[1] != "argon2id" || parts[2] != "v=19") return std::nullopt;
    const std::vector<std::string_view> costs = Split(parts[3], ',');
    if (costs.size() != 3) return std::nullopt;
    Argon2Hash h;
    // The lanes are parsed first because the memory floor depends on them: at least 8 KiB per
    // lane, so p=4 needs m of 32 or more. The cost fields must come in the order m, t, p.
    const auto lanes = Parameter(costs[2], "p", 1, kMaxArgon2Lanes);
    if (!lanes) return std::nullopt;
    const auto memory = Parameter(costs[0], "m", 8 * *lanes, kMaxArgon2MemoryKiB);
    const auto passes = Parameter(costs[1], "t", 1, kMaxArgon2Passes);
    const auto salt = Base64DecodeUnpadded(parts[4]);
    const auto key = Base64DecodeUnpadded(parts[5]);
    // The salt must be 8 to 64 bytes and the hash 16 to 64 bytes.
    if (!memory || !passes || !salt || salt->size() < 8 || salt->size() > 64 || !key || key->size() < 16 ||
        key->size() > 64)
        return std::nullopt;
    h.memoryKiB = *memory;
    h.passes = *passes;
    h.lanes = *lanes;
    h.salt = *salt;
    h.key = *key;
    return h;
}

bool IsPasswordHash(std::string_view text)
{
    // The Argon2 form is tried first, and either parse must succeed fully.
    return ParseArgon2Hash(text) || ParsePasswordHash(text);
}

bool PasswordHashOutdated(std::string_view text, std::uint32_t memoryKiB, std::uint32_t passes)
{
    const auto h = ParseArgon2Hash(text);
    // Anything that is not a valid Argon2 string counts as outdated, including the PBKDF2 form and
    // text that parses as neither.
    return !h || h->memoryKiB < memoryKiB || h->passes < passes;
}

bool VerifyPassword(std::string_view password, const PasswordHash& stored, const DeriveKey& derive)
{
    // The derived key has the stored key's length, so a stored key of any other length is refused
    // before derive is called.
    if (stored.key.size() != kPasswordKeyBytes) return false;
    return ConstantTimeEqual(derive(password, stored.salt, stored.iterations, stored.key.size()), stored.key);
}

}  // namespace virelo
