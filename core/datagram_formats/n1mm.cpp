// N1MM Logger+ rotor datagrams: see core/rotor_datagrams.h for the frames.
// The heading goes out as status reports ("NAME @ 1460").

#include "core/datagram_formats/common.h"

#include <cmath>

namespace virelo {

using namespace datagram_format;

RotorCommand DecodeN1mmDatagram(std::string_view payload, std::string_view rotorName)
{
    const auto body = Element(payload, "<N1MMRotor>", "</N1MMRotor>");
    if (!body) return Reject("не команда N1MM");
    // An empty rotorName accepts every command, named or not; otherwise the trimmed name must
    // equal it exactly, so an unnamed command is refused.
    const auto matches = [&](std::optional<std::string_view> name) {
        return rotorName.empty() || (name && TrimDatagram(*name) == rotorName);
    };
    // Where it is addressed: the rotor's name and the band.
    const auto address = [](RotorCommand& command, std::string_view from, std::optional<std::string_view> name) {
        if (name) command.rotor = TrimDatagram(*name);
        if (const auto band = Element(from, "<freqband>", "</freqband>")) command.band = Band(*band);
    };
    // Stop is looked for before goazi, so a body carrying both stops the rotor.
    if (const auto stop = Element(*body, "<stop>", "</stop>")) {
        const auto nested = Element(*stop, "<rotor>", "</rotor>");
        // Without a nested rotor element the stop's whole text stands as the name, so
        // "<stop>Tower</stop>" is matched against "Tower".
        const auto name = nested ? nested : std::optional<std::string_view>(*stop);
        if (!matches(name)) return Reject("команда для другой антенны");
        RotorCommand command = Command(RotorCommandKind::Stop, 0, {});
        // "<stop>NAME</stop>" names the rotor by its whole text.
        const bool plainName = !nested && stop->find('<') == std::string_view::npos;
        // Stop text holding other markup but no rotor element records no rotor name, though a
        // freqband inside it is still read.
        address(command, *stop, plainName ? name : nested);
        return command;
    }
    const auto goazi = Element(*body, "<goazi>", "</goazi>");
    if (!goazi) return Reject("нет команды для антенны");
    const auto name = Element(*body, "<rotor>", "</rotor>");
    if (!matches(name)) return Reject("команда для другой антенны");
    RotorCommand turn = Turn(*goazi);
    const auto both = Element(*body, "<bidirectional>", "</bidirectional>");
    // Only an accepted turn can be bidirectional, and only when the element trims to exactly "1".
    turn.bidirectional = turn.kind == RotorCommandKind::TurnTo && both && TrimDatagram(*both) == "1";
    // A rejected turn is left without rotor or band.
    if (turn.kind == RotorCommandKind::TurnTo) address(turn, *body, name);
    return turn;
}

std::string FormatN1mmHeading(std::string_view rotorName, double azimuth)
{
    // A NaN or infinite azimuth is reported as 0.
    if (!std::isfinite(azimuth)) azimuth = 0;
    // Tenths of a degree wrapped into 0..3599: 146.04 gives 1460, 360.0 gives 3600 and wraps to 0,
    // and -5.0 gives -50, which becomes 3550.
    long tenths = std::lround(azimuth * 10);
    tenths %= 3600;
    if (tenths < 0) tenths += 3600;
    return std::string(rotorName) + " @ " + std::to_string(tenths);
}

extern const RotorDatagramFormat kN1mmDatagrams{"n1mm", "N1MM rotor input", DecodeN1mmDatagram,
                                                RotorDatagramFormat::Reply::StatusReports, FormatN1mmHeading};

}  // namespace virelo
