/*
 * Serves the rotctld text protocol for one connection. Feed appends received bytes to pending_ and
 * calls ParseOne repeatedly. Each ParseOne call reads one command at pos: it finds the command in
 * kCommands by its code or long name, collects its arguments and passes it to Run, which calls the
 * RotctldBackend and writes any values. ParseOne then adds the RPRT line that the mode calls for.
 * Incomplete input returns NeedMore, so Feed keeps the unread tail for the next call, while
 * dropping_ carries a comment or overlong line across calls.
 */
#include "core/rotctld_protocol.h"

#include <array>
#include <charconv>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>

namespace virelo {

namespace {

// Tells Run what to do for a table row; RestOfLine and Unavailable answer alike, but RestOfLine
// also changes how ParseOne reads the argument.
enum class Op {
    GetPos, SetPos, Stop, Park, Reset, Move, GetInfo, GetStatus, DumpState, DumpCaps,
    RestOfLine,   // send_cmd: its argument is the rest of the line
    Unavailable,  // known to rotctld, not offered here
};

// One row of kCommands: ParseOne matches it by code or name, reads its argument count, and then
// chooses the closing RPRT line by outputs.
struct Command {
    unsigned char code;
    std::string_view name;
    int args;      // arguments read before the command runs
    bool outputs;  // answers with values, so success adds no "RPRT 0" in normal mode
    Op op;
};

// rotctld 4.5's command table: the same codes, names and argument counts, so
// that a command this server does not offer still consumes what rotctld
// would and the next command lines up.
constexpr std::array<Command, 28> kCommands{{
    {'P', "set_pos", 2, false, Op::SetPos},
    {'p', "get_pos", 0, true, Op::GetPos},
    {'K', "park", 0, false, Op::Park},
    {'S', "stop", 0, false, Op::Stop},
    {'R', "reset", 1, false, Op::Reset},
    {'M', "move", 2, false, Op::Move},
    {'V', "set_level", 2, false, Op::Unavailable},
    {'v', "get_level", 1, true, Op::Unavailable},
    {'U', "set_func", 2, false, Op::Unavailable},
    {'u', "get_func", 1, true, Op::Unavailable},
    {'X', "set_parm", 2, false, Op::Unavailable},
    {'x', "get_parm", 1, true, Op::Unavailable},
    {'C', "set_conf", 2, false, Op::Unavailable},
    {'_', "get_info", 0, true, Op::GetInfo},
    {'s', "get_status", 0, true, Op::GetStatus},
    {'w', "send_cmd", 1, true, Op::RestOfLine},
    {'1', "dump_caps", 0, false, Op::DumpCaps},
    {0x8f, "dump_state", 0, true, Op::DumpState},
    {'L', "lonlat2loc", 3, true, Op::Unavailable},
    {'l', "loc2lonlat", 1, true, Op::Unavailable},
    {'D', "dms2dec", 4, true, Op::Unavailable},
    {'d', "dec2dms", 1, true, Op::Unavailable},
    {'E', "dmmm2dec", 3, true, Op::Unavailable},
    {'e', "dec2dmmm", 1, true, Op::Unavailable},
    {'B', "qrb", 4, true, Op::Unavailable},
    {'A', "a_sp2a_lp", 1, true, Op::Unavailable},
    {'a', "d_sp2d_lp", 1, true, Op::Unavailable},
    {0x8c, "pause", 1, false, Op::Unavailable},
}};

// Hamlib's model number of its dummy rotator: the controller behind this
// server is not one Hamlib drives.
constexpr int kModel = 1;
// rotctld reads a long name into a 32-byte buffer plus the ending character.
constexpr std::size_t kMaxName = 32;

// Linear search, first match; nullptr makes ParseOne consume the byte and send no reply.
const Command* FindByCode(unsigned char code)
{
    for (const auto& c : kCommands)
        if (c.code == code) return &c;
    return nullptr;
}

// Exact, case-sensitive match; no row has an empty name, so a backslash followed directly by a
// non-name character matches nothing.
const Command* FindByName(std::string_view name)
{
    for (const auto& c : kCommands)
        if (c.name == name) return &c;
    return nullptr;
}

// IsBlank separates arguments, IsSpace (blank or line end) ends one, and IsNameChar decides where
// a long name stops.
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
bool IsSpace(char c) { return IsBlank(c) || IsLineEnd(c); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
// C's ispunct in the "C" locale: printable ASCII that is neither a letter,
// a digit nor a blank.
bool IsPunct(char ch)
{
    // The unsigned cast keeps bytes 0x80 and above out of the range, so a high byte such as the
    // 0x8f code is never taken as a separator.
    const auto c = static_cast<unsigned char>(ch);
    return c > 0x20 && c < 0x7f && !IsNameChar(ch);
}

std::string Fixed(double value, int precision)
{
    return FormatFixed(value, precision);
}

// C's "%d" on a received token: optional sign, the leading digits.
std::optional<int> ParseInt(std::string_view text)
{
    // from_chars accepts '-' but not '+', so one '+' is stripped here; "+-5" and "++5" are
    // refused, as a second sign would be for "%d".
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text[0] == '+' || text[0] == '-')) return std::nullopt;
    }
    int value = 0;
    // Stops at the first non-digit, so "12abc" gives 12; empty text, no leading digit or a value
    // beyond int yields nullopt.
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc()) return std::nullopt;
    return value;
}

// Turns C0 control characters and DEL into blanks, so a line end inside the backend's text cannot
// split the reply; bytes 0x80 and above pass unchanged.
std::string Printable(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return text;
}

// Normal mode sends bare values; only extended mode labels them.
std::string Labelled(bool extended, std::string_view label)
{
    return extended ? std::string(label) : std::string();
}

const char* YesNo(bool value) { return value ? "Y" : "N"; }

// rotctld's dump_caps keys in its order, so that a client that reads it line
// by line finds every key where rotctld puts it; the values are this server's.
std::string CapsText(RotctldBackend& backend, const RotatorLimits& limits)
{
    const std::string info = Printable(backend.Info());
    const RotctldCapabilities can = backend.Capabilities();
    const bool azEl = limits.HasElevation();
    std::string text = "Caps dump for model:\t" + std::to_string(kModel) + "\n";
    text += "Model name:\t\t" + (info.empty() ? std::string("None") : info) + "\n";
    text += "Mfg name:\t\tVirelo\n"
            "Backend version:\t1.0\n"
            "Backend copyright:\tGPL\n"
            "Backend status:\t\tStable\n";
    text += std::string("Rot type:\t\t") + (azEl ? "Az-El" : "Az") + "\n";
    text += "Port type:\t\tNetwork link\n"
            "Write delay:\t\t0mS, timeout 0mS, 0 retries\n"
            "Post Write delay:\t0mS\n";
    // Advertises MOVING and MOVING_AZ, and MOVING_EL only when the limits have an elevation range.
    text += "Status flags: " + FormatRotctldStatus(kRotStatusMoving | kRotStatusMovingAz | (azEl ? std::uint32_t{kRotStatusMovingEl} : 0u)) + "\n";
    text += "Get functions: \n"
            "Set functions: \n"
            "Extra functions:\n"
            "Get level: \n"
            "Set level: \n"
            "Extra levels:\n"
            "Get parameters: \n"
            "Set parameters: \n"
            "Extra parameters:\n";
    text += "Min Azimuth:\t\t" + Fixed(limits.minAzimuth, 2) + "\n";
    text += "Max Azimuth:\t\t" + Fixed(limits.maxAzimuth, 2) + "\n";
    text += "Min Elevation:\t\t" + Fixed(limits.minElevation, 2) + "\n";
    text += "Max Elevation:\t\t" + Fixed(limits.maxElevation, 2) + "\n";
    text += "Has priv data:\t\tN\n"
            "Has Init:\t\tY\n"
            "Has Cleanup:\t\tY\n"
            "Has Open:\t\tY\n"
            "Has Close:\t\tY\n"
            "Can set Conf:\t\tN\n"
            "Can get Conf:\t\tN\n"
            "Can set Position:\tY\n"
            "Can get Position:\tY\n"
            "Can Stop:\t\tY\n";
    text += std::string("Can Park:\t\t") + YesNo(can.park) + "\n";
    text += std::string("Can Reset:\t\t") + YesNo(can.reset) + "\n";
    text += std::string("Can Move:\t\t") + YesNo(can.move) + "\n";
    text += "Can get Info:\t\tY\n"
            "Can get Status:\t\tY\n"
            "Can set Func:\tN\n"
            "Can get Func:\tN\n"
            "Can set Level:\tN\n"
            "Can get Level:\tN\n"
            "Can set Param:\tN\n"
            "Can get Param:\tN\n"
            "\n"
            "Overall backend warnings: 0\n";
    return text;
}

// Appends each value followed by sep and returns a Hamlib status; ParseOne adds the header before
// this and the RPRT line after it.
int Run(RotctldBackend& backend, const Command& cmd, const std::array<std::string_view, 4>& args,
        bool extended, char sep, std::string& reply)
{
    switch (cmd.op) {
    case Op::GetPos: {
        double azimuth = 0;
        double elevation = 0;
        // On failure nothing is appended, so the client gets only the header (extended) and "RPRT
        // n".
        if (const int status = backend.GetPosition(azimuth, elevation); status != kHamlibOk) return status;
        reply += Labelled(extended, "Azimuth: ") + Fixed(azimuth, 2) + sep;
        reply += Labelled(extended, "Elevation: ") + Fixed(elevation, 2) + sep;
        return kHamlibOk;
    }
    case Op::SetPos: {
        const auto azimuth = ParseRotctldFloat(args[0]);
        const auto elevation = ParseRotctldFloat(args[1]);
        // Also refuses "nan", "inf" and overflow such as "1e99", which ParseRotctldFloat turns
        // into infinity; the backend is never called.
        if (!azimuth || !elevation || !std::isfinite(*azimuth) || !std::isfinite(*elevation))
            return kHamlibInvalid;
        const RotatorLimits limits = backend.Limits();
        // An azimuth-only controller turns the azimuth of any P; the backend
        // tells the operator what became of the elevation.
        if (*azimuth < limits.minAzimuth || *azimuth > limits.maxAzimuth ||
            (limits.HasElevation() && (*elevation < limits.minElevation || *elevation > limits.maxElevation)))
            return kHamlibInvalid;
        return backend.SetPosition(*azimuth, *elevation);
    }
    case Op::Stop:
        return backend.Stop();
    case Op::Park:
        return backend.Park();
    case Op::Reset: {
        // "R 1x" resets with kind 1, since ParseInt takes the leading digits; "R x" answers -1.
        const auto kind = ParseInt(args[0]);
        return kind ? backend.Reset(*kind) : kHamlibInvalid;
    }
    case Op::Move: {
        std::optional<int> direction;
        // Names are case-sensitive: "left" falls through to ParseInt, fails, and answers -1; a
        // numeric direction reaches the backend unchecked.
        if (args[0] == "LEFT" || args[0] == "CCW")
            direction = kRotMoveLeft;
        else if (args[0] == "RIGHT" || args[0] == "CW")
            direction = kRotMoveRight;
        else if (args[0] == "UP")
            direction = kRotMoveUp;
        else if (args[0] == "DOWN")
            direction = kRotMoveDown;
        else
            direction = ParseInt(args[0]);
        // Both arguments are parsed before either is checked; if either fails, Move is not called.
        const auto speed = ParseInt(args[1]);
        if (!direction || !speed) return kHamlibInvalid;
        return backend.Move(*direction, *speed);
    }
    case Op::GetInfo: {
        const std::string info = Printable(backend.Info());
        reply += Labelled(extended, "Info: ") + (info.empty() ? std::string("None") : info) + sep;
        return kHamlibOk;
    }
    case Op::GetStatus:
        // Each set flag's name is followed by a blank; with no bits set the line is just the
        // optional label and sep.
        reply += Labelled(extended, "Status flags: ") + FormatRotctldStatus(backend.Status()) + sep;
        return kHamlibOk;
    // Precision 6 matches C's default "%f"; in normal mode the first two lines are bare values.
    case Op::DumpState: {
        const RotatorLimits limits = backend.Limits();
        reply += Labelled(extended, "rotctld Protocol Ver: ") + "1" + sep;
        reply += Labelled(extended, "Rotor Model: ") + std::to_string(kModel) + sep;
        reply += (extended ? "Minimum Azimuth: " : "min_az=") + Fixed(limits.minAzimuth, 6) + sep;
        reply += (extended ? "Maximum Azimuth: " : "max_az=") + Fixed(limits.maxAzimuth, 6) + sep;
        reply += (extended ? "Minimum Elevation: " : "min_el=") + Fixed(limits.minElevation, 6) + sep;
        reply += (extended ? "Maximum Elevation: " : "max_el=") + Fixed(limits.maxElevation, 6) + sep;
        reply += std::string(extended ? "South Zero: " : "south_zero=") + "0" + sep;
        // rot_type and done carry no extended label, so they read the same in both modes.
        reply += std::string("rot_type=") + (limits.maxElevation > limits.minElevation ? "AzEl" : "Az") + sep;
        reply += std::string("done") + sep;
        return kHamlibOk;
    }
    case Op::DumpCaps:
        // The caps text carries its own newlines and no sep; dump_caps has outputs false, so
        // normal mode also closes with "RPRT 0".
        reply += CapsText(backend, backend.Limits());
        return kHamlibOk;
    // Their arguments were already consumed by ParseOne, so the next command still lines up.
    case Op::RestOfLine:
    case Op::Unavailable:
        return kHamlibNotAvailable;
    }
    return kHamlibNotAvailable;
}

}  // namespace

// to_chars ignores the locale, so the point is always '.'; FormatFixed(174.456, 2) gives "174.46".
std::string FormatFixed(double value, int precision)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
    // A magnitude whose fixed form does not fit 64 characters, such as 1e300 at precision 6, fails
    // here and yields "nan".
    if (r.ec != std::errc()) return "nan";
    return std::string(buf, r.ptr);
}

namespace {

// Whether a number beyond even a long double (decimal "0.000…1e-9999" or
// "1e-99999", hexadecimal "1p-99999") is below one: its exponent is negative,
// or it has no exponent and starts with zeros before the point.
bool BelowOne(std::string_view number, bool hex)
{
    // Only the sign right after the exponent marker matters: "1e-99999" is below one, "1e99999" is
    // not.
    const auto exponent = number.find_first_of(hex ? "pP" : "eE");
    if (exponent != std::string_view::npos)
        return exponent + 1 < number.size() && number[exponent + 1] == '-';
    return !number.empty() && (number[0] == '0' || number[0] == '.');
}

}  // namespace

std::optional<double> ParseRotctldFloat(std::string_view text)
{
    // Cuts at the first NUL, as the C library sees the argument as a string.
    std::string copy(text.substr(0, text.find('\0')));
    // Only the first comma becomes a point: "1,5,6" reads as "1.5", and from_chars stops at the
    // second comma.
    if (const auto comma = copy.find(','); comma != std::string::npos) copy[comma] = '.';
    std::string_view rest(copy);
    // from_chars takes no '+' and no "0x"; C takes one sign before either.
    bool negative = false;
    // The sign is kept aside and applied at the end, so "-0" gives -0.0 and the overflow branch
    // can sign its infinity.
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
        if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) return std::nullopt;
    }
    auto format = std::chars_format::general;
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        // scanf takes "0x" as the start of a hexadecimal number: without
        // digits after it, there is no number.
        rest.remove_prefix(2);
        format = std::chars_format::hex;
    }
    // Read as float, as single-precision "%f": "174.46" arrives as 174.46000671386719.
    float value = 0;
    const auto r = std::from_chars(rest.data(), rest.data() + rest.size(), value, format);
    // For example, "1e39" exceeds the float range but fits a long double with magnitude at least
    // one, so it gives infinity; "1e-50" gives zero.
    if (r.ec == std::errc::result_out_of_range) {
        // Too large for a float is infinity, too small is zero, as scanf
        // reads them: the magnitude decides, which a wider type still tells.
        long double wide = 0;
        const auto w = std::from_chars(rest.data(), rest.data() + rest.size(), wide, format);
        // When even the long double overflows, the decision falls to the text matched up to r.ptr.
        const bool tiny = w.ec == std::errc() ? std::fabs(wide) < 1 : BelowOne(rest.substr(0, static_cast<std::size_t>(r.ptr - rest.data())), format == std::chars_format::hex);
        if (tiny) return negative ? -0.0 : 0.0;
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    // Text with no numeric prefix, such as "abc" or "", is nullopt.
    if (r.ec != std::errc()) return std::nullopt;
    return negative ? -static_cast<double>(value) : static_cast<double>(value);
}

// Names follow the table's order, not bit order, and bits outside the table are ignored: bits 6
// (MOVING | MOVING_AZ) give "MOVING MOVING_AZ ", and 0 gives "".
std::string FormatRotctldStatus(std::uint32_t bits)
{
    static constexpr struct {
        std::uint32_t bit;
        std::string_view name;
    } kNames[] = {
        {kRotStatusBusy, "BUSY"},
        {kRotStatusMoving, "MOVING"},
        {kRotStatusMovingAz, "MOVING_AZ"},
        {kRotStatusMovingLeft, "MOVING_LEFT"},
        {kRotStatusMovingRight, "MOVING_RIGHT"},
        {kRotStatusMovingEl, "MOVING_EL"},
        {kRotStatusMovingUp, "MOVING_UP"},
        {kRotStatusMovingDown, "MOVING_DOWN"},
        {kRotStatusLimitUp, "LIMIT_UP"},
        {kRotStatusLimitDown, "LIMIT_DOWN"},
        {kRotStatusLimitLeft, "LIMIT_LEFT"},
        {kRotStatusLimitRight, "LIMIT_RIGHT"},
        {kRotStatusOverlapUp, "OVERLAP_UP"},
        {kRotStatusOverlapDown, "OVERLAP_DOWN"},
        {kRotStatusOverlapLeft, "OVERLAP_LEFT"},
        {kRotStatusOverlapRight, "OVERLAP_RIGHT"},
    };
    std::string text;
    for (const auto& n : kNames) {
        if (!(bits & n.bit)) continue;
        text += n.name;
        text += ' ';
    }
    return text;
}

RotctldSession::Output RotctldSession::Feed(std::string_view bytes)
{
    Output out;
    // After 'q' no byte is parsed or kept.
    if (closed_) return out;
    pending_.append(bytes);
    std::size_t pos = 0;
    for (;;) {
        // Skips to the line end, possibly across calls, and leaves pos on it so ParseOne's leading
        // skip consumes it.
        if (dropping_) {
            std::size_t end = pos;
            while (end < pending_.size() && !IsLineEnd(pending_[end])) ++end;
            pos = end;
            if (end == pending_.size()) break;
            dropping_ = false;
            continue;
        }
        const std::size_t before = pos;
        const Step step = ParseOne(pos, out.reply);
        // Counts Done steps that moved pos, including unknown commands, comments and prefix-only
        // lines; NeedMore never counts.
        if (step == Step::Done && pos > before) ++out.commands;
        // Replies already built in this call are still returned; bytes after the 'q' are
        // discarded.
        if (step == Step::Close) {
            closed_ = true;
            out.close = true;
            pending_.clear();
            return out;
        }
        if (step == Step::NeedMore) break;
    }
    // Keeps only the unfinished command, whose start ParseOne will reparse when more bytes arrive.
    pending_.erase(0, pos);
    // A command still incomplete past the limit (for example a send_cmd line with no line end) is
    // discarded; dropping_ then swallows the rest of its line when it arrives.
    if (pending_.size() > kRotctldMaxPending) {
        pending_.clear();
        dropping_ = true;
        out.reply += "RPRT -1\n";
    }
    return out;
}

RotctldSession::Step RotctldSession::ParseOne(std::size_t& pos, std::string& out)
{
    const std::string& b = pending_;
    const std::size_t n = b.size();
    std::size_t i = pos;
    while (i < n && IsLineEnd(b[i])) ++i;
    pos = i;
    if (i == n) return Step::NeedMore;

    bool extended = false;
    char sep = '\n';
    char c = b[i];
    // '+' selects extended mode with LF as the separator; a punctuation prefix may follow it, as
    // in "+;p", and then sets the separator.
    if (c == '+') {
        extended = true;
        // pos still points before the prefix, so the whole command is parsed again once more bytes
        // come.
        if (++i == n) return Step::NeedMore;
        c = b[i];
    }
    // Excluded because '\' starts a long name, '_' is get_info's code and '#' starts a comment.
    if (IsPunct(c) && c != '\\' && c != '_' && c != '#') {
        extended = true;
        sep = c;
        if (++i == n) return Step::NeedMore;
        c = b[i];
    }
    // A prefix alone on its line is dropped with the line end.
    if (IsLineEnd(c)) {
        pos = i;
        return Step::Done;
    }

    const Command* cmd = nullptr;
    bool lineEnded = false;  // a long name ended by the line end has no arguments
    if (c == '\\') {
        const std::size_t start = i + 1;
        std::size_t length = 0;
        std::size_t consumed = 0;
        for (;;) {
            // The name is not yet terminated, so wait; nothing is consumed.
            if (start + length == n) return Step::NeedMore;
            // The terminating character is consumed along with the name.
            if (!IsNameChar(b[start + length])) {
                consumed = length + 1;
                break;
            }
            // At 32 characters the next byte is consumed whatever it is; such a name matches no
            // row, and the characters after it are read as new commands.
            if (length == kMaxName) {
                consumed = length + 1;
                break;
            }
            ++length;
        }
        i = start + consumed;
        // "\set_pos" followed by LF therefore answers -1 at once instead of reading arguments from
        // the next line.
        lineEnded = IsLineEnd(b[i - 1]);
        cmd = FindByName(std::string_view(b).substr(start, length));
        // Unknown names are consumed without any reply.
        if (!cmd) {
            pos = i;
            return Step::Done;
        }
    } else {
        // Consumes the '#', and Feed then drops the rest of the line, even across calls.
        if (c == '#') {
            pos = i + 1;
            dropping_ = true;
            return Step::Done;
        }
        // 'q' closes even after a prefix; pos is not advanced, since Feed discards everything.
        if (c == 'q' || c == 'Q') return Step::Close;
        cmd = FindByCode(static_cast<unsigned char>(c));
        ++i;
        if (!cmd) {
            pos = i;
            return Step::Done;
        }
    }

    // Four slots cover the largest argument count in kCommands.
    std::array<std::string_view, 4> args{};
    int got = 0;
    bool missing = false;
    // Waits for the whole line, strips one leading blank, and keeps the remaining text, blanks
    // included, as the single argument.
    if (cmd->op == Op::RestOfLine) {
        std::size_t end = i;
        while (end < n && !IsLineEnd(b[end])) ++end;
        if (end == n) return Step::NeedMore;
        std::string_view line = std::string_view(b).substr(i, end - i);
        if (!line.empty() && line[0] == ' ') line.remove_prefix(1);
        args[got++] = line;
        i = end;
    } else {
        for (int a = 0; a < cmd->args; ++a) {
            // rotctld reads no further arguments after a first one that asks "?".
            if (a > 0 && !args[0].empty() && args[0][0] == '?') break;
            if (lineEnded) {
                missing = true;
                break;
            }
            while (i < n && IsBlank(b[i])) ++i;
            // An argument must be followed by a blank or a line end before it counts, so "P 10 20"
            // with no line end yet waits for more input.
            if (i == n) return Step::NeedMore;
            // The line ended before all arguments, so this is answered -1 without calling the
            // backend.
            if (IsLineEnd(b[i])) {
                missing = true;
                break;
            }
            const std::size_t start = i;
            while (i < n && !IsSpace(b[i])) ++i;
            if (i == n) return Step::NeedMore;
            args[got++] = std::string_view(b).substr(start, i - start);
        }
    }
    // The byte that ended the last argument is left in place: a line end is skipped next time, and
    // a blank is read as an unknown one-byte command with no reply.
    pos = i;
    // The C library sees each argument as a string ending at its first zero.
    for (int a = 0; a < got; ++a) args[a] = args[a].substr(0, args[a].find('\0'));

    std::string reply;
    // For example, "+P 10 20" sends "set_pos: 10 20\n" here and then "RPRT 0\n".
    if (extended) {
        reply += cmd->name;
        reply += ':';
        for (int a = 0; a < got; ++a) {
            reply += ' ';
            reply += args[a];
        }
        reply += sep;
    }
    // A command with missing arguments never reaches the backend.
    const int status = missing ? kHamlibInvalid : Run(backend_, *cmd, args, extended, sep, reply);
    // Errors always close with RPRT; a successful normal-mode "p" sends only "10.00\n0.00\n",
    // while set commands add "RPRT 0".
    if (status != kHamlibOk)
        reply += "RPRT " + std::to_string(status) + "\n";
    else if (extended || !cmd->outputs)
        reply += "RPRT 0\n";
    out += reply;
    return Step::Done;
}

}  // namespace virelo
