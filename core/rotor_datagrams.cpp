#include "core/rotor_datagrams.h"
#include "core/text.h"

#include "core/datagram.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

namespace virelo {

namespace {

std::string_view TrimDatagram(std::string_view text)
{
    return Trim(text, IsLineBlank);
}

// The inner text of the first complete element, or nullopt.
std::optional<std::string_view> Element(std::string_view text, std::string_view open, std::string_view close)
{
    const auto values = ExtractTagValues(text, open, close);
    if (values.empty()) return std::nullopt;
    return values.front();
}

// An azimuth as senders write it: a plain decimal number, a point or a
// comma as the decimal mark, an optional sign, leading zeros allowed
// ("045", "85.0", "55,5"). Anything else ("1e9", "0x5A", "12abc",
// "123.0.2") is refused: the antenna must never turn to a number the sender
// did not mean.
RotorCommand Command(RotorCommandKind kind, double azimuth, std::string_view reason)
{
    RotorCommand command;
    command.kind = kind;
    command.azimuth = azimuth;
    command.reason = reason;
    return command;
}

std::optional<double> PlainDecimal(std::string_view text)
{
    return ParsePlainDecimal(TrimDatagram(text), 512);
}

RotorCommand Turn(std::string_view text)
{
    const auto azimuth = PlainDecimal(text);
    if (!azimuth) return Command(RotorCommandKind::Rejected, 0, "азимут не является десятичным числом");
    if (*azimuth < 0 || *azimuth > 360) return Command(RotorCommandKind::Rejected, 0, "азимут вне 0..360");
    return Command(RotorCommandKind::TurnTo, *azimuth, {});
}

// A <freqband> in MHz ("14", "1.8", "3,5"); nothing when it is not one.
std::optional<double> Band(std::string_view text)
{
    const auto band = PlainDecimal(text);
    if (!band || !(*band > 0)) return std::nullopt;
    return band;
}

RotorCommand Reject(std::string_view reason)
{
    return Command(RotorCommandKind::Rejected, 0, reason);
}

}  // namespace

RotorCommand DecodePstDatagram(std::string_view payload)
{
    const auto body = Element(payload, "<PST>", "</PST>");
    if (!body) return Reject("не команда PST");
    if (const auto stop = Element(*body, "<STOP>", "</STOP>"); stop && TrimDatagram(*stop) == "1")
        return Command(RotorCommandKind::Stop, 0, {});
    if (const auto park = Element(*body, "<PARK>", "</PARK>"); park && TrimDatagram(*park) == "1")
        return Command(RotorCommandKind::Park, 0, {});
    if (const auto azimuth = Element(*body, "<AZIMUTH>", "</AZIMUTH>")) return Turn(*azimuth);
    if (TrimDatagram(*body) == "AZ?") return Command(RotorCommandKind::Query, 0, {});
    return Reject("нет команды для антенны");
}

RotorCommand DecodeN1mmDatagram(std::string_view payload, std::string_view rotorName)
{
    const auto body = Element(payload, "<N1MMRotor>", "</N1MMRotor>");
    if (!body) return Reject("не команда N1MM");
    const auto matches = [&](std::optional<std::string_view> name) {
        return rotorName.empty() || (name && TrimDatagram(*name) == rotorName);
    };
    // Where it is addressed: the rotor's name and the band.
    const auto address = [](RotorCommand& command, std::string_view from, std::optional<std::string_view> name) {
        if (name) command.rotor = TrimDatagram(*name);
        if (const auto band = Element(from, "<freqband>", "</freqband>")) command.band = Band(*band);
    };
    if (const auto stop = Element(*body, "<stop>", "</stop>")) {
        const auto nested = Element(*stop, "<rotor>", "</rotor>");
        const auto name = nested ? nested : std::optional<std::string_view>(*stop);
        if (!matches(name)) return Reject("команда для другой антенны");
        RotorCommand command = Command(RotorCommandKind::Stop, 0, {});
        // "<stop>NAME</stop>" names the rotor by its whole text.
        const bool plainName = !nested && stop->find('<') == std::string_view::npos;
        address(command, *stop, plainName ? name : nested);
        return command;
    }
    const auto goazi = Element(*body, "<goazi>", "</goazi>");
    if (!goazi) return Reject("нет команды для антенны");
    const auto name = Element(*body, "<rotor>", "</rotor>");
    if (!matches(name)) return Reject("команда для другой антенны");
    RotorCommand turn = Turn(*goazi);
    const auto both = Element(*body, "<bidirectional>", "</bidirectional>");
    turn.bidirectional = turn.kind == RotorCommandKind::TurnTo && both && TrimDatagram(*both) == "1";
    if (turn.kind == RotorCommandKind::TurnTo) address(turn, *body, name);
    return turn;
}

std::optional<std::size_t> RouteRotorCommand(const RotorCommand& command, const std::vector<RotorRoute>& rotators,
                                             std::size_t active)
{
    const auto sameName = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    if (!command.rotor.empty())
        for (std::size_t i = 0; i < rotators.size(); ++i)
            if (!rotators[i].name.empty() && sameName(rotators[i].name, command.rotor)) return i;
    if (!command.band) return std::nullopt;
    const auto serves = [&](std::size_t i) {
        return std::any_of(rotators[i].bands.begin(), rotators[i].bands.end(),
                           [&](double b) { return std::fabs(b - *command.band) < 1e-6; });
    };
    if (active < rotators.size() && serves(active)) return active;
    for (std::size_t i = 0; i < rotators.size(); ++i)
        if (serves(i)) return i;
    return std::nullopt;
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
