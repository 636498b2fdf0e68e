#pragma once

// The user side of a DX-cluster telnet session, as bytes in and bytes out;
// the socket, timers and reconnection belong to the caller
// (platform/DxClusterClient.h).
//
//   server                                   we
//   "login: " / "Please enter your call: "   "<call>\r\n", once
//   (no line end after a prompt; any case, any chunking)
//   greeting, prompt, announcements          read and ignored
//   "DX de ...": spot lines                  parsed (core/dx_spot.h), also
//                                            right after a prompt ending '>'
//   telnet IAC commands                      dropped
//
// The login is refused when, after our call went out and before the
// session is accepted, a line says so ("Sorry W1ABC is an invalid
// callsign", "not allowed", "rejected"...) or the server prompts for the
// call again. The caller also counts a close soon after the call as a
// refusal. The session is accepted on the first spot, or when the caller
// says the grace time has passed.
//
// Lines end with LF (CR and NUL are dropped). A line longer than kMaxLine
// bytes is dropped whole, its excess as it comes, so the buffer never holds
// more than kMaxLine bytes whatever the server sends.

#include "core/dx_spot.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace virelo {

class ClusterSession {
public:
    static constexpr std::size_t kMaxLine = kMaxSpotLine;

    enum class Phase {
        AwaitingPrompt,  // connected, nothing sent yet
        CallSent,        // our call went out; a refusal may still come
        Accepted,
        Refused,         // nothing more is read
    };

    struct Output {
        std::string send;            // bytes for the server, now
        std::vector<DxSpot> spots;
        bool refused = false;        // the login was refused just now
        std::string refusal;         // the server's line, when it gave one
    };

    explicit ClusterSession(std::string loginCall);

    Output Feed(std::string_view bytes);
    // The grace time after the call passed without a refusal.
    void Accept();

    Phase CurrentPhase() const { return phase_; }
    std::size_t Buffered() const { return line_.size(); }
    std::size_t OverlongLines() const { return overlong_; }
    std::size_t OtherLines() const { return otherLines_; }

private:
    void Line(std::string_view line, Output& out);
    void Prompt(std::string_view text, Output& out);

    std::string call_;
    Phase phase_ = Phase::AwaitingPrompt;
    std::string line_;
    bool dropping_ = false;  // inside the excess of an overlong line
    enum class Telnet { Data, Iac, Option, Sub, SubIac } telnet_ = Telnet::Data;
    std::size_t overlong_ = 0;
    std::size_t otherLines_ = 0;
};

// Whether the text (a line, or the unfinished tail of one) asks for the
// call: it ends with "login:", "call:" or "callsign:", or says "enter your
// call"; any case.
bool IsLoginPrompt(std::string_view text);

// Whether a line answering our call refuses the login.
bool IsLoginRefusal(std::string_view line);

}  // namespace virelo
