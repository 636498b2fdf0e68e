#pragma once

// Rotor commands that logging and contest programs send by UDP, one command
// per datagram. Tags are exact and case-sensitive; contents are trimmed of
// blanks. Unknown tags are ignored.
//
// PST rotor format (PstRotator's UDP interface; DXLog, Log4OM, not1mm...),
// default port 12000:
//   <PST><AZIMUTH>85</AZIMUTH></PST>    turn to 85 degrees: a plain decimal
//                                        number ("85", "085", "85.0",
//                                        "85,5"), 0..360; anything else
//                                        ("1e2", "0x5A", "85abc") is refused
//   <PST><STOP>1</STOP></PST>           stop
//   <PST><PARK>1</PARK></PST>           park
//   <PST>AZ?</PST>                      heading query, answered "AZ:123"
//                                        (whole degrees, one datagram) to the
//                                        sender's address at our own port + 1
//                                        (PstRotator's convention: a logger
//                                        listens for replies one port above
//                                        the port it sends commands to)
//   Other tags (<TRACK>, <ELEVATION>, <QRA>...) are ignored. STOP wins over
//   PARK, PARK over AZIMUTH.
//
// N1MM Logger+ rotor format, default port 12040:
//   <N1MMRotor><rotor>NAME</rotor><goazi>55.0</goazi><offset>0.0</offset>
//     <bidirectional>0</bidirectional><freqband>14</freqband></N1MMRotor>
//                                        turn to goazi (a plain decimal
//                                        number as for PST); 0..360; with
//                                        bidirectional 1 to the nearer of
//                                        goazi and goazi + 180
//   <N1MMRotor><stop><rotor>NAME</rotor><freqband>21</freqband></stop>
//     </N1MMRotor>                       stop
//   <N1MMRotor><stop>NAME</stop></N1MMRotor>   stop
//   When a rotor name is configured, a command for another rotor is refused.
//   Heading reports go the other way as "NAME @ 1460" (tenths of a degree,
//   no leading zeros), default port 13010.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace virelo {

enum class RotorCommandKind {
    TurnTo,    // azimuth holds the target, 0..360
    Stop,
    Park,
    Query,     // the sender asks for the heading
    Rejected,  // reason says why
};

struct RotorCommand {
    RotorCommandKind kind = RotorCommandKind::Rejected;
    double azimuth = 0;
    std::string_view reason;  // a static text for the operator, set when Rejected
    // N1MM's <bidirectional>1</bidirectional>: either end of the beam will do.
    bool bidirectional = false;
    // N1MM: the rotor the command names (a view into the datagram; empty:
    // none) and its <freqband> in MHz, when it has a usable one.
    std::string_view rotor;
    std::optional<double> band;

    friend bool operator==(const RotorCommand&, const RotorCommand&) = default;
};

RotorCommand DecodePstDatagram(std::string_view payload);

// `rotorName` empty accepts any rotor.
RotorCommand DecodeN1mmDatagram(std::string_view payload, std::string_view rotorName);

// A rotator that N1MM commands can be sent to.
struct RotorRoute {
    std::string name;           // empty: reached by band only
    std::vector<double> bands;  // MHz
};
// Which of `rotators` a decoded N1MM command is for: the one whose name it
// carries (blanks trimmed, case ignored), else one serving its band (the
// active one when it does, else the first that does). Nothing when neither
// picks one: the command must not turn an arbitrary rotator.
std::optional<std::size_t> RouteRotorCommand(const RotorCommand& command, const std::vector<RotorRoute>& rotators,
                                             std::size_t active);

// A rotor-command datagram format: its decoder, and how a heading is told
// back. Each lives in a file of its own in core/datagram_formats/ and is
// listed once in core/rotor_datagrams.cpp.
struct RotorDatagramFormat {
    std::string_view id;         // "pst", "n1mm"
    std::string_view inputName;  // how an input's errors name it
    // `rotorName`: the rotor commands must name (empty: any), where the
    // format names rotors at all.
    RotorCommand (*decode)(std::string_view payload, std::string_view rotorName);
    // Where headings go: to whoever asked (one port above the input's own),
    // or as status reports to a destination of the operator's choosing.
    enum class Reply { ToAsker, StatusReports } reply;
    std::string (*heading)(std::string_view rotorName, double azimuth);
};
const std::vector<const RotorDatagramFormat*>& RotorDatagramFormats();
// The format with this id; std::invalid_argument when there is none.
const RotorDatagramFormat& RotorDatagramFormatNamed(std::string_view id);

// "AZ:123": the heading rounded to whole degrees, 0..359.
std::string FormatPstHeading(double azimuth);

// "NAME @ 1460": the heading in tenths of a degree, 0..3599.
std::string FormatN1mmHeading(std::string_view rotorName, double azimuth);

}  // namespace virelo
