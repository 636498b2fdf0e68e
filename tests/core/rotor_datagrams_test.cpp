/*
 * Checks the datagram decoders that turn a text frame into a RotorCommand, the routing that picks
 * one of several rotators for it, the heading texts sent back, and the registry that lists each
 * format. Every decode is judged by its kind and azimuth. A frame that does not match its format
 * exactly, or whose number is not a plain decimal in range, must come back Rejected rather than as
 * a turn. DecodeN1mmDatagram also takes a rotor name, and an empty name accepts any rotor.
 */
#include "core/rotor_datagrams.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

namespace virelo {
namespace {

using K = RotorCommandKind;

TEST(PstDatagram, DecodesCommandsAndOddForms)
{
    // Accepted are leading zeros (even forty of them), a bare leading or trailing point, a sign,
    // blanks and a trailing CRLF around the value, a comma as decimal point, and anything in
    // 0..360 inclusive; other tags beside AZIMUTH are ignored. A STOP of 1 wins over an AZIMUTH in
    // the same frame, while STOP 0, EL?, lower-case tags and a missing or unclosed wrapper are
    // rejected.
    const struct {
        std::string payload;
        K kind;
        double azimuth;
    } cases[] = {
        {"<PST><AZIMUTH>85</AZIMUTH></PST>", K::TurnTo, 85},
        {"<PST><AZIMUTH>85.0</AZIMUTH></PST>", K::TurnTo, 85},
        {"<PST><AZIMUTH>085</AZIMUTH></PST>", K::TurnTo, 85},
        {"<PST><AZIMUTH>" + std::string(40, '0') + "45</AZIMUTH></PST>", K::TurnTo, 45},
        {"<PST><AZIMUTH>+45.</AZIMUTH></PST>", K::TurnTo, 45},
        {"<PST><AZIMUTH>.5</AZIMUTH></PST>", K::TurnTo, 0.5},
        {"<PST><AZIMUTH> 42.5 </AZIMUTH></PST>\r\n", K::TurnTo, 42.5},
        {"<PST><AZIMUTH>42,5</AZIMUTH></PST>", K::TurnTo, 42.5},
        {"<PST><AZIMUTH>0</AZIMUTH></PST>", K::TurnTo, 0},
        {"<PST><AZIMUTH>360</AZIMUTH></PST>", K::TurnTo, 360},
        {"<PST><TRACK>0</TRACK><AZIMUTH>270</AZIMUTH><ELEVATION>10</ELEVATION></PST>", K::TurnTo, 270},
        // Only a plain decimal number: never a number the sender did not mean.
        {"<PST><QRA>KO85</QRA><AZIMUTH>5deg</AZIMUTH></PST>", K::Rejected, 0},
        {"<PST><AZIMUTH>123.000000.2</AZIMUTH></PST>", K::Rejected, 0},
        {"<PST><AZIMUTH>1e9</AZIMUTH></PST>", K::Rejected, 0},
        {"<PST><AZIMUTH>1e2</AZIMUTH></PST>", K::Rejected, 0},
        {"<PST><AZIMUTH>0x5A</AZIMUTH></PST>", K::Rejected, 0},
        {"<PST><AZIMUTH>4 5</AZIMUTH></PST>", K::Rejected, 0},
        {"<PST><AZIMUTH>+-5</AZIMUTH></PST>", K::Rejected, 0},
        {"<PST><STOP>1</STOP></PST>", K::Stop, 0},
        {"<PST><AZIMUTH>85</AZIMUTH><STOP>1</STOP></PST>", K::Stop, 0},
        {"<PST><PARK>1</PARK></PST>", K::Park, 0},
        {"<PST>AZ?</PST>", K::Query, 0},
        {"<PST> AZ? </PST>", K::Query, 0},
        {"<PST><AZIMUTH>361</AZIMUTH></PST>", K::Rejected, 0},
        {"<PST><AZIMUTH>-1</AZIMUTH></PST>", K::Rejected, 0},
        {"<PST><AZIMUTH>abc</AZIMUTH></PST>", K::Rejected, 0},
        {"<PST><AZIMUTH></AZIMUTH></PST>", K::Rejected, 0},
        {"<PST><AZIMUTH>.</AZIMUTH></PST>", K::Rejected, 0},
        {"<PST><AZIMUTH>85</PST>", K::Rejected, 0},
        {"<PST><STOP>0</STOP></PST>", K::Rejected, 0},
        {"<PST>EL?</PST>", K::Rejected, 0},
        {"<pst><azimuth>85</azimuth></pst>", K::Rejected, 0},
        {"<AZIMUTH>85</AZIMUTH>", K::Rejected, 0},
        {"<PST><AZIMUTH>85</AZIMUTH>", K::Rejected, 0},
        {"", K::Rejected, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const RotorCommand got = DecodePstDatagram(c.payload);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_DOUBLE_EQ(got.azimuth, c.azimuth);
        // Only a rejection carries a reason, and every rejection has one.
        EXPECT_EQ(got.reason.empty(), c.kind != K::Rejected);
    }
}

TEST(N1mmDatagram, ABidirectionalAntennaMayTurnEitherWay)
{
    // The flag is true only for a bidirectional value of 1; a 0 or no tag at all leaves it false.
    const auto both = DecodeN1mmDatagram(
        "<N1MMRotor><rotor>R</rotor><goazi>200</goazi><bidirectional>1</bidirectional></N1MMRotor>", "R");
    EXPECT_EQ(both.kind, K::TurnTo);
    EXPECT_TRUE(both.bidirectional);
    EXPECT_FALSE(DecodeN1mmDatagram("<N1MMRotor><goazi>200</goazi><bidirectional>0</bidirectional></N1MMRotor>", "")
                     .bidirectional);
    EXPECT_FALSE(DecodeN1mmDatagram("<N1MMRotor><goazi>200</goazi></N1MMRotor>", "").bidirectional);
}

TEST(N1mmDatagram, DecodesTurnsAndBothStopForms)
{
    const std::string turn =
        "<N1MMRotor><rotor>Tower 1</rotor><goazi>55.0</goazi><offset>0.0</offset>"
        "<bidirectional>0</bidirectional><freqband>14</freqband></N1MMRotor>";
    // The name argument filters by the rotor tag: empty accepts any rotor or none, while a given
    // name needs an equal tag, so a frame without one is rejected. Both stop forms are read, a
    // rotor tag nested in stop or the name as stop's own text. A goazi of 400, hex, an exponent, a
    // frame with no goazi and a frame of the other format are all rejected.
    const struct {
        std::string payload;
        std::string name;
        K kind;
        double azimuth;
    } cases[] = {
        {turn, "", K::TurnTo, 55},
        {turn, "Tower 1", K::TurnTo, 55},
        {turn, "Tower 2", K::Rejected, 0},
        {"<N1MMRotor><rotor>R</rotor><goazi>55,5</goazi></N1MMRotor>", "R", K::TurnTo, 55.5},
        {"<?xml version=\"1.0\"?>\r\n<N1MMRotor>\r\n  <rotor>R</rotor>\r\n  <goazi>359.9</goazi>\r\n</N1MMRotor>",
         "R", K::TurnTo, 359.9},
        {"<N1MMRotor><goazi>10</goazi></N1MMRotor>", "", K::TurnTo, 10},
        {"<N1MMRotor><goazi>10</goazi></N1MMRotor>", "R", K::Rejected, 0},
        {"<N1MMRotor><rotor>R</rotor><goazi>400</goazi></N1MMRotor>", "R", K::Rejected, 0},
        {"<N1MMRotor><rotor>R</rotor><goazi>x</goazi></N1MMRotor>", "R", K::Rejected, 0},
        {"<N1MMRotor><rotor>R</rotor><goazi>0x5A</goazi></N1MMRotor>", "R", K::Rejected, 0},
        {"<N1MMRotor><rotor>R</rotor><goazi>1e2</goazi></N1MMRotor>", "R", K::Rejected, 0},
        {"<N1MMRotor><stop><rotor>YaesuCom9</rotor><freqband>21.0</freqband></stop></N1MMRotor>", "YaesuCom9",
         K::Stop, 0},
        {"<N1MMRotor><stop><rotor>YaesuCom9</rotor></stop></N1MMRotor>", "Other", K::Rejected, 0},
        {"<N1MMRotor><stop>R</stop></N1MMRotor>", "R", K::Stop, 0},
        {"<N1MMRotor><stop>R</stop></N1MMRotor>", "", K::Stop, 0},
        {"<N1MMRotor><stop>Q</stop></N1MMRotor>", "R", K::Rejected, 0},
        {"<N1MMRotor><rotor>R</rotor></N1MMRotor>", "R", K::Rejected, 0},
        {"<PST><AZIMUTH>85</AZIMUTH></PST>", "", K::Rejected, 0},
        {"<N1MMRotor><goazi>10</goazi>", "", K::Rejected, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload + " / " + c.name);
        const RotorCommand got = DecodeN1mmDatagram(c.payload, c.name);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_DOUBLE_EQ(got.azimuth, c.azimuth);
    }
}

// With several rotors the command tells which one it is for: by name, else
// by band; nothing when neither picks one.
TEST(N1mmDatagram, RoutesByNameThenBand)
{
    // Index 0 is Tower on band 7, 1 is Stack on 14 and 21, and 2 is unnamed on 14 and 144. A name
    // matching a rotator, ignoring blanks and case, decides; an unknown name falls back to the
    // band. Band 14 goes to the active rotator when it serves that band, else to the first that
    // does. The active index alone never picks, so with no name and no usable band the route is
    // empty.
    const std::vector<RotorRoute> rotators = {{"Tower", {7}}, {"Stack", {14, 21}}, {"", {14, 144}}};
    const struct {
        std::string body;
        std::size_t active;
        std::optional<std::size_t> to;
    } cases[] = {
        {"<rotor>Stack</rotor><goazi>10</goazi><freqband>7</freqband>", 0, 1},  // the name wins
        {"<rotor> stack </rotor><goazi>10</goazi>", 0, 1},                     // blanks and case
        {"<rotor>Loop</rotor><goazi>10</goazi><freqband>7</freqband>", 1, 0},
        {"<goazi>10</goazi><freqband>14</freqband>", 0, 1},  // the first serving it
        {"<goazi>10</goazi><freqband>14</freqband>", 2, 2},  // the active one serving it
        {"<goazi>10</goazi><freqband>144.0</freqband>", 0, 2},
        {"<goazi>10</goazi><freqband>50</freqband>", 0, std::nullopt},
        {"<rotor>Loop</rotor><goazi>10</goazi>", 0, std::nullopt},
        {"<goazi>10</goazi><freqband>junk</freqband>", 0, std::nullopt},
        {"<goazi>10</goazi>", 1, std::nullopt},
        {"<stop><rotor>Tower</rotor><freqband>14</freqband></stop>", 1, 0},
        {"<stop><freqband>21</freqband></stop>", 0, 1},
        {"<stop>Stack</stop>", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string payload = "<N1MMRotor>" + c.body + "</N1MMRotor>";
        const RotorCommand command = DecodeN1mmDatagram(payload, "");
        // Every body here must decode before routing means anything, so a rejection ends the case
        // at once.
        ASSERT_NE(command.kind, K::Rejected);
        EXPECT_EQ(RouteRotorCommand(command, rotators, c.active), c.to);
    }
}

TEST(RotorHeadingText, RoundsAndWraps)
{
    // PST text rounds to whole degrees and wraps: 359.6 becomes 360 and so 0, and -1 becomes 359.
    // The other text gives tenths after the name: 146 gives 1460, 12.34 gives 123.4 rounded to
    // 123, and 359.96 gives 3599.6, rounded to 3600 and wrapped to 0.
    EXPECT_EQ(FormatPstHeading(123.4), "AZ:123");
    EXPECT_EQ(FormatPstHeading(0), "AZ:0");
    EXPECT_EQ(FormatPstHeading(359.6), "AZ:0");
    EXPECT_EQ(FormatPstHeading(-1), "AZ:359");
    EXPECT_EQ(FormatN1mmHeading("Tower 1", 146), "Tower 1 @ 1460");
    EXPECT_EQ(FormatN1mmHeading("R", 36), "R @ 360");
    EXPECT_EQ(FormatN1mmHeading("R", 0.04), "R @ 0");
    EXPECT_EQ(FormatN1mmHeading("R", 359.96), "R @ 0");
    EXPECT_EQ(FormatN1mmHeading("R", 12.34), "R @ 123");
}

// The registry: each format once, found by its id, and none takes another's
// frames (a datagram sent to the wrong port turns nothing).
TEST(RotorDatagramFormats, EachIsListedOnceAndTakesOnlyItsOwnFrames)
{
    // One frame per format id, each asking for a turn to 85.
    const std::map<std::string_view, std::string> frames = {
        {"pst", "<PST><AZIMUTH>85</AZIMUTH></PST>"},
        {"n1mm", "<N1MMRotor><rotor>R</rotor><goazi>85</goazi></N1MMRotor>"},
    };
    std::set<std::string_view> ids;
    // For each registered format its id must be new, looking the id up must return this very
    // object, and it must have an input name. Of all the frames, only its own may decode to a
    // turn, at 85, and an empty payload must be rejected.
    for (const RotorDatagramFormat* format : RotorDatagramFormats()) {
        SCOPED_TRACE(std::string(format->id));
        EXPECT_TRUE(ids.insert(format->id).second) << "listed twice";
        EXPECT_EQ(&RotorDatagramFormatNamed(format->id), format);
        EXPECT_FALSE(format->inputName.empty());
        ASSERT_TRUE(frames.count(format->id)) << "a new format brings a frame of its own to this table";
        for (const auto& [id, frame] : frames) {
            const RotorCommand got = format->decode(frame, "");
            EXPECT_EQ(got.kind == K::TurnTo, id == format->id) << frame;
            if (id == format->id) {
                EXPECT_DOUBLE_EQ(got.azimuth, 85);
            }
        }
        EXPECT_EQ(format->decode("", "").kind, K::Rejected);
    }
    EXPECT_THROW(RotorDatagramFormatNamed("logbook"), std::invalid_argument);
}

}  // namespace
}  // namespace virelo
