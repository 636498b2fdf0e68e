// PST rotor datagrams (PstRotator's UDP interface; DXLog, Log4OM,
// not1mm...): see core/rotor_datagrams.h for the frames. "AZ?" is answered to
// the asker.

#include "core/datagram_formats/common.h"

#include <cmath>

namespace virelo {

using namespace datagram_format;

RotorCommand DecodePstDatagram(std::string_view payload)
{
    const auto body = Element(payload, "<PST>", "</PST>");
    if (!body) return Reject("не команда PST");
    // STOP and PARK act only when their trimmed text is exactly "1"; any other value falls
    // through, so the order STOP, PARK, AZIMUTH, query decides what a mixed body does.
    if (const auto stop = Element(*body, "<STOP>", "</STOP>"); stop && TrimDatagram(*stop) == "1")
        return Command(RotorCommandKind::Stop, 0, {});
    if (const auto park = Element(*body, "<PARK>", "</PARK>"); park && TrimDatagram(*park) == "1")
        return Command(RotorCommandKind::Park, 0, {});
    // An AZIMUTH element settles the command even when Turn refuses it, so the refusal then
    // carries Turn's reason, not the generic one below.
    if (const auto azimuth = Element(*body, "<AZIMUTH>", "</AZIMUTH>")) return Turn(*azimuth);
    // The query must be the whole trimmed body; "AZ?" inside other text is no query.
    if (TrimDatagram(*body) == "AZ?") return Command(RotorCommandKind::Query, 0, {});
    return Reject("нет команды для антенны");
}

std::string FormatPstHeading(double azimuth)
{
    if (!std::isfinite(azimuth)) azimuth = 0;
    // Whole degrees wrapped into 0..359: 359.6 rounds to 360 and goes out as "AZ:0", and -1 goes
    // out as "AZ:359".
    long degrees = std::lround(azimuth);
    degrees %= 360;
    if (degrees < 0) degrees += 360;
    return "AZ:" + std::to_string(degrees);
}

namespace {

// These adapters fit the format table's signatures; PST ignores the rotor name when decoding and
// when replying.
RotorCommand DecodePst(std::string_view payload, std::string_view) { return DecodePstDatagram(payload); }
std::string PstHeading(std::string_view, double azimuth) { return FormatPstHeading(azimuth); }

}  // namespace

extern const RotorDatagramFormat kPstDatagrams{"pst", "PST rotor input", DecodePst,
                                               RotorDatagramFormat::Reply::ToAsker, PstHeading};

}  // namespace virelo
