/*
 * Checks the HTTP/1.1 request parser, the response writer and the form decoder. Parse calls
 * ParseHttpRequest with default HttpLimits unless a test passes smaller ones, so each limit can be
 * reached with a few dozen bytes. A parse ends in one of three states. Complete gives the bytes
 * consumed and the request's parts. NeedMore means the text could still become a request. Refused
 * carries the HTTP status to answer with.
 */
#include "core/web_http.h"

#include <gtest/gtest.h>

namespace virelo {
namespace {

// Puts the limits last so most tests can leave them out; ParseHttpRequest itself takes them before
// the output request.
HttpParseResult Parse(const std::string& text, HttpRequest& r, const HttpLimits& limits = {})
{
    return ParseHttpRequest(text, limits, r);
}

TEST(HttpRequestParse, ACompleteRequestGivesItsPartsAndLength)
{
    const std::string text =
        "POST /login?next=%2F HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 12\r\n"
        "Cookie:  a=1; virelo_session=abc  \r\n\r\npassword=xyzEXTRA";
    HttpRequest r;
    const auto result = Parse(text, r);
    ASSERT_EQ(result.state, HttpParseState::Complete);
    // Content-Length 12 covers just "password=xyz", so the five bytes of EXTRA stay unconsumed for
    // whatever follows.
    EXPECT_EQ(result.consumed, text.size() - 5) << "bytes after the body belong to no request";
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/login");
    // The path stops at the question mark, and the query keeps its percent escapes undecoded.
    EXPECT_EQ(r.query, "next=%2F");
    EXPECT_EQ(r.body, "password=xyz");
    // The lowercase name finds the field sent as Host, so lookups ignore the case of names.
    EXPECT_EQ(r.Header("host").value_or(""), "127.0.0.1:8080");
    EXPECT_EQ(r.Header("cookie").value_or(""), "a=1; virelo_session=abc") << "values are trimmed";
    EXPECT_FALSE(r.Header("origin"));
}

TEST(HttpRequestParse, EachPrefixOfARequestNeedsMore)
{
    const std::string text = "POST /login HTTP/1.1\r\nHost: x:1\r\nContent-Length: 4\r\n\r\nab=c";
    // Every strict prefix, from the empty string to one body byte short, must wait for more and
    // never be refused, so cuts inside the request line, the fields, the blank line and the body
    // are all covered.
    for (std::size_t n = 0; n < text.size(); ++n) {
        HttpRequest r;
        EXPECT_EQ(Parse(text.substr(0, n), r).state, HttpParseState::NeedMore) << n;
    }
}

TEST(HttpRequestParse, RefusalsCarryTheirStatus)
{
    HttpLimits small;
    small.requestLine = 40;
    small.head = 100;
    small.headerCount = 3;
    small.body = 10;
    const std::string host = "Host: h:1\r\n";
    // With the small limits, Host plus A, B and C make four fields against a count of three, and
    // Content-Length 11 is one over a body limit of 10. The 413, 411 and 501 cases are decided
    // from the head alone, with no body bytes sent.
    const struct {
        std::string text;
        int status;
    } cases[] = {
        {"GET /" + std::string(60, 'a'), 414},  // no line end yet, already too long
        {"GET /" + std::string(60, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
        {"GET / HTTP/1.1\r\n" + host + "X: " + std::string(120, 'b'), 431},  // head too long, unfinished
        {"GET / HTTP/1.1\r\n" + host + "X: " + std::string(120, 'b') + "\r\n\r\n", 431},
        {"GET / HTTP/1.1\r\n" + host + "A: 1\r\nB: 2\r\nC: 3\r\n\r\n", 431},  // too many fields
        {"POST / HTTP/1.1\r\n" + host + "Content-Length: 11\r\n\r\n", 413},
        {"POST / HTTP/1.1\r\n" + host + "\r\n", 411},
        {"POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", 501},
        {"POST / HTTP/1.1\r\n" + host + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\n\r\n", 400},                               // no Host
        {"GET / HTTP/1.1\r\n" + host + host + "\r\n", 400},            // two
        {"GET / HTTP/2.0\r\n" + host + "\r\n", 505},
        {"GET / FTP/1.0\r\n" + host + "\r\n", 400},
        {"GET index.html HTTP/1.1\r\n" + host + "\r\n", 400},          // not a path
        {"GET  / HTTP/1.1\r\n" + host + "\r\n", 400},
        {"G(T / HTTP/1.1\r\n" + host + "\r\n", 400},
        {"GET / HTTP/1.1\r\n" + host + " folded\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\n" + host + "Bad Name: 1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\n" + host + "X: a\x01z\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        HttpRequest r;
        const auto result = Parse(c.text, r, small);
        EXPECT_EQ(result.state, HttpParseState::Refused) << c.text;
        EXPECT_EQ(result.status, c.status) << c.text;
    }
}

TEST(HttpRequestParse, TheLimitsHoldToTheByte)
{
    HttpLimits small;
    small.requestLine = 40;
    small.head = 60;
    small.body = 10;
    // The request line without its CRLF; the header fields with theirs.
    const auto line = [](std::size_t size) { return "GET /" + std::string(size - 14, 'a') + " HTTP/1.1\r\n"; };
    // "Host: h:1\r\n" is 11 bytes, and "X: " with the final CRLF adds 5 more, hence size - 16
    // letters; in line, "GET /" and " HTTP/1.1" take 14 bytes, so line(40) is 40 bytes plus its
    // CRLF.
    const auto fields = [](std::size_t size) { return "Host: h:1\r\nX: " + std::string(size - 16, 'b') + "\r\n"; };
    ASSERT_EQ(line(40).size(), 42u);
    ASSERT_EQ(fields(60).size(), 60u);
    HttpRequest r;
    // Both parts exactly at their limits complete, and the closing blank line is not counted
    // against the 60 bytes of head.
    EXPECT_EQ(Parse(line(40) + fields(60) + "\r\n", r, small).state, HttpParseState::Complete);
    EXPECT_EQ(Parse(line(41) + fields(60) + "\r\n", r, small).status, 414);
    EXPECT_EQ(Parse(line(40) + fields(61) + "\r\n", r, small).status, 431);
    EXPECT_EQ(Parse(line(40) + fields(62), r, small).status, 431) << "known before the head ends";
    // A head exactly at its limit but still without its blank line waits for more rather than
    // being refused.
    EXPECT_EQ(Parse(line(40) + fields(60), r, small).state, HttpParseState::NeedMore);
    EXPECT_EQ(Parse("POST / HTTP/1.1\r\nHost: h:1\r\nContent-Length: 10\r\n\r\n0123456789", r, small).state,
              HttpParseState::Complete);
    // The same request object is reused, so this body is the one from the last parse.
    EXPECT_EQ(r.body, "0123456789");
}

TEST(HttpResponseText, StatusLengthAndSafetyHeaders)
{
    const std::string r = HttpResponse(431, "text/plain", "zu gross", {"Retry-After: 3"});
    EXPECT_TRUE(r.starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n")) << r;
    // Content-Length 8 is the byte count of the body passed in, and the extra Retry-After header
    // is written among the fixed ones.
    for (const char* h : {"Content-Length: 8\r\n", "Connection: close\r\n", "X-Content-Type-Options: nosniff\r\n",
                          "Retry-After: 3\r\n", "Content-Security-Policy: default-src 'self'"})
        EXPECT_NE(r.find(h), std::string::npos) << h;
    EXPECT_TRUE(r.ends_with("\r\n\r\nzu gross"));
}

TEST(FormValues, DecodedByName)
{
    // A name must match whole, so pass does not find password. A cut or non-hex escape gives no
    // value at all rather than part of one. Plus reads as a space, escaped UTF-8 bytes are
    // rebuilt, and of repeated names the first wins.
    const struct {
        const char* body;
        const char* name;
        std::optional<std::string> value;
    } cases[] = {
        {"password=abc", "password", "abc"},
        {"a=1&password=p%C3%A4ss+w%3D", "password", "päss w="},
        {"password=", "password", ""},
        {"pass=1", "password", std::nullopt},
        {"password=%4", "password", std::nullopt},
        {"password=%zz", "password", std::nullopt},
        {"x=1&password=2&password=3", "password", "2"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormValue(c.body, c.name), c.value) << c.body;
}

}  // namespace
}  // namespace virelo
