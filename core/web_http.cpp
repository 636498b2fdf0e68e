/*
 * Parses one HTTP/1.1 request from whatever has arrived so far and builds the answers and form
 * values the remote-control page uses. Each call starts again from the first byte. It bounds the
 * unfinished request line and head by HttpLimits, then splits the request line and reads the
 * header fields into a local HttpRequest. It then applies the Host, Transfer-Encoding and
 * Content-Length rules and waits for the whole body, copying into the caller's request only on
 * Complete. Responses always close the connection and take their reason phrase from HttpReason.
 */
#include "core/web_http.h"
#include "core/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace virelo {

namespace {

// RFC 9110 token characters (method and header names).
bool IsToken(std::string_view text)
{
    // Besides letters and digits only these punctuation characters may appear, and an empty name
    // is never a token.
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string_view::npos;
    });
}

// Tab is the only byte below 0x20 let through and DEL is refused; bytes from 0x80 up pass, so
// UTF-8 values survive.
bool HasControlBytes(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
    });
}

HttpParseResult Refuse(int status) { return {HttpParseState::Refused, status, 0}; }

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// A linear scan with exact comparison, so `name` must already be lower case to match the stored
// names; with duplicates the first wins.
std::optional<std::string_view> HttpRequest::Header(std::string_view name) const
{
    for (const auto& [n, v] : headers)
        if (n == name) return std::string_view(v);
    return std::nullopt;
}

HttpParseResult ParseHttpRequest(std::string_view data, const HttpLimits& limits, HttpRequest& out)
{
    // Empty lines before a request are to be ignored (RFC 9112 2.2); a
    // few at most.
    std::size_t start = 0;
    while (start + 1 < data.size() && start < 8 && data[start] == '\r' && data[start + 1] == '\n') start += 2;
    const std::size_t lineEnd = data.find("\r\n", start);
    if (lineEnd == std::string_view::npos) {
        // With no CRLF yet, the partial line is refused as soon as it passes the limit instead of
        // being buffered further; below the limit the empty result means NeedMore.
        if (data.size() - start > limits.requestLine) return Refuse(414);
        return {};
    }
    if (lineEnd - start > limits.requestLine) return Refuse(414);
    const std::size_t headEnd = data.find("\r\n\r\n", lineEnd);
    // The head is the header fields with their CRLFs: from after the
    // request line's CRLF up to the empty line. Unfinished, it is at least
    // what came after the request line but the few bytes that may yet turn
    // out to be the start of the empty line.
    if (headEnd == std::string_view::npos) {
        // With the default 8192-byte head, a request is refused once more than 8195 bytes follow
        // lineEnd without an empty line.
        if (data.size() - lineEnd > limits.head + 3) return Refuse(431);
        return {};
    }
    // headEnd - lineEnd is the head's length: for "GET / HTTP/1.1\r\nHost: a\r\n\r\n", lineEnd is
    // 14, headEnd is 23 and the head "Host: a\r\n" is 9 bytes.
    if (headEnd - lineEnd > limits.head) return Refuse(431);

    HttpRequest r;
    const std::string_view line = data.substr(start, lineEnd - start);
    const std::size_t s1 = line.find(' ');
    const std::size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
    // Exactly two spaces are required, so an empty method, a missing version or an extra space all
    // give 400.
    if (s2 == std::string_view::npos || line.find(' ', s2 + 1) != std::string_view::npos) return Refuse(400);
    const std::string_view method = line.substr(0, s1);
    const std::string_view target = line.substr(s1 + 1, s2 - s1 - 1);
    const std::string_view version = line.substr(s2 + 1);
    if (!IsToken(method) || target.empty() || target.front() != '/' || HasControlBytes(target) ||
        target.find_first_of(" \t") != std::string_view::npos)
        return Refuse(400);
    // An HTTP/ version other than 1.0 or 1.1, such as HTTP/2.0, is answered 505; anything else is
    // a malformed line.
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return version.starts_with("HTTP/") ? Refuse(505) : Refuse(400);
    r.method = std::string(method);
    r.target = std::string(target);
    // Only the first '?' splits; without one, substr(0, npos) copies the whole target into path
    // and query stays empty.
    const std::size_t q = target.find('?');
    r.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));

    // The head keeps its final CRLF, so every field below ends in CRLF and `end` is never npos
    // inside the loop.
    std::string_view head = data.substr(lineEnd + 2, headEnd + 2 - (lineEnd + 2));
    while (!head.empty()) {
        const std::size_t end = head.find("\r\n");
        const std::string_view field = head.substr(0, end);
        head.remove_prefix(end + 2);
        // Obsolete line folding and bare names are refused, as RFC 9112 allows.
        const std::size_t colon = field.find(':');
        if (colon == std::string_view::npos || !IsToken(field.substr(0, colon))) return Refuse(400);
        const std::string_view value = Trim(field.substr(colon + 1));
        if (HasControlBytes(value)) return Refuse(400);
        // The count is checked before adding, so at most headerCount fields are kept; with 64 the
        // 65th is refused with 431.
        if (r.headers.size() >= limits.headerCount) return Refuse(431);
        r.headers.emplace_back(AsciiLower(field.substr(0, colon)), std::string(value));
    }

    // One Host, as HTTP/1.1 demands.
    const auto hosts = std::count_if(r.headers.begin(), r.headers.end(), [](const auto& h) { return h.first == "host"; });
    if (hosts != 1) return Refuse(400);
    // Any Transfer-Encoding is refused, because only Content-Length bodies are read.
    if (r.Header("transfer-encoding")) return Refuse(501);
    std::size_t length = 0;
    int lengths = 0;
    for (const auto& [name, value] : r.headers) {
        if (name != "content-length") continue;
        ++lengths;
        std::size_t n = 0;
        // from_chars takes only plain digits, so "+5", " 5" or "-1" leave `ptr` short or set an
        // error, and a value beyond size_t reports out of range; each of these gives 400.
        const auto parsed = std::from_chars(value.data(), value.data() + value.size(), n);
        if (value.empty() || parsed.ec != std::errc() || parsed.ptr != value.data() + value.size()) return Refuse(400);
        // Repeated Content-Length fields pass only when they agree as numbers, so "05" and "5" are
        // accepted together while "4" and "5" are refused.
        if (lengths > 1 && n != length) return Refuse(400);
        length = n;
    }
    // The declared length is checked before waiting, so an oversized body is refused without being
    // buffered.
    if (length > limits.body) return Refuse(413);
    // Only POST must declare a length; other methods without one get an empty body.
    if (r.method == "POST" && lengths == 0) return Refuse(411);
    const std::size_t bodyStart = headEnd + 4;
    // The result is NeedMore until all `length` bytes after the empty line are present; bytes past
    // the body are not counted in `consumed`.
    if (data.size() - bodyStart < length) return {};
    r.body = std::string(data.substr(bodyStart, length));
    // `out` is written only here, so it stays untouched on NeedMore and Refused.
    out = std::move(r);
    return {HttpParseState::Complete, 0, bodyStart + length};
}

const char* HttpReason(int status)
{
    switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 204: return "No Content";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 421: return "Misdirected Request";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

std::string HttpResponse(int status, std::string_view contentType, std::string_view body,
                         const std::vector<std::string>& headers)
{
    // A status not listed in HttpReason still gets a well-formed status line, with "Unknown".
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + HttpReason(status) + "\r\n";
    if (!contentType.empty()) out += "Content-Type: " + std::string(contentType) + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n"
           "Cache-Control: no-store\r\n"
           "X-Content-Type-Options: nosniff\r\n"
           "X-Frame-Options: DENY\r\n"
           // "no-referrer" would make browsers send "Origin: null" with the
           // login form, which the Origin check refuses.
           "Referrer-Policy: same-origin\r\n"
           "Content-Security-Policy: default-src 'self'; img-src 'self'; connect-src 'self'; "
           "frame-ancestors 'none'; form-action 'self'\r\n";
    // Caller headers follow the fixed ones, each as given plus CRLF, and the empty line ends the
    // head.
    for (const std::string& h : headers) out += h + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

// Takes the first pair whose name equals `name` byte for byte, with names compared undecoded. For
// example, in "a=1&pw=x%41+y" the name "pw" yields "xA y". A pair with no '=' yields an empty
// string.
std::optional<std::string> FormValue(std::string_view body, std::string_view name)
{
    while (!body.empty()) {
        const std::size_t amp = body.find('&');
        const std::string_view pair = body.substr(0, amp);
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) != name) continue;
        const std::string_view raw = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        std::string value;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '+') {
                value += ' ';
            } else if (raw[i] == '%') {
                // A '%' needs two more characters: for "%4" at the end, i+2 equals the size and
                // the whole value is refused.
                if (i + 2 >= raw.size()) return std::nullopt;
                const int hi = HexValue(raw[i + 1]), lo = HexValue(raw[i + 2]);
                if (hi < 0 || lo < 0) return std::nullopt;
                value += static_cast<char>(hi * 16 + lo);
                i += 2;
            } else {
                value += raw[i];
            }
        }
        // Later pairs with the same name are never looked at, so a bad escape in the first match
        // returns nothing even if a later pair would decode.
        return value;
    }
    return std::nullopt;
}

}  // namespace virelo
