#pragma once

// The rotctld network protocol (Hamlib 4.5), as spoken by gpredict, not1mm,
// QLog, Hamlib's own netrotctl (`rotctl -m 2`) and other rotator clients.
// One session per TCP connection; it is fed the received bytes and returns
// the reply bytes, which the caller writes in one write (gpredict and not1mm
// read a reply with a single recv()).
//
// A command is one character or a backslash and a long name ended by any
// character other than a letter, digit or '_' (that character is consumed).
// Arguments follow, separated by blanks. CR and LF between commands are
// skipped; several commands may share a segment or a line.
//
//   short  long           arguments   reply (normal mode, '\n' = LF)
//   -----  -------------  ----------  -------------------------------------
//   p      \get_pos                   "%.2f\n%.2f\n"  (azimuth, elevation)
//   P      \set_pos       az el       "RPRT 0\n"; "RPRT -1\n" outside the
//                                     limits or not a number
//   S      \stop                      "RPRT 0\n"
//   K      \park                      "RPRT 0\n"
//   R      \reset         n           "RPRT 0\n"
//   M      \move          dir speed   "RPRT 0\n" (dir: number, LEFT, CCW,
//                                     RIGHT, CW, UP, DOWN)
//   _      \get_info                  "<text>\n"
//   s      \get_status                "<FLAG FLAG ... >\n" (each name + ' ')
//   \x8f   \dump_state                "1\n1\nmin_az=%f\nmax_az=%f\n
//                                     min_el=%f\nmax_el=%f\nsouth_zero=0\n
//                                     rot_type=Az|AzEl\ndone\n"
//   1      \dump_caps                 capability text (rotctld's keys, in its
//                                     order), then "RPRT 0\n"
//   q, Q                              none; the connection closes
//   #                                 none; the rest of the line is a comment
//   other commands of rotctld's table take their arguments and answer
//   "RPRT -11\n" (not available); unknown characters and names: no reply.
//
// Numbers: az and el are read as rotctld reads them, as C's "%f" does:
// the numeric prefix, with an exponent ("1e2" is 100) or in hexadecimal
// ("0x10" is 16), the first ',' counting as the decimal point ("174,46" is
// 174.46, as trackers send it under a decimal-comma locale), as
// single-precision floats.
//
// Extended response: a leading '+' (separator LF) or another punctuation
// character other than '\', '_' and '#' (that character is the separator)
// before the command. The reply then starts with "<long name>:" and the
// received arguments, each preceded by a blank, then the separator; values
// are labelled ("Azimuth: 1.00"), and every reply ends "RPRT n\n".
//   ";p"  ->  "get_pos:;Azimuth: 1.00;Elevation: 0.00;RPRT 0\n"
//
// Errors end with "RPRT <negative Hamlib code>\n" whatever the mode.
//
// Deliberate differences from rotctld:
// - A command whose arguments are missing ends at its line end with
//   "RPRT -1\n"; rotctld would read the next line as the arguments.
// - A position that is not a finite number is refused (rotctld accepts nan).
// - '?' after a separator prints no help text; status flags are listed
//   once each (rotctld 4.5 lists them twice).
// - A command longer than kRotctldMaxPending bytes is answered "RPRT -1\n"
//   and the rest of its line is dropped.

#include "core/rotator.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace virelo {

// Hamlib's status codes as they travel in "RPRT n".
inline constexpr int kHamlibOk = 0;
inline constexpr int kHamlibInvalid = -1;
inline constexpr int kHamlibTimeout = -5;
inline constexpr int kHamlibIoError = -6;
// RIG_ERJCTED: the station refused the command (a protection holds the rotator).
inline constexpr int kHamlibRejected = -9;
inline constexpr int kHamlibNotAvailable = -11;

// Hamlib's rot_move directions.
inline constexpr int kRotMoveUp = 1 << 1;
inline constexpr int kRotMoveDown = 1 << 2;
inline constexpr int kRotMoveLeft = 1 << 3;
inline constexpr int kRotMoveRight = 1 << 4;

// Hamlib's rot_status_t bits, listed by get_status.
enum RotctldStatusBits : std::uint32_t {
    kRotStatusBusy = 1u << 0,
    kRotStatusMoving = 1u << 1,
    kRotStatusMovingAz = 1u << 2,
    kRotStatusMovingLeft = 1u << 3,
    kRotStatusMovingRight = 1u << 4,
    kRotStatusMovingEl = 1u << 5,
    kRotStatusMovingUp = 1u << 6,
    kRotStatusMovingDown = 1u << 7,
    kRotStatusLimitUp = 1u << 8,
    kRotStatusLimitDown = 1u << 9,
    kRotStatusLimitLeft = 1u << 10,
    kRotStatusLimitRight = 1u << 11,
    kRotStatusOverlapUp = 1u << 12,
    kRotStatusOverlapDown = 1u << 13,
    kRotStatusOverlapLeft = 1u << 14,
    kRotStatusOverlapRight = 1u << 16,
};

// Bytes of one unfinished command a session keeps before it gives up on it.
inline constexpr std::size_t kRotctldMaxPending = 1024;

// What dump_caps says the server can do beyond set_pos, get_pos and stop.
struct RotctldCapabilities {
    bool park = false;
    bool reset = false;
    bool move = false;
};

// What the server needs from the station. Every call returns kHamlibOk or a
// negative Hamlib code, which the client receives as "RPRT n".
class RotctldBackend {
public:
    virtual ~RotctldBackend() = default;
    // The latest heading and elevation in degrees.
    virtual int GetPosition(double& azimuth, double& elevation) = 0;
    // Called only with finite values inside Limits().
    virtual int SetPosition(double azimuth, double elevation) = 0;
    virtual int Stop() = 0;
    virtual int Park() = 0;
    virtual int Reset(int kind) = 0;
    // `direction` is one of kRotMove*, or any number a client sent.
    virtual int Move(int direction, int speed) = 0;
    virtual RotatorLimits Limits() const = 0;
    // One line of text for get_info ("None" when empty); control characters
    // are replaced by blanks before sending.
    virtual std::string Info() const = 0;
    // kRotStatus* bits.
    virtual std::uint32_t Status() const = 0;
    virtual RotctldCapabilities Capabilities() const = 0;
};

// One connection's parser. Not thread-safe; the backend is called from Feed.
class RotctldSession {
public:
    explicit RotctldSession(RotctldBackend& backend) : backend_(backend) {}

    struct Output {
        std::string reply;   // replies of every complete command, in order
        bool close = false;  // 'q' or 'Q' arrived: close after sending reply
        int commands = 0;    // complete commands read (answered or not)
    };

    // Consumes `bytes`; an unfinished command waits for the next call.
    // After close is reported, further input is ignored.
    Output Feed(std::string_view bytes);

    // Bytes kept for an unfinished command.
    std::size_t Pending() const { return pending_.size(); }

private:
    enum class Step { Done, NeedMore, Close };
    Step ParseOne(std::size_t& pos, std::string& out);

    RotctldBackend& backend_;
    std::string pending_;
    bool dropping_ = false;  // skipping to the end of an overlong or comment line
    bool closed_ = false;
};

// Hamlib's "%f" reading of a set_pos argument: the first ',' counts as '.',
// then the longest numeric prefix (sign, digits, point, exponent) as a float.
// nullopt when there is no number at the start.
std::optional<double> ParseRotctldFloat(std::string_view text);

// printf's "%.<precision>f" in the C locale, whatever locale the program set.
std::string FormatFixed(double value, int precision);

// The names of the set bits, in Hamlib's order, each followed by a blank.
std::string FormatRotctldStatus(std::uint32_t bits);

}  // namespace virelo
