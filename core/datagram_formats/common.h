#pragma once

// What the rotor-command datagram formats share: elements, plain decimal
// azimuths, refusals. For the format files in this folder only.

#include "core/datagram.h"
#include "core/rotor_datagrams.h"
#include "core/text.h"

#include <optional>
#include <string_view>

namespace virelo::datagram_format {

inline std::string_view TrimDatagram(std::string_view text)
{
    return Trim(text, IsLineBlank);
}

// The inner text of the first complete element, or nullopt.
inline std::optional<std::string_view> Element(std::string_view text, std::string_view open, std::string_view close)
{
    const auto values = ExtractTagValues(text, open, close);
    if (values.empty()) return std::nullopt;
    return values.front();
}

inline RotorCommand Command(RotorCommandKind kind, double azimuth, std::string_view reason)
{
    RotorCommand command;
    command.kind = kind;
    command.azimuth = azimuth;
    command.reason = reason;
    return command;
}

// An azimuth as senders write it: a plain decimal number, a point or a
// comma as the decimal mark, an optional sign, leading zeros allowed
// ("045", "85.0", "55,5"). Anything else ("1e9", "0x5A", "12abc",
// "123.0.2") is refused: the antenna must never turn to a number the sender
// did not mean.
inline std::optional<double> PlainDecimal(std::string_view text)
{
    return ParsePlainDecimal(TrimDatagram(text), 512);
}

inline RotorCommand Turn(std::string_view text)
{
    const auto azimuth = PlainDecimal(text);
    if (!azimuth) return Command(RotorCommandKind::Rejected, 0, "азимут не является десятичным числом");
    if (*azimuth < 0 || *azimuth > 360) return Command(RotorCommandKind::Rejected, 0, "азимут вне 0..360");
    return Command(RotorCommandKind::TurnTo, *azimuth, {});
}

// A <freqband> in MHz ("14", "1.8", "3,5"); nothing when it is not one.
inline std::optional<double> Band(std::string_view text)
{
    const auto band = PlainDecimal(text);
    if (!band || !(*band > 0)) return std::nullopt;
    return band;
}

inline RotorCommand Reject(std::string_view reason)
{
    return Command(RotorCommandKind::Rejected, 0, reason);
}


}  // namespace virelo::datagram_format
