/*
 * Runs the client side of a DX-cluster login over telnet as a pure state machine: bytes go in and
 * an Output with bytes to send, parsed spots and any refusal comes out. Feed strips telnet
 * commands, splits lines on LF and hands each line to Line. An unfinished tail that looks like a
 * login prompt goes to Prompt. Line and Prompt move phase_ from AwaitingPrompt through CallSent to
 * Accepted or Refused.
 */
#include "core/cluster_session.h"
#include "core/text.h"

#include <utility>

namespace virelo {

namespace {

// Telnet command bytes: IAC starts a command, SB and SE bracket a subnegotiation, and the range
// kWill..kDont holds the commands that carry one option byte.
constexpr unsigned char kIac = 0xFF, kSb = 0xFA, kSe = 0xF0, kWill = 0xFB, kDont = 0xFE;

std::string_view TrimCluster(std::string_view s)
{
    return Trim(s, IsControlOrBlank);
}

bool EndsWith(std::string_view s, std::string_view tail)
{
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

// Trims control bytes and blanks and lowers case before matching, so "Please enter your call: "
// becomes "please enter your call:", which ends with "call:".
bool IsLoginPrompt(std::string_view text)
{
    const std::string t = AsciiLower(TrimCluster(text));
    return EndsWith(t, "login:") || EndsWith(t, "call:") || EndsWith(t, "callsign:") || EndsWith(t, "call sign:") ||
           t.find("enter your call") != std::string::npos;
}

bool IsLoginRefusal(std::string_view line)
{
    const std::string t = AsciiLower(line);
    for (std::string_view word : {"invalid call", "is an invalid", "not a valid call", "not allowed", "rejected",
                                  "refused", "access denied", "barred", "already connected"})
        if (t.find(word) != std::string::npos) return true;
    return false;
}

ClusterSession::ClusterSession(std::string loginCall) : call_(std::move(loginCall)) {}

// Only CallSent moves to Accepted; in any other phase this does nothing, so a refused session
// stays refused.
void ClusterSession::Accept()
{
    if (phase_ == Phase::CallSent) phase_ = Phase::Accepted;
}

// Telnet state in telnet_ and the partial line in line_ persist between calls, so a command or
// line split across chunks is still handled; once Refused, later bytes are ignored.
ClusterSession::Output ClusterSession::Feed(std::string_view bytes)
{
    Output out;
    for (char ch : bytes) {
        if (phase_ == Phase::Refused) break;
        const auto c = static_cast<unsigned char>(ch);
        switch (telnet_) {
        // After IAC, SB enters a subnegotiation, a byte from kWill to kDont waits for its option
        // byte, and any other command ends at once; only a second IAC falls through as a data
        // byte.
        case Telnet::Iac:
            if (c == kSb) telnet_ = Telnet::Sub;
            else if (c >= kWill && c <= kDont) telnet_ = Telnet::Option;
            else telnet_ = Telnet::Data;
            if (c != kIac) continue;
            break;  // IAC IAC: a data byte 0xFF
        case Telnet::Option:
            telnet_ = Telnet::Data;
            continue;
        case Telnet::Sub:
            if (c == kIac) telnet_ = Telnet::SubIac;
            continue;
        case Telnet::SubIac:
            telnet_ = c == kSe ? Telnet::Data : Telnet::Sub;
            continue;
        case Telnet::Data:
            if (c == kIac) {
                telnet_ = Telnet::Iac;
                continue;
            }
            break;
        }
        if (ch == '\n') {
            if (!dropping_) Line(line_, out);
            dropping_ = false;
            line_.clear();
        } else if (ch == '\r' || ch == '\0' || dropping_) {
        } else if (line_.size() >= kMaxLine) {
            // Reached only when a byte arrives with the buffer already full, so a line of exactly
            // kMaxLine bytes is kept and one of kMaxLine+1 is dropped, its rest swallowed up to
            // LF.
            ++overlong_;
            dropping_ = true;
            line_.clear();
        } else {
            line_ += ch;
        }
    }
    // A prompt waits for the answer on its own line, without a line end.
    if ((phase_ == Phase::AwaitingPrompt || phase_ == Phase::CallSent) && !dropping_ && IsLoginPrompt(line_)) {
        // The tail is taken out of line_ so the LF that may follow later does not handle the same
        // prompt again.
        const std::string prompt = std::move(line_);
        line_.clear();
        Prompt(prompt, out);
    }
    return out;
}

void ClusterSession::Line(std::string_view line, Output& out)
{
    if (phase_ == Phase::Refused) return;
    // The node's prompt has no line end, so the next spot may follow it on
    // the same line: "W1ABC de GB7DJK 12-Jan-2024 1234Z >DX de ...".
    if (const std::size_t at = line.find("DX de "); at != std::string_view::npos && at > 0 &&
                                                    EndsWith(TrimCluster(line.substr(0, at)), ">"))
        line.remove_prefix(at);
    if (SpotParse parsed = ParseDxSpot(line); parsed.spot) {
        out.spots.push_back(std::move(*parsed.spot));
        if (phase_ != Phase::Accepted) phase_ = Phase::Accepted;
        return;
    }
    if (phase_ == Phase::AwaitingPrompt || phase_ == Phase::CallSent) {
        // A prompt while CallSent makes Prompt refuse the login; refusal words count only after
        // the call went out.
        if (IsLoginPrompt(line)) return Prompt(line, out);
        if (phase_ == Phase::CallSent && IsLoginRefusal(line)) {
            phase_ = Phase::Refused;
            out.refused = true;
            out.refusal = std::string(TrimCluster(line));
            return;
        }
    }
    ++otherLines_;
}

// The call is sent once, on the first prompt; a second prompt before acceptance counts as refusal,
// and prompts after acceptance are ignored.
void ClusterSession::Prompt(std::string_view text, Output& out)
{
    if (phase_ == Phase::AwaitingPrompt) {
        out.send += call_ + "\r\n";
        phase_ = Phase::CallSent;
    } else if (phase_ == Phase::CallSent) {
        phase_ = Phase::Refused;
        out.refused = true;
        out.refusal = std::string(TrimCluster(text));
    }
}

}  // namespace virelo
