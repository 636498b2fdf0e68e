#pragma once

// What anyone who can reach the remote-control page can make the program
// spend, in one place. Every request, connection and page is bounded so
// that an outsider (who does not know the password) costs the station at
// most a fixed amount of memory and of time on the window's thread, and
// cannot keep the operator's own browser out. The README's section on the
// page lists the same values for operators.

#include <cstddef>
#include <cstdint>

namespace virelo::web_limits {

// --- Requests --------------------------------------------------------------

// A request line, the header lines together, their count and a body: a
// login form is a few dozen bytes and a browser's head about 1 KB, so these
// leave room for long cookies while a connection holds at most ~14 KB.
inline constexpr std::size_t kRequestLineBytes = 2048;
inline constexpr std::size_t kHeadBytes = 8192;
inline constexpr std::size_t kHeaderCount = 64;
inline constexpr std::size_t kBodyBytes = 4096;
// A request must have arrived whole within this from the connection's start
// (a client sending a byte a second holds its place no longer).
inline constexpr int kRequestMs = 10'000;
// After the answer the connection waits this long for the client to close
// its side, so that the answer is not lost to a reset.
inline constexpr int kLingerMs = 3000;

// --- Connections -----------------------------------------------------------

// Pages open at once unless [Web] MaxClients says otherwise (1..64).
inline constexpr int kDefaultPages = 8;
// HTTP connections at once: a browser loading the page opens a few in
// parallel, so 4 per allowed page and 16 more.
inline constexpr int kConnectionsPerPage = 4;
inline constexpr int kSpareConnections = 16;
inline constexpr int HttpConnections(int pages)
{
    return pages * kConnectionsPerPage + kSpareConnections;
}
// HTTP connections from one address at once: a browser keeps at most six
// per server; beyond this an address's own oldest unfinished connection
// gives way to its newcomer. When every connection is taken, the oldest
// unfinished one (then the oldest answered one) gives way, so idle or
// trickling connections never keep a newcomer out.
inline constexpr int kConnectionsPerAddress = 16;
// Pages (WebSockets) from one address: all but one of the allowed pages, so
// one address never holds them all. When all are taken, a newcomer from an
// address holding fewer pages takes the place of the oldest page of the
// address holding the most, if that one holds at least two more.
inline constexpr int PagesPerAddress(int pages)
{
    return pages > 1 ? pages - 1 : 1;
}
// The WebSocket handshake must be done within this.
inline constexpr int kHandshakeMs = 5000;

// --- Open pages ------------------------------------------------------------

// A message from a page: the page's commands are under 200 bytes.
inline constexpr std::size_t kMessageBytes = 4096;
// Bytes waiting to be sent to one page, Qt's own answers to its pings
// included: a state message is about 1 KB, so a page this far behind does
// not read, and is closed.
inline constexpr std::int64_t kQueuedBytes = 1 << 20;
// What is read of a page's input at a time, so that one pass of the event
// loop can queue at most about this much in answers before the check above.
inline constexpr std::int64_t kPageReadBytes = 64 * 1024;
// Pings to each page; one that answers none for two of these is closed.
inline constexpr int kPingIntervalMs = 15'000;
// Commands a page may send in a second (STOP is never held back).
inline constexpr int kRequestsPerSecond = 20;

// --- Passwords -------------------------------------------------------------

// Passwords checked at once, each on a worker thread (an Argon2id check
// takes about 40 ms and 19 MiB): the window's thread never hashes.
inline constexpr int kConcurrentPasswordChecks = 2;
// Logins waiting for a check; one address has at most one checked or
// waiting at a time, and beyond this a login is answered 503 at once.
inline constexpr int kWaitingPasswordChecks = 8;
// Wrong passwords from one address: it waits 1, 2, 4 ... up to 60 s
// before its next try; this many addresses are remembered, and one quiet
// for 15 minutes is forgotten.
inline constexpr std::size_t kThrottledAddresses = 1024;
inline constexpr std::int64_t kMaxLoginDelayMs = 60'000;
inline constexpr std::int64_t kForgetAddressMs = 15 * 60'000;
// Wrong passwords from all addresses together: once this many came within
// the window, every address that has not logged in before waits for the
// oldest to leave the window, so that changing addresses does not escape
// the slowdown (at most about 14,000 guesses a day).
inline constexpr int kGlobalFailures = 10;
inline constexpr std::int64_t kGlobalWindowMs = 60'000;
// Addresses that gave the right password, spared the slowdown above (their
// own wrong passwords still slow them).
inline constexpr std::size_t kTrustedAddresses = 64;

// --- Sessions --------------------------------------------------------------

// Sessions handed out at a login (the least recently used goes first) and
// how long one lasts unused.
inline constexpr std::size_t kSessions = 64;
inline constexpr std::int64_t kSessionIdleMs = 12LL * 3600 * 1000;

}  // namespace virelo::web_limits
