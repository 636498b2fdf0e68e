#pragma once

// The headers of the WebSocket frames a page sends, looked at before the
// WebSocket library reads them. RFC 6455 5.1 has a server close the
// connection on any frame from a client that is not masked; Qt's server
// takes such frames as they come, so the page's server checks them first.
// Headers the RFC forbids otherwise close it too: past one of those, the
// library and this watch could disagree on where the next frame starts.
//
//   byte 0      FIN, RSV1-3, opcode
//   byte 1      MASK (0x80) | payload length 0..125, or 126 / 127:
//   + 2 / 8     the length as a big-endian 16 / 64-bit number
//   + 4         the masking key (when MASK is set)
//   + length    the payload

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace virelo {

// Follows the frame boundaries through a client's byte stream. The caller
// shows it the bytes received and not yet taken by the WebSocket library
// (`buffered`, starting at stream offset `start`) each time more arrive; it
// reads every frame header among them.
class ClientFrameWatch {
public:
    enum class Verdict {
        Fine,      // every header seen so far is masked (a header cut short waits)
        Unmasked,   // a frame without a mask: close the connection
        TooLong,    // a frame longer than allowed: close the connection
        Malformed,  // reserved bits or opcodes, a control frame fragmented or
                    // over 125 bytes, a length not in its shortest form
    };
    explicit ClientFrameWatch(std::uint64_t maxPayload) : maxPayload_(maxPayload) {}

    Verdict Look(std::string_view buffered, std::uint64_t start);
    // Stream offset of the next header.
    std::uint64_t Next() const { return next_; }

private:
    std::uint64_t maxPayload_;
    std::uint64_t next_ = 0;
};

}  // namespace virelo
