// What the station makes of its settings: every kind of controller it has
// is taken, one it does not know or whose settings cannot make one falls
// back (the first rotator to the built-in protocol, a further one to none),
// and the controller window is refused the same things.

#include "tests/support/manual_timer.h"
#include "station/RotatorBackends.h"
#include "tests/support/qt_wait.h"
#include "station/Station.h"

#include <gtest/gtest.h>

#include <map>

namespace virelo {
namespace {

using Values = std::map<std::pair<std::string, std::string>, std::string>;

// Runs ParseControllerSettings over an in-memory map, so a (section, key) pair missing from the
// map reads as unset (nullopt) rather than as an empty value.
ControllerSettingsRead Read(const Values& values)
{
    return ParseControllerSettings([&](std::string_view section, std::string_view key) -> std::optional<std::string> {
        const auto it = values.find({std::string(section), std::string(key)});
        if (it == values.end()) return std::nullopt;
        return it->second;
    });
}

// Matches by substring, so a test can check a message by a fragment without pinning its whole
// wording; an empty list gives false.
bool Mentions(const std::vector<std::string>& lines, const std::string& what)
{
    for (const auto& line : lines)
        if (line.find(what) != std::string::npos) return true;
    return false;
}

TEST(StationSettings, AControllerThatCannotRunFallsBackAndIsTold)
{
    // Each case gives the settings read, whether the named kind must survive both parsing and
    // checking, and a fragment the problems must contain when it does not.
    const struct {
        Values values;
        bool runs;      // the controller named is kept
        // The fragment expected among the problems; empty for cases that run, where no problem at
        // all is allowed.
        const char* told;
    } cases[] = {
        {{{{"Controller", "Kind"}, "hamlib"}, {{"Controller", "Model"}, "603"}, {{"Controller", "Device"}, "/dev/ttyUSB0"}}, true, ""},
        {{{{"Controller", "Kind"}, "HAMLIB"}, {{"Controller", "Model"}, "1"}}, true, ""},  // the dummy needs no device
        {{{{"Controller", "Kind"}, "hamlib"}, {{"Controller", "Model"}, "2"}, {{"Controller", "Address"}, "shack.local"}}, true, ""},
        {{{{"Controller", "Kind"}, "hamlib"}, {{"Controller", "Model"}, "603"}}, false, "Device:"},
        {{{{"Controller", "Kind"}, "hamlib"}, {{"Controller", "Model"}, "2"}}, false, "Address:"},
        {{{{"Controller", "Kind"}, "hamlib"}}, false, "Model:"},
        {{{{"Controller", "Kind"}, "hamlib"}, {{"Controller", "Model"}, "603"}, {{"Controller", "Device"}, "/dev/" + std::string(600, 'x')}}, false, "Device="},
        {{{{"Controller", "Kind"}, "serial"}}, false, "Kind=serial: такого контроллера нет"},
    };
    for (const auto& c : cases) {
        ControllerSettingsRead read = Read(c.values);
        // Taken after parsing but before CheckStationSettings, which may rewrite settings.kind;
        // comparing with it afterwards shows the check left a runnable kind as it was.
        const std::string kind = read.settings.kind;
        // Problems from parsing and from the check are pooled, so a case's fragment may come from
        // either stage.
        for (auto& line : CheckStationSettings(read.settings, "")) read.problems.push_back(line);
        SCOPED_TRACE(kind + " " + c.told);
        if (c.runs) {
            EXPECT_EQ(read.settings.kind, kind);
            EXPECT_TRUE(read.problems.empty()) << read.problems.front();
        } else {
            // A refused controller must end as Builtin, and the problems must carry both the
            // specific reason and the fallback phrase.
            EXPECT_EQ(read.settings.kind, ControllerKind::Builtin);
            EXPECT_TRUE(Mentions(read.problems, c.told));
            EXPECT_TRUE(Mentions(read.problems, "используется встроенный протокол"));
        }
    }
}

TEST(StationSettings, AFurtherRotatorThatCannotRunStaysOffAndIsTold)
{
    // Rotator2 names hamlib with no model, Rotator3 names a kind with no backend; both are given
    // devices.
    ControllerSettingsRead read = Read({{{"Rotator2", "Name"}, "VHF"},
                                        {{"Rotator2", "Kind"}, "hamlib"},
                                        {{"Rotator2", "Device"}, "/dev/ttyUSB3"},
                                        {{"Rotator3", "Kind"}, "nosuch"},
                                        {{"Rotator3", "Device"}, "/dev/ttyUSB4"}});
    const auto told = CheckStationSettings(read.settings, "");
    // Both further rotators stay in the list rather than being dropped, each reset to Builtin with
    // its device cleared.
    ASSERT_EQ(read.settings.rotators.size(), 2u);
    for (const ExtraRotator& r : read.settings.rotators) {
        EXPECT_EQ(r.kind, ControllerKind::Builtin);
        EXPECT_TRUE(r.device.empty()) << "a rotator that cannot run opens nothing";
    }
    EXPECT_TRUE(Mentions(told, "[Rotator2] Model: не выбрана модель Hamlib"));
    EXPECT_TRUE(Mentions(told, "[Rotator2] Kind=hamlib: контроллер не настроен, ротатор не подключён"));
    EXPECT_TRUE(Mentions(told, "[Rotator3] Kind=nosuch: такого контроллера нет"));
}

// The controller window is refused what the start would correct.
TEST(StationSettings, TheControllerWindowIsRefusedWhatCannotRun)
{
    // A default ControllerSettings raises no problem; hamlib model 603 with no device raises
    // exactly one.
    ControllerSettings s;
    EXPECT_TRUE(StationSettingsProblems(s, "").empty());
    s.kind = std::string(ControllerKind::Hamlib);
    s.model = 603;
    const auto problems = StationSettingsProblems(s, "");
    ASSERT_EQ(problems.size(), 1u);
    // The window's wording carries no '[section]' prefix, unlike the start-up messages checked in
    // the previous test.
    EXPECT_EQ(problems[0].find('['), std::string::npos) << "in the window's words: " << problems[0];
    EXPECT_TRUE(Mentions(problems, "не указано устройство")) << problems[0];
    s.device = "/dev/ttyUSB0";
    // With kind Hamlib, passing the controller's own device as the second argument raises no
    // clash.
    EXPECT_TRUE(StationSettingsProblems(s, "/dev/ttyUSB0").empty()) << "the built-in port is not in use";
    ExtraRotator second;
    second.device = "/dev/ttyUSB0";
    s.rotators = {second};
    // A further rotator on the controller's device is reported against rotator 1.
    EXPECT_TRUE(Mentions(StationSettingsProblems(s, ""), "уже занято ротатором 1"));
}

TEST(StationBackends, EveryKindIsListedOnceWithATitle)
{
    std::vector<std::string_view> kinds;
    for (const RotatorBackend& b : RotatorBackends()) {
        EXPECT_FALSE(b.title.empty()) << b.kind;
        // A count of zero before the push means no kind repeats; FindBackend must then return this
        // very table entry.
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), b.kind), 0) << b.kind;
        kinds.push_back(b.kind);
        EXPECT_EQ(FindBackend(b.kind), &b);
    }
    EXPECT_NE(FindBackend(ControllerKind::Builtin), nullptr);
    EXPECT_NE(FindBackend(ControllerKind::Hamlib), nullptr);
    EXPECT_EQ(FindBackend("nosuch"), nullptr);
}

}  // namespace
}  // namespace virelo

namespace virelo {
namespace {

// A kind added to the table is a station's controller like any other: taken
// from the settings, made, and turned through its session.
TEST(StationBackends, TheDemoRotatorTurnsWithoutHardware)
{
    // demo with no further keys passes the check, so it needs no device or model.
    ControllerSettingsRead read = Read({{{"Controller", "Kind"}, "demo"}});
    EXPECT_TRUE(CheckStationSettings(read.settings, "").empty());
    ASSERT_EQ(read.settings.kind, "demo");
    const RotatorBackend* demo = FindBackend("demo");
    ASSERT_NE(demo, nullptr);
    BackendContext context;
    // The session owns the backend made from the parsed settings and a ManualTimer that never
    // fires unless called, so the heading and motion awaited below arrive without the test firing
    // it.
    RotatorSession session(demo->make(read.settings, context), std::make_unique<ManualTimer>());
    ASSERT_TRUE(testing_support::WaitUntil([&] { return session.HeadingKnown(); }, 2000));
    session.TurnTo(200);
    EXPECT_TRUE(session.Moving());
    ASSERT_TRUE(testing_support::WaitUntil([&] { return !session.Moving(); }, 5000));
    // The final map azimuth must lie within 5 degrees of 200, that is 195 to 205.
    EXPECT_NEAR(session.MapHeading().azimuth, 200, 5);
}

}  // namespace
}  // namespace virelo
