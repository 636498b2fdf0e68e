#include "core/rotor_datagrams.h"

#include "core/datagram.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace virelo {

namespace {

std::string_view Trim(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The inner text of the first complete element, or nullopt.
std::optional<std::string_view> Element(std::string_view text, std::string_view open, std::string_view close)
{
    const auto values = ExtractTagValues(text, open, close);
    if (values.empty()) return std::nullopt;
    return values.front();
}

// The numeric prefix of an azimuth: digits with at most one decimal point
// ('.' or ','), an optional leading sign. Senders append junk after the
// number ("123.000000.2"), so only the prefix is read.
std::optional<double> AzimuthPrefix(std::string_view text)
{
    text = Trim(text);
    std::string number;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) number += text[i++];
    bool digits = false;
    bool point = false;
    for (; i < text.size() && number.size() < 32; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            number += c;
            digits = true;
        } else if ((c == '.' || c == ',') && !point) {
            number += '.';
            point = true;
        } else {
            break;
        }
    }
    if (!digits) return std::nullopt;
    double value = 0;
    const char* first = number.data() + (number[0] == '+' ? 1 : 0);
    const auto r = std::from_chars(first, number.data() + number.size(), value);
    if (r.ec != std::errc()) return std::nullopt;
    return value;
}

RotorCommand Turn(std::string_view text)
{
    const auto azimuth = AzimuthPrefix(text);
    if (!azimuth) return {RotorCommandKind::Rejected, 0, "azimuth is not a number"};
    if (*azimuth < 0 || *azimuth > 360) return {RotorCommandKind::Rejected, 0, "azimuth outside 0..360"};
    return {RotorCommandKind::TurnTo, *azimuth, {}};
}

RotorCommand Reject(std::string_view reason)
{
    return {RotorCommandKind::Rejected, 0, reason};
}

}  // namespace

RotorCommand DecodePstDatagram(std::string_view payload)
{
    const auto body = Element(payload, "<PST>", "</PST>");
    if (!body) return Reject("not a PST rotor datagram");
    if (const auto stop = Element(*body, "<STOP>", "</STOP>"); stop && Trim(*stop) == "1")
        return {RotorCommandKind::Stop, 0, {}};
    if (const auto park = Element(*body, "<PARK>", "</PARK>"); park && Trim(*park) == "1")
        return {RotorCommandKind::Park, 0, {}};
    if (const auto azimuth = Element(*body, "<AZIMUTH>", "</AZIMUTH>")) return Turn(*azimuth);
    if (Trim(*body) == "AZ?") return {RotorCommandKind::Query, 0, {}};
    return Reject("no rotor command");
}

RotorCommand DecodeN1mmDatagram(std::string_view payload, std::string_view rotorName)
{
    const auto body = Element(payload, "<N1MMRotor>", "</N1MMRotor>");
    if (!body) return Reject("not an N1MM rotor datagram");
    const auto matches = [&](std::optional<std::string_view> name) {
        return rotorName.empty() || (name && Trim(*name) == rotorName);
    };
    if (const auto stop = Element(*body, "<stop>", "</stop>")) {
        const auto nested = Element(*stop, "<rotor>", "</rotor>");
        if (!matches(nested ? nested : std::optional<std::string_view>(*stop))) return Reject("another rotor");
        return {RotorCommandKind::Stop, 0, {}};
    }
    const auto goazi = Element(*body, "<goazi>", "</goazi>");
    if (!goazi) return Reject("no rotor command");
    if (!matches(Element(*body, "<rotor>", "</rotor>"))) return Reject("another rotor");
    return Turn(*goazi);
}

std::string FormatPstHeading(double azimuth)
{
    if (!std::isfinite(azimuth)) azimuth = 0;
    long degrees = std::lround(azimuth);
    degrees %= 360;
    if (degrees < 0) degrees += 360;
    return "AZ:" + std::to_string(degrees);
}

std::string FormatN1mmHeading(std::string_view rotorName, double azimuth)
{
    if (!std::isfinite(azimuth)) azimuth = 0;
    long tenths = std::lround(azimuth * 10);
    tenths %= 3600;
    if (tenths < 0) tenths += 3600;
    return std::string(rotorName) + " @ " + std::to_string(tenths);
}

}  // namespace virelo
