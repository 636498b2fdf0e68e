/*
 * Tests the web access helpers: constant-time comparison, Host and Origin checks against the bind
 * address, port and configured names, cookie lookup, host-name lists, the bounded session store,
 * the login throttle, Base64, the PBKDF2 and Argon2id hash texts and password verification, and
 * the [Web] section of the settings file. Every clock value is passed in explicitly as a number,
 * so the session store and throttle are driven through exact times with no waiting. Each test
 * builds its inputs inline and checks results case by case, printing the failing input.
 */
#include "core/web_access.h"
#include "core/controller_settings.h"

#include <gtest/gtest.h>

#include <map>

namespace virelo {
namespace {

// Length differences must give false too ("ab" and "abcd" against "abc"), and the embedded-NUL
// pair shows the comparison runs over the full std::string length rather than stopping at the
// first zero byte.
TEST(ConstantTimeCompare, EqualOnlyForTheSameBytes)
{
    EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
    EXPECT_TRUE(ConstantTimeEqual("", ""));
    for (const char* other : {"abd", "ab", "abcd", "", "Abc"}) EXPECT_FALSE(ConstantTimeEqual("abc", other)) << other;
    EXPECT_FALSE(ConstantTimeEqual(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST(HostHeader, OnlyTheNamesThePageIsReachedBy)
{
    // Per the cases below, a loopback bind also accepts localhost in any case, with a trailing
    // dot, and [::1]; a LAN bind accepts only its own address and listed names, not localhost.
    const HostRules loopback{"127.0.0.1", 8080, {}, {}};
    const HostRules lan{"192.168.1.5", 8080, {}, {"shack.local"}};
    const HostRules all{"0.0.0.0", 8080, {"127.0.0.1", "10.0.0.7"}, {"rotator.example.org"}};
    const HostRules port80{"127.0.0.1", 80, {}, {}};
    const struct {
        const HostRules* rules;
        const char* host;
        bool allowed;
    } cases[] = {
        {&loopback, "127.0.0.1:8080", true},
        {&loopback, "localhost:8080", true},
        {&loopback, "LOCALHOST:8080", true},
        {&loopback, "localhost.:8080", true},
        {&loopback, "[::1]:8080", true},
        {&loopback, "127.0.0.1:8081", false},   // another port
        {&loopback, "127.0.0.1", false},        // port 80 implied
        {&loopback, "evil.example:8080", false}, // DNS rebinding
        {&loopback, "192.168.1.5:8080", false},
        {&loopback, "127.0.0.1:", false},
        {&loopback, "127.0.0.1:80x", false},
        {&loopback, ":8080", false},
        {&lan, "192.168.1.5:8080", true},
        {&lan, "shack.local:8080", true},
        {&lan, "SHACK.LOCAL:8080", true},
        {&lan, "localhost:8080", false},  // not listening there
        {&lan, "other.local:8080", false},
        {&all, "127.0.0.1:8080", true},
        {&all, "localhost:8080", true},
        {&all, "10.0.0.7:8080", true},
        {&all, "rotator.example.org:8080", true},
        {&all, "0.0.0.0:8080", false},
        {&all, "10.0.0.8:8080", false},
        {&all, "attacker.example:8080", false},
        {&port80, "localhost", true},
        {&port80, "localhost:80", true},
    };
    // The bind address is printed so a failure shows which rule set rejected or let through the
    // host.
    for (const auto& c : cases) EXPECT_EQ(HostAllowed(c.host, *c.rules), c.allowed) << c.host << " bound " << c.rules->bindAddress;
}

TEST(OriginHeader, MustBeThePageItself)
{
    EXPECT_TRUE(OriginMatchesHost("http://127.0.0.1:8080", "127.0.0.1:8080"));
    // Scheme and host case are ignored; otherwise the origin must be the Host exactly, with no
    // path, no other scheme such as ws, and nothing after the port.
    EXPECT_TRUE(OriginMatchesHost("https://Shack.Local:8443", "shack.local:8443"));
    for (const char* origin : {"http://127.0.0.1:8081", "http://evil.example", "null", "", "http://127.0.0.1:8080/",
                               "ws://127.0.0.1:8080", "http://127.0.0.1:8080.evil.example"})
        EXPECT_FALSE(OriginMatchesHost(origin, "127.0.0.1:8080")) << origin;
    // An origin with an empty authority is refused even against an empty Host.
    EXPECT_FALSE(OriginMatchesHost("http://", ""));
}

TEST(Cookies, FoundByExactName)
{
    EXPECT_EQ(CookieValue("a=1; virelo_session=tok; b=2", "virelo_session"), "tok");
    // Surrounding quotes are stripped from the value; the next line shows names must match whole,
    // not as prefix or suffix.
    EXPECT_EQ(CookieValue("virelo_session=\"q\"", "virelo_session"), "q");
    EXPECT_EQ(CookieValue("xvirelo_session=1; virelo_session_old=2", "virelo_session"), std::nullopt);
    EXPECT_EQ(CookieValue("", "virelo_session"), std::nullopt);
}

TEST(HostNames, SplitAndChecked)
{
    // Commas and semicolons both separate entries, surrounding spaces are trimmed and names are
    // lower-cased.
    EXPECT_EQ(SplitHostNames(" Shack.local, rotator.example.org ;10.0.0.2 "),
              (std::vector<std::string>{"shack.local", "rotator.example.org", "10.0.0.2"}));
    EXPECT_FALSE(HostNamesProblem(""));
    EXPECT_FALSE(HostNamesProblem("a-b.c, d"));
    // Each entry must be a bare host name: underscores, leading or trailing hyphens, empty labels,
    // schemes, paths and ports are all problems, while an empty list is none.
    for (const char* bad : {"a_b", "-a", "a-", "a..b", "http://x", "a/b", "x:80"}) EXPECT_TRUE(HostNamesProblem(bad)) << bad;
}

TEST(WebSessionStore, TokensLiveWhileUsedAndTheStoreIsBounded)
{
    // Capacity three tokens and an idle limit of 1000 in the same units as the times passed to Add
    // and Use.
    WebSessions sessions(3, 1000);
    sessions.Add("t1", 0);
    sessions.Add("t2", 0);
    EXPECT_TRUE(sessions.Use("t1", 900));
    EXPECT_FALSE(sessions.Use("t3", 900));
    EXPECT_FALSE(sessions.Use("", 900));
    EXPECT_FALSE(sessions.Use("t", 900)) << "no prefix matches";
    // 1800 is 900 after t1's last use at 900, within the limit, and renews it; t2, untouched since
    // 0, has been idle 1800 and has expired.
    EXPECT_TRUE(sessions.Use("t1", 1800)) << "use keeps it alive";
    EXPECT_FALSE(sessions.Use("t2", 1800)) << "idle too long";
    sessions.Add("t2", 1800);
    sessions.Add("t3", 1850);
    sessions.Add("t4", 1900);  // over capacity: the least recently used (t1) goes
    EXPECT_EQ(sessions.Size(), 3u);
    EXPECT_FALSE(sessions.Use("t1", 1900));
    EXPECT_TRUE(sessions.Use("t4", 1900));
    sessions.Remove("t4");
    EXPECT_FALSE(sessions.Use("t4", 1900));
}

TEST(LoginSlowdown, GrowsPerSourceAndLeavesOthersAlone)
{
    LoginThrottle t;
    EXPECT_EQ(t.WaitMs("10.0.0.1", 0), 0);
    // Each failure doubles the wait from 1000 ms, capped at 60000: the seventh would be 64000 and
    // is held at 60000.
    const std::int64_t expected[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
    std::int64_t now = 0;
    for (std::int64_t wait : expected) {
        t.Failed("10.0.0.1", now);
        EXPECT_EQ(t.WaitMs("10.0.0.1", now), wait);
        EXPECT_EQ(t.WaitMs("10.0.0.2", now), 0) << "another address is not slowed";
        now += wait;
        // Waiting exactly the returned time brings the wait back to zero.
        EXPECT_EQ(t.WaitMs("10.0.0.1", now), 0);
    }
    // A success clears the address's count, so the next failure starts again at 1000.
    t.Succeeded("10.0.0.1");
    t.Failed("10.0.0.1", now);
    EXPECT_EQ(t.WaitMs("10.0.0.1", now), 1000) << "a right password starts over";
    t.Failed("10.0.0.2", now + LoginThrottle::kForgetMs + 1);
    EXPECT_EQ(t.Size(), 1u) << "a quiet address is forgotten";
}

TEST(LoginSlowdown, RemembersABoundedNumberOfAddresses)
{
    LoginThrottle t(4, web_limits::kTrustedAddresses, 1000);  // no slowdown over all addresses here
    // A hundred distinct addresses fail once each at times 0 to 99; only four are kept, and the
    // test expects the oldest to have been dropped.
    for (int i = 0; i < 100; ++i) t.Failed("10.0.0." + std::to_string(i), i);
    EXPECT_EQ(t.Size(), 4u);
    EXPECT_GT(t.WaitMs("10.0.0.99", 99), 0);
    EXPECT_EQ(t.WaitMs("10.0.0.0", 99), 0) << "the oldest went first";
}

// Addresses taking turns, more of them than are remembered one by one.
TEST(LoginSlowdown, ManyAddressesTogetherAreSlowedButNotOnesThatLoggedInBefore)
{
    LoginThrottle t(1024);
    // A recorded success before the flood exempts this address from the slowdown shared by all
    // addresses, as checked further down.
    t.Succeeded("10.9.9.9");
    std::int64_t now = 0;
    int let = 0;
    for (int i = 0; i < 1100; ++i, now += 100) {
        const std::string source = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250);
        if (t.WaitMs(source, now) > 0) continue;
        ++let;
        t.Failed(source, now);
    }
    // 110 s of tries: the first minute's allowance and the next one's.
    EXPECT_EQ(let, 2 * web_limits::kGlobalFailures);
    EXPECT_GT(t.WaitMs("10.2.0.1", now), 0) << "a new address waits too";
    EXPECT_EQ(t.WaitMs("10.9.9.9", now), 0) << "one that logged in before does not";
    EXPECT_EQ(t.WaitMs("10.2.0.1", now + web_limits::kGlobalWindowMs), 0) << "a quiet minute clears it";

    LoginThrottle fresh;
    // The third argument counts checks still in progress: one short of kGlobalFailures is free,
    // reaching it is slowed.
    EXPECT_EQ(fresh.WaitMs("10.0.0.1", 0, web_limits::kGlobalFailures - 1), 0);
    EXPECT_GT(fresh.WaitMs("10.0.0.1", 0, web_limits::kGlobalFailures), 0) << "checks under way count";
}

TEST(Base64, KnownVectorsAndRoundTrips)
{
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, coded] : vectors) {
        EXPECT_EQ(Base64Encode(plain), coded);
        EXPECT_EQ(Base64Decode(coded), plain);
    }
    std::string all;
    // All 256 byte values, NUL and high bytes included, must survive a round trip.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
    // Refused: short padding, too much padding, data after padding, a character outside the
    // alphabet and padding at the start.
    for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Z!==", "=Zg="}) EXPECT_FALSE(Base64Decode(bad)) << bad;
}

TEST(PasswordHashText, FormatAndParseBoundaries)
{
    // Iterations, a 16-byte salt and a 32-byte key, in that order.
    PasswordHash h{60000, std::string(16, '\x01'), std::string(32, '\x02')};
    const std::string text = FormatPasswordHash(h);
    // Scheme, count, Base64 salt and Base64 key joined by dollar signs.
    EXPECT_EQ(text, "pbkdf2-sha256$60000$AQEBAQEBAQEBAQEBAQEBAQ==$AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=");
    const auto back = ParsePasswordHash(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->iterations, 60000);
    EXPECT_EQ(back->salt, h.salt);
    EXPECT_EQ(back->key, h.key);
    const std::string salt = Base64Encode(std::string(16, 's')), key = Base64Encode(std::string(32, 'k'));
    // Counts from 1000 to 10000000 inclusive are read; below them 999, 10000001 and a leading zero
    // are refused, as are another scheme, a salt not 16 bytes, a key not 32 bytes and extra or
    // missing fields.
    EXPECT_TRUE(ParsePasswordHash("pbkdf2-sha256$1000$" + salt + "$" + key));
    EXPECT_TRUE(ParsePasswordHash("pbkdf2-sha256$10000000$" + salt + "$" + key));
    for (const std::string& bad :
         {"pbkdf2-sha256$999$" + salt + "$" + key, "pbkdf2-sha256$10000001$" + salt + "$" + key,
          "pbkdf2-sha256$01000$" + salt + "$" + key, "pbkdf2-sha1$60000$" + salt + "$" + key,
          "pbkdf2-sha256$60000$" + Base64Encode("short") + "$" + key,
          "pbkdf2-sha256$60000$" + salt + "$" + Base64Encode(std::string(31, 'k')),
          "pbkdf2-sha256$60000$" + salt + "$" + key + "$", "pbkdf2-sha256$60000$" + salt, std::string("plain text")})
        EXPECT_FALSE(ParsePasswordHash(bad)) << bad;
}

TEST(PasswordHashText, Argon2idInItsStandardForm)
{
    // The reference library's output for "pw", salt "0123456789abcdef".
    const std::string reference =
        "$argon2id$v=19$m=19456,t=2,p=1$MDEyMzQ1Njc4OWFiY2RlZg$qhGYb1MyPEE+aES/CN6NCQDLQrWvmzyI+WAxnX2ZLmI";
    const auto h = ParseArgon2Hash(reference);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->memoryKiB, 19456u);
    EXPECT_EQ(h->passes, 2u);
    EXPECT_EQ(h->lanes, 1u);
    EXPECT_EQ(h->salt, "0123456789abcdef");
    EXPECT_EQ(h->key.size(), 32u);
    // Formatting the parsed hash reproduces the text exactly, so parse and format round trip.
    EXPECT_EQ(FormatArgon2Hash(*h), reference);
    EXPECT_TRUE(IsPasswordHash(reference));
    EXPECT_TRUE(IsPasswordHash(FormatPasswordHash({60000, std::string(16, 's'), std::string(32, 'k')})));

    // Despite its name, this holds both the salt and key fields with their leading dollar sign, to
    // follow the parameter texts below.
    const std::string salt = "$MDEyMzQ1Njc4OWFiY2RlZg$qhGYb1MyPEE+aES/CN6NCQDLQrWvmzyI+WAxnX2ZLmI";
    // A memory cost of 8 is read and 7 is refused below.
    EXPECT_TRUE(ParseArgon2Hash("$argon2id$v=19$m=8,t=1,p=1" + salt)) << "the least cost is read";
    // Also refused: another variant, version 16 or none, memory 262145, passes 0 or 17, lanes 0,
    // leading zeros, reordered parameters, a shorter salt, a truncated key, padded Base64 and a
    // trailing field.
    for (const std::string& bad : std::vector<std::string>{
             "$argon2i$v=19$m=19456,t=2,p=1" + salt, "$argon2id$v=16$m=19456,t=2,p=1" + salt,
          "$argon2id$m=19456,t=2,p=1" + salt, "$argon2id$v=19$m=7,t=1,p=1" + salt,
          "$argon2id$v=19$m=262145,t=2,p=1" + salt, "$argon2id$v=19$m=19456,t=0,p=1" + salt,
          "$argon2id$v=19$m=19456,t=17,p=1" + salt, "$argon2id$v=19$m=19456,t=2,p=0" + salt,
          "$argon2id$v=19$m=019456,t=2,p=1" + salt, "$argon2id$v=19$t=2,m=19456,p=1" + salt,
          std::string("$argon2id$v=19$m=19456,t=2,p=1$MDEyMzQ1Ng$qhGYb1MyPEE+aES/CN6NCQDLQrWvmzyI+WAxnX2ZLmI"),
          "$argon2id$v=19$m=19456,t=2,p=1$MDEyMzQ1Njc4OWFiY2RlZg$qhGYb1MyPEE",
          "$argon2id$v=19$m=19456,t=2,p=1$MDEyMzQ1Njc4OWFiY2RlZg==$qhGYb1MyPEE+aES/CN6NCQDLQrWvmzyI+WAxnX2ZLmI",
          "$argon2id$v=19$m=19456,t=2,p=1" + salt + "$", std::string("argon2id")})
        EXPECT_FALSE(ParseArgon2Hash(bad)) << bad;

    // Equal to the wanted cost is current; fewer passes (2 against 3), a lower memory cost, or a
    // PBKDF2 hash at all counts as outdated.
    EXPECT_FALSE(PasswordHashOutdated(reference, 19456, 2));
    EXPECT_TRUE(PasswordHashOutdated(reference, 19456, 3));
    EXPECT_TRUE(PasswordHashOutdated("$argon2id$v=19$m=8,t=1,p=1" + salt, 19456, 2));
    EXPECT_TRUE(PasswordHashOutdated(FormatPasswordHash({60000, std::string(16, 's'), std::string(32, 'k')}), 19456, 2));
}

TEST(PasswordHashText, VerifyDerivesWithTheStoredSaltAndCount)
{
    // A stand-in derivation that shows what it was given.
    std::string seen;
    // Folds "password|salt|iterations" into a key of the requested length by XOR, so differing
    // inputs give differing keys, and `seen` keeps the last call's inputs.
    const DeriveKey derive = [&](std::string_view password, std::string_view salt, int iterations, std::size_t length) {
        seen = std::string(password) + "|" + std::string(salt) + "|" + std::to_string(iterations);
        std::string key(length, '\0');
        for (std::size_t i = 0; i < seen.size(); ++i) key[i % length] = static_cast<char>(key[i % length] ^ seen[i]);
        return key;
    };
    PasswordHash stored{5000, "saltsalt", derive("secret", "saltsalt", 5000, 32)};
    EXPECT_TRUE(VerifyPassword("secret", stored, derive));
    // Verification derives with the stored salt and count rather than any default.
    EXPECT_EQ(seen, "secret|saltsalt|5000");
    EXPECT_FALSE(VerifyPassword("Secret", stored, derive));
    // Leaves a 31-byte key beside a 32-byte derivation.
    stored.key.pop_back();
    EXPECT_FALSE(VerifyPassword("secret", stored, derive)) << "a key of the wrong length never matches";
}

TEST(WebSettingsFile, ReadCheckedAndRefusedWithoutAPasswordBeyondLoopback)
{
    const std::string hash = FormatPasswordHash({60000, std::string(16, 's'), std::string(32, 'k')});
    using Values = std::map<std::pair<std::string, std::string>, std::string>;
    // Serves ParseControllerSettings a lookup by section and key; a pair not in the map reads as
    // an absent key.
    const auto parse = [](const Values& values) {
        return ParseControllerSettings([&](std::string_view s, std::string_view k) -> std::optional<std::string> {
            const auto it = values.find({std::string(s), std::string(k)});
            if (it == values.end()) return std::nullopt;
            return it->second;
        });
    };
    auto read = parse({{{"Web", "Enabled"}, "1"}, {{"Web", "Address"}, "0.0.0.0"}, {{"Web", "Port"}, "8443"},
                       {{"Web", "PasswordHash"}, hash}, {{"Web", "Hosts"}, "shack.local"}, {{"Web", "MaxClients"}, "3"}});
    EXPECT_TRUE(read.problems.empty());
    // Fields in order: enabled, address, port, password hash, host names, client limit.
    EXPECT_EQ(read.settings.web, (WebSettings{true, "0.0.0.0", 8443, hash, "shack.local", 3}));

    // A non-loopback address with no password hash turns the web page off and reports one problem
    // quoting the Enabled=1 line.
    read = parse({{{"Web", "Enabled"}, "1"}, {{"Web", "Address"}, "192.168.1.5"}});
    EXPECT_FALSE(read.settings.web.enabled) << "no password beyond loopback: off for this run";
    ASSERT_EQ(read.problems.size(), 1u);
    EXPECT_NE(read.problems[0].find("[Web] Enabled=1"), std::string::npos) << read.problems[0];

    read = parse({{{"Web", "Enabled"}, "1"}});
    EXPECT_TRUE(read.settings.web.enabled) << "loopback needs no password";
    EXPECT_TRUE(read.problems.empty());

    // Each bad value alone leaves every web setting at its default and yields one problem naming
    // [Web] and the key; MaxClients 0 and 65 are refused where 3 was read.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"Enabled", "yes"}, {"Address", "localhost"}, {"Port", "0"}, {"PasswordHash", "secret"},
             {"Hosts", "a/b"}, {"MaxClients", "0"}, {"MaxClients", "65"}}) {
        read = parse({{{"Web", key}, value}});
        EXPECT_EQ(read.settings.web, WebSettings{}) << key << "=" << value;
        ASSERT_EQ(read.problems.size(), 1u) << key << "=" << value;
        EXPECT_NE(read.problems[0].find("[Web] " + key), std::string::npos) << read.problems[0];
    }
}

TEST(WebSettingsFile, OnlyChangedWebKeysAreWritten)
{
    IniText file("[IP]\r\nIdUDPServer1=127.0.0.1\r\n");
    ControllerSettings before, after;
    after.web.enabled = true;
    after.web.port = 8088;
    // Only fields differing from `before` are written, so a [Web] section with just Enabled and
    // Port is appended after the existing text, keeping its CRLF endings.
    WriteControllerSettings(file, after, before);
    EXPECT_EQ(file.Content(), "[IP]\r\nIdUDPServer1=127.0.0.1\r\n[Web]\r\nEnabled=1\r\nPort=8088\r\n");
    // Reading back yields the same web settings, so the keys left unwritten return as defaults.
    const auto read = ReadControllerSettings(file);
    EXPECT_EQ(read.settings.web, after.web);
}

}  // namespace
}  // namespace virelo
