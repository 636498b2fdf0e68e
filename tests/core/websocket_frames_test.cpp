/*
 * Checks ClientFrameWatch, which reads the WebSocket frame headers in what a client sends and
 * judges them Fine, Unmasked, TooLong or Malformed against a payload limit of 4096 here. Frame
 * builds one client frame of a given payload length. The second test feeds the stream in growing
 * windows while bytes are taken from the front, giving Look each window's offset in the stream.
 */
#include "core/websocket_frames.h"

#include <gtest/gtest.h>

#include <string>

namespace virelo {
namespace {

// A frame header as a client writes it, with `length` payload bytes of 'x'
// (masked or not; the key's value does not matter to the watch).
std::string Frame(std::size_t length, bool masked = true)
{
    std::string f(1, '\x81');
    const char mask = masked ? '\x80' : '\0';
    // Lengths under 126 fit the seven-bit field, 126 marks a 16-bit big-endian length, and 127
    // marks a 64-bit one; Frame(300) writes 126, then the bytes 1 and 44.
    if (length < 126) {
        f += static_cast<char>(mask | static_cast<char>(length));
    } else if (length <= 0xFFFF) {
        f += static_cast<char>(mask | 126);
        f += static_cast<char>(length >> 8);
        f += static_cast<char>(length & 0xFF);
    } else {
        f += static_cast<char>(mask | 127);
        for (int s = 56; s >= 0; s -= 8) f += static_cast<char>((length >> s) & 0xFF);
    }
    if (masked) f += "KEY!";
    return f + std::string(length, 'x');
}

TEST(ClientFrames, EveryHeaderInTheStreamIsLookedAt)
{
    using V = ClientFrameWatch::Verdict;
    // A header or payload cut short stays Fine while more may come. Ten bytes of the 70000 frame
    // hold its whole 64-bit length, enough to judge it TooLong before its mask key arrives.
    const struct {
        const char* name;
        std::string stream;
        V verdict;
    } cases[] = {
        {"masked frames of each length form", Frame(0) + Frame(5) + Frame(125) + Frame(126) + Frame(4000), V::Fine},
        {"an unmasked one first", Frame(5, false), V::Unmasked},
        {"an unmasked one after masked ones", Frame(5) + Frame(300) + Frame(0, false), V::Unmasked},
        {"a header cut short", Frame(5) + Frame(300).substr(0, 3), V::Fine},
        {"a payload cut short", Frame(5) + Frame(300).substr(0, 100), V::Fine},
        {"longer than allowed", Frame(4097), V::TooLong},
        {"a 64-bit length", Frame(5) + Frame(70000).substr(0, 10), V::TooLong},
        {"a reserved bit", "\xC1\x85KEY!hello", V::Malformed},
        {"a reserved opcode", "\x83\x80KEY!", V::Malformed},
        {"a ping without FIN", std::string("\x09\x80KEY!", 6), V::Malformed},
        {"a ping of 126 bytes", "\x89\xFE" + Frame(126).substr(2), V::Malformed},
        {"a length of 5 in 16 bits", std::string("\x81\xFE\x00\x05KEY!hello", 13), V::Malformed},
        {"a length of 300 in 64 bits", std::string("\x81\xFF\0\0\0\0\0\0\x01\x2C", 10), V::Malformed},
        {"a ping, a pong and a close", std::string("\x89\x80KEY!\x8A\x80KEY!\x88\x80KEY!", 18), V::Fine},
    };
    for (const auto& c : cases) {
        // A fresh watch for each stream, looked at once from offset 0.
        ClientFrameWatch watch(4096);
        EXPECT_EQ(watch.Look(c.stream, 0), c.verdict) << c.name;
    }
}

// The library takes bytes from the front between looks, part of a frame
// at a time; what arrives later is looked at from where the last frame ended.
TEST(ClientFrames, FollowsTheStreamAsItIsTakenAndArrives)
{
    const std::string stream = Frame(10) + Frame(200) + Frame(3) + Frame(7, false);
    ClientFrameWatch watch(4096);
    std::size_t taken = 0, arrived = 0;
    ClientFrameWatch::Verdict v = ClientFrameWatch::Verdict::Fine;
    while (arrived < stream.size() && v == ClientFrameWatch::Verdict::Fine) {
        arrived = std::min(stream.size(), arrived + 7);
        v = watch.Look(std::string_view(stream).substr(taken, arrived - taken), taken);
        // Half of each window is taken before the next look: after 7 bytes 3 are taken, then the
        // window is bytes 3 to 14 and 5 more are taken.
        taken += (arrived - taken) / 2;
    }
    EXPECT_EQ(v, ClientFrameWatch::Verdict::Unmasked);
    // Arriving at least two bytes past the unmasked frame's start means both of its first header
    // bytes were there when it was judged.
    EXPECT_GT(arrived, stream.size() - Frame(7, false).size() + 1) << "found once its header had arrived";
    // Next stays at the start of the unmasked frame rather than moving past it.
    EXPECT_EQ(watch.Next(), stream.size() - Frame(7, false).size());
}

}  // namespace
}  // namespace virelo
