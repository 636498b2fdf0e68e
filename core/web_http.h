#pragma once

// HTTP/1.1 requests as the remote-control page receives them: one request
// per connection, its head and a small body, every part bounded so that a
// client can make the program hold only so much for it. Parsing starts anew
// from the first byte each time more arrives (the whole request is a few
// kilobytes at most), so a connection keeps no parser state of its own.

#include "core/web_limits.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace virelo {

struct HttpLimits {
    std::size_t requestLine = web_limits::kRequestLineBytes;  // "GET /path HTTP/1.1", without CRLF
    std::size_t head = web_limits::kHeadBytes;                // the header lines together
    std::size_t headerCount = web_limits::kHeaderCount;
    std::size_t body = web_limits::kBodyBytes;
};

struct HttpRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // the target up to '?'
    std::string query;   // after '?', without it
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, values trimmed
    std::string body;

    // The value of the first header `name` (lower case), or nothing.
    std::optional<std::string_view> Header(std::string_view name) const;
};

enum class HttpParseState { NeedMore, Complete, Refused };

struct HttpParseResult {
    HttpParseState state = HttpParseState::NeedMore;
    // Refused: the status to answer with (400, 405, 411, 413, 414, 431, 501, 505).
    int status = 0;
    // Complete: the bytes the request took (head and body).
    std::size_t consumed = 0;
};

// Parses the request at the start of `data`. NeedMore while it is
// incomplete and still inside the limits.
HttpParseResult ParseHttpRequest(std::string_view data, const HttpLimits& limits, HttpRequest& out);

// The reason phrase of a status this server uses.
const char* HttpReason(int status);

// A whole response that closes the connection: status line, `headers`
// (each "Name: value" without CRLF), Content-Length, the common safety
// headers and `body`.
std::string HttpResponse(int status, std::string_view contentType, std::string_view body,
                         const std::vector<std::string>& headers = {});

// The value of `name` in an application/x-www-form-urlencoded body, decoded;
// nothing when absent or badly encoded.
std::optional<std::string> FormValue(std::string_view body, std::string_view name);

}  // namespace virelo
