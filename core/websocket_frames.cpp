/*
 * Walks the frame headers in a client's unread bytes, jumping from each header over its mask and
 * payload to the next, and stops with a verdict at the first header it refuses. next_ keeps the
 * stream offset of the next header between calls, so each header is judged once.
 */
#include "core/websocket_frames.h"

namespace virelo {

ClientFrameWatch::Verdict ClientFrameWatch::Look(std::string_view buffered, std::uint64_t start)
{
    // Bytes before `next_` were looked at already (payloads, or headers
    // taken by the library since).
    if (next_ < start) next_ = start;
    while (true) {
        const std::uint64_t at = next_ - start;
        if (at + 2 > buffered.size()) return Verdict::Fine;
        const auto byte = [&](std::uint64_t i) { return static_cast<unsigned char>(buffered[static_cast<std::size_t>(at + i)]); };
        const unsigned opcode = byte(0) & 0x0F;
        const bool control = opcode >= 8;
        if ((byte(0) & 0x70) != 0 || (opcode > 2 && opcode < 8) || opcode > 10) return Verdict::Malformed;
        if ((byte(1) & 0x80) == 0) return Verdict::Unmasked;
        std::uint64_t length = byte(1) & 0x7F;
        std::uint64_t header = 2;
        if (control && ((byte(0) & 0x80) == 0 || length > 125)) return Verdict::Malformed;
        if (length >= 126) {
            const std::uint64_t digits = length == 126 ? 2 : 8;
            if (at + 2 + digits > buffered.size()) return Verdict::Fine;
            length = 0;
            for (std::uint64_t i = 0; i < digits; ++i) length = length << 8 | byte(2 + i);
            // Lengths must be in shortest form: the 16-bit form at least 126, and the 64-bit form
            // at least 0x10000 with its top bit clear.
            if (length < (digits == 2 ? 126u : 0x10000u) || length >> 63) return Verdict::Malformed;
            header += digits;
        }
        if (length > maxPayload_) return Verdict::TooLong;
        // The 4-byte mask is always counted, because unmasked frames were refused above; next_ may
        // now lie past `buffered` until more bytes arrive.
        next_ += header + 4 + length;
    }
}

}  // namespace virelo
