/*
 * Tests the rotator controller settings as they are read from and written to INI text, parsed from
 * bare section and key lookups, validated for the settings windows, and checked for devices and
 * ports that two users would share. Reading returns the settings together with a list of problem
 * messages. A refused value falls back to its default while every other key still loads. Writing
 * takes both the new settings and the ones last read, so only keys whose value differs are
 * touched, and the keys of the older file layout keep their bytes. ParseMap and Mentions let the
 * parse tests skip files and match messages by substring.
 */
#include "core/controller_settings.h"
#include "core/ini.h"

#include <gtest/gtest.h>

#include <map>

namespace virelo {
namespace {

// Gives ParseControllerSettings a lookup over the map keyed by (section, key). A pair missing from
// the map reads as nullopt, the same as a key missing from a file, so each case lists only the
// values it sets.
ControllerSettingsRead ParseMap(const std::map<std::pair<std::string, std::string>, std::string>& values)
{
    return ParseControllerSettings([&](std::string_view s, std::string_view k) -> std::optional<std::string> {
        const auto it = values.find({std::string(s), std::string(k)});
        if (it == values.end()) return std::nullopt;
        return it->second;
    });
}

// Matches by substring rather than equality, because each message wraps the named field in wording
// the tests do not pin down. An empty list never mentions anything.
bool Mentions(const std::vector<std::string>& problems, const std::string& what)
{
    for (const auto& p : problems)
        if (p.find(what) != std::string::npos) return true;
    return false;
}

// Holds only keys of the older layout, with CRLF line ends, and none of the sections the
// controller settings use, so it must read as the defaults. The tests compare prefixes against it
// with sizeof minus one to leave out the terminating NUL.
const char kOldSettings[] =
    "[IP]\r\nIdUDPServer1=127.0.0.1\r\n[Port]\r\nIdUDPServer1=12060\r\n[ComPort]\r\nComPort1=/dev/ttyUSB0\r\n"
    "[Image]\r\nImage1=/home/op/map.bmp\r\n[Form]\r\nForm1Top=130\r\nForm1Left=205\r\n";

TEST(ControllerSettingsFile, AFileWithoutTheNewKeysReadsAsDefaultsAndKeepsItsBytes)
{
    IniText file(kOldSettings);

    const auto read = ReadControllerSettings(file);
    EXPECT_EQ(read.settings, ControllerSettings{});
    EXPECT_TRUE(read.problems.empty());

    // The settings just read are passed as both the new and the previous value, so nothing differs
    // and the text must stay byte for byte as it was, CRLF included.
    WriteControllerSettings(file, read.settings, read.settings);
    EXPECT_EQ(file.Content(), kOldSettings);
}

TEST(ControllerSettingsFile, EverySettingRoundTripsAndTheOldKeysStayAsTheyWere)
{
    IniText file(kOldSettings);

    ControllerSettings s;
    s.kind = ControllerKind::Hamlib;
    s.model = 603;
    s.device = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    s.speed = 4800;
    s.address = "192.168.1.5:4533";
    s.rotctldEnabled = true;
    s.rotctldAddress = "0.0.0.0";
    s.rotctldPort = 4534;
    s.pstEnabled = true;
    s.pstAddress = "192.168.1.2";
    s.pstPort = 12001;
    s.n1mmEnabled = true;
    s.n1mmAddress = "127.0.0.2";
    s.n1mmPort = 12041;
    s.n1mmRotorName = "Yagi 20m";
    s.n1mmReplyAddress = "192.168.1.9";
    s.n1mmReplyPort = 13011;
    s.locator = "ko85TS";
    // A Windows path with backslashes, spaces and Cyrillic letters must come back unchanged from
    // the file.
    s.hamlibLibrary = "C:\\Program Files\\Хамлиб 4.6\\bin";
    // Written against the defaults, so every field set above differs and must reach the file.
    WriteControllerSettings(file, s, ControllerSettings{});

    const auto read = ReadControllerSettings(file);
    EXPECT_TRUE(read.problems.empty()) << read.problems.front();
    EXPECT_EQ(read.settings, s);
    const std::string bytes = file.Content();
    // The first sizeof kOldSettings - 1 bytes must be unchanged, which shows the new sections were
    // appended after the old text.
    EXPECT_EQ(bytes.substr(0, sizeof kOldSettings - 1), kOldSettings) << "new sections go after the old ones";

    // Back to defaults: the keys that change are rewritten, not left stale.
    WriteControllerSettings(file, ControllerSettings{}, s);
    const auto again = ReadControllerSettings(file);
    EXPECT_EQ(again.settings, ControllerSettings{});
    // Kind reads back as builtin, and Locator as empty rather than the "?" fallback. So the
    // default values were written over the old keys; the keys were not deleted.
    EXPECT_EQ(file.ReadString("Controller", "Kind", ""), "builtin");
    EXPECT_EQ(file.ReadString("Station", "Locator", "?"), "");
}

TEST(ControllerSettingsFile, OnlyTheSectionThatDiffersIsAdded)
{
    IniText file(kOldSettings);
    ControllerSettings s;
    s.locator = "KO85";
    WriteControllerSettings(file, s, ControllerSettings{});
    // Only Locator differs from the defaults, so exactly one [Station] section with one key is
    // appended.
    EXPECT_EQ(file.Content(), std::string(kOldSettings) + "[Station]\r\nLocator=KO85\r\n");
}

// A value the program cannot read is the operator's to correct: it is named,
// the rest of the setup runs, and nothing the operator did not change is
// written over it.
TEST(ControllerSettingsFile, ARefusedValueKeepsTheRestAndIsNeverWrittenOver)
{
    // The other keys are valid, but the test expects Speed 14400 to be refused and read as 0.
    const std::string controller = "[Controller]\r\nKind=hamlib\r\nModel=603\r\nDevice=/dev/ttyUSB0\r\nSpeed=14400\r\n";
    IniText file(std::string(kOldSettings) + controller);
    const auto read = ReadControllerSettings(file);
    EXPECT_EQ(read.settings.kind, ControllerKind::Hamlib) << "the controller runs at its model's own speed";
    // The refused Speed falls back to 0 while Kind and the rest still load, so one bad key does
    // not discard its section.
    EXPECT_EQ(read.settings.speed, 0);
    ASSERT_EQ(read.problems.size(), 1u);
    EXPECT_NE(read.problems[0].find("Speed=\"14400\""), std::string::npos) << read.problems[0];

    ControllerSettings applied = read.settings;
    applied.pstEnabled = true;
    // The previous value is the read settings, whose speed is already 0. The applied settings
    // differ only in pstEnabled, so the [Controller] text with Speed=14400 stays as it is, and
    // only PstEnabled=1 is appended in a new [Sharing] section.
    WriteControllerSettings(file, applied, read.settings);
    EXPECT_EQ(file.Content(), std::string(kOldSettings) + controller + "[Sharing]\r\nPstEnabled=1\r\n");

}

// One parse case: the raw (section, key) values, and a text the single problem message must
// contain. The messages quote the raw value as Key="value".
struct JunkCase {
    std::map<std::pair<std::string, std::string>, std::string> values;
    const char* mentioned;  // what the message must name
};

TEST(ControllerSettingsParse, JunkGivesAMessageAndTheDefault)
{
    // Each case sets one key to a value the parser must refuse. Ports 0, -1 and 65536 lie at the
    // edges of the port range. A host name and an octet of 256 stand where an IPv4 address is
    // expected. The locators have a wrong length, a field letter past R, a subsquare letter past
    // X, or letters where digits follow. The 65-character name is matched only up to its '='.
    const JunkCase cases[] = {
        {{{{"Controller", "Kind"}, "serial port"}}, "Kind=\"serial port\""},
        {{{{"Controller", "Model"}, "GS232"}}, "Model=\"GS232\""},
        {{{{"Controller", "Speed"}, "9601"}}, "Speed=\"9601\""},
        {{{{"Controller", "Speed"}, "fast"}}, "Speed=\"fast\""},
        {{{{"Controller", "Address"}, "host:port"}}, "Address=\"host:port\""},
        {{{{"Controller", "Address"}, "a b:4533"}}, "Address=\"a b:4533\""},
        {{{{"Sharing", "RotctldEnabled"}, "yes"}}, "RotctldEnabled=\"yes\""},
        {{{{"Sharing", "RotctldPort"}, "0"}}, "RotctldPort=\"0\""},
        {{{{"Sharing", "PstPort"}, "65536"}}, "PstPort=\"65536\""},
        {{{{"Sharing", "N1mmPort"}, "-1"}}, "N1mmPort=\"-1\""},
        {{{{"Sharing", "PstAddress"}, "localhost"}}, "PstAddress=\"localhost\""},
        {{{{"Sharing", "N1mmAddress"}, "256.1.1.1"}}, "N1mmAddress=\"256.1.1.1\""},
        {{{{"Sharing", "N1mmReplyAddress"}, "0.0.0.0"}}, "N1mmReplyAddress=\"0.0.0.0\""},
        {{{{"Sharing", "N1mmRotorName"}, std::string(65, 'x')}}, "N1mmRotorName="},
        {{{{"Station", "Locator"}, "KO8"}}, "Locator=\"KO8\""},
        {{{{"Station", "Locator"}, "SO85"}}, "Locator=\"SO85\""},
        {{{{"Station", "Locator"}, "KO85yy"}}, "Locator=\"KO85yy\""},
        {{{{"Station", "Locator"}, "KO85tsab"}}, "Locator=\"KO85tsab\""},
        {{{{"Station", "Locator"}, "KO85ts1234"}}, "Locator=\"KO85ts1234\""},
    };
    for (const auto& c : cases) {
        const auto read = ParseMap(c.values);
        // The refused key falls back, so the whole result equals the defaults.
        EXPECT_EQ(read.settings, ControllerSettings{}) << c.mentioned;
        ASSERT_EQ(read.problems.size(), 1u) << c.mentioned;
        EXPECT_NE(read.problems[0].find(c.mentioned), std::string::npos) << read.problems[0];
    }
}

TEST(ControllerSettingsParse, GoodValuesAreTakenAsWritten)
{
    // Every value is kept as written. The locator is eight characters in mixed case, the rotor
    // name is Cyrillic, Speed 0 is accepted, and Kind, which is not given, stays Builtin.
    const auto read = ParseMap({{{"Station", "Locator"}, "kO85Ts12"},
                                {{"Sharing", "RotctldAddress"}, "192.168.0.10"},
                                {{"Sharing", "N1mmRotorName"}, "Ант 1"},
                                {{"Controller", "Device"}, "/dev/pts/7"},
                                {{"Controller", "Speed"}, "0"}});
    EXPECT_TRUE(read.problems.empty());
    EXPECT_EQ(read.settings.locator, "kO85Ts12");
    EXPECT_EQ(read.settings.rotctldAddress, "192.168.0.10");
    EXPECT_EQ(read.settings.n1mmRotorName, "Ант 1");
    EXPECT_EQ(read.settings.device, "/dev/pts/7");
    EXPECT_EQ(read.settings.kind, ControllerKind::Builtin);
}

TEST(ControllerSettingsValidate, NamesEachBadFieldOfAValue)
{
    ControllerSettings s;
    EXPECT_TRUE(ValidateControllerSettings(s).empty());
    s.locator = "ZZ00";
    s.pstPort = 0;
    // Two bad fields give two messages, each opened by the label of its field in the window and a
    // colon.
    const auto problems = ValidateControllerSettings(s);
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_TRUE(Mentions(problems, "Порт PST: "));
    EXPECT_TRUE(Mentions(problems, "QTH-локатор: "));
    // A window names its fields, never the file's sections and keys.
    s.pstPort = 4001;
    s.locator.clear();
    s.clusterEnabled = true;
    s.offset = 300;
    s.web.enabled = true;
    s.web.address = "0.0.0.0";
    ExtraRotator second;
    second.name = "VHF";
    second.parkAzimuth = 400;
    s.rotators.push_back(second);
    const auto told = ValidateControllerSettings(s);
    EXPECT_TRUE(Mentions(told, "Поправка азимута: от -180 до 180"));
    EXPECT_TRUE(Mentions(told, "DX-кластер: нужны адрес кластера и позывной"));
    EXPECT_TRUE(Mentions(told, "Веб-страница: страница на адресе 0.0.0.0"));
    EXPECT_TRUE(Mentions(told, "Ротатор 2: азимут парковки: от 0 до 360"));
    // No message may read like a place in the file: no '[' of a section, no '=' of a key, no ' / '
    // joining.
    for (const auto& p : told) {
        EXPECT_EQ(p.find('['), std::string::npos) << p;
        EXPECT_EQ(p.find('='), std::string::npos) << p;
        EXPECT_EQ(p.find(" / "), std::string::npos) << p;
    }
}

// Further rotators live in sections of their own; adding, changing,
// moving and removing them touches those sections only.
TEST(ControllerSettingsFile, FurtherRotatorsRoundTripAndARemovedOneLeavesNoSection)
{
    IniText file(kOldSettings);
    ControllerSettings s;
    s.bands = {7};
    ExtraRotator stack;
    stack.name = "Stack";
    stack.kind = ControllerKind::Hamlib;
    stack.model = 603;
    stack.device = "/dev/ttyUSB1";
    stack.bands = {14, 21, 3.5, 100000};  // written without an exponent
    stack.colour = 0x00A000;
    stack.rotctldPort = 4535;
    stack.offset = -12.5;
    ExtraRotator vhf;
    vhf.name = "VHF";
    vhf.kind = ControllerKind::Hamlib;
    vhf.model = 1;
    vhf.bands = {144};
    vhf.colour = 0xC000C0;
    s.rotators = {stack, vhf};
    WriteControllerSettings(file, s, ControllerSettings{});
    // Extra rotators go to [Rotator2], [Rotator3] and so on in list order. Bands are joined by
    // commas, and the colour is written as #RRGGBB in uppercase hex, so 0x00A000 becomes #00A000.
    EXPECT_EQ(file.ReadString("Rotator2", "Bands", ""), "14,21,3.5,100000");
    EXPECT_EQ(file.ReadString("Rotator2", "Colour", ""), "#00A000");
    const auto read = ReadControllerSettings(file);
    EXPECT_TRUE(read.problems.empty()) << read.problems.front();
    EXPECT_EQ(read.settings, s);
    EXPECT_EQ(file.Content().substr(0, sizeof kOldSettings - 1), kOldSettings);

    // Moved up and the other removed: [Rotator3] goes, nothing else is left over.
    ControllerSettings fewer = s;
    fewer.rotators = {vhf};
    // The previous settings hold two extra rotators and the new ones hold one. So [Rotator2] is
    // rewritten with VHF's values, and [Rotator3] must be erased, or the next read would bring
    // Stack back as a third rotator.
    WriteControllerSettings(file, fewer, s);
    EXPECT_EQ(ReadControllerSettings(file).settings, fewer);
    EXPECT_EQ(file.Content().find("[Rotator3]"), std::string::npos);
    fewer.rotators.clear();
    fewer.bands.clear();
    // The freshly read settings serve as the previous value. With no extra rotators, no [Rotator
    // section of any number may remain.
    WriteControllerSettings(file, fewer, ReadControllerSettings(file).settings);
    EXPECT_EQ(file.Content().find("[Rotator"), std::string::npos);
}

TEST(ControllerSettingsParse, FurtherRotatorsThatCannotBeUsedAreToldAndKeptApart)
{
    // Rotator2 repeats the first rotator's name in other letter case and its rotctld port, and
    // separates bands with ';'. Rotator3 has an unknown Kind and a colour word. Rotator5 comes
    // after the gap at 4.
    const auto read = ParseMap({{{"Sharing", "N1mmRotorName"}, "Tower"},
                                {{"Sharing", "RotctldPort"}, "4533"},
                                {{"Rotator2", "Name"}, "TOWER"},          // the first's name
                                {{"Rotator2", "RotctldPort"}, "4533"},    // the first's port
                                {{"Rotator2", "Bands"}, "14;21"},
                                {{"Rotator3", "Kind"}, "ham lib"},        // no kind of controller
                                {{"Rotator3", "Device"}, "/dev/ttyUSB7"},
                                {{"Rotator3", "Colour"}, "green"},
                                {{"Rotator5", "Name"}, "after a gap"}});
    ASSERT_EQ(read.settings.rotators.size(), 2u) << "the numbering ends at the first gap";
    const ExtraRotator& second = read.settings.rotators[0];
    // Only the offending fields are cleared (name, port, bands); the rotator itself stays in the
    // list.
    EXPECT_EQ(second.name, "");
    EXPECT_EQ(second.rotctldPort, 0);
    EXPECT_TRUE(second.bands.empty());
    const ExtraRotator& third = read.settings.rotators[1];
    // With no usable kind, the device is dropped too, and the unreadable colour falls back to
    // DefaultRotatorColour(2).
    EXPECT_EQ(third.kind, ControllerKind::Builtin) << "a rotator without a kind of controller stays off";
    EXPECT_TRUE(third.device.empty());
    EXPECT_EQ(third.colour, DefaultRotatorColour(2));
    // Parse messages name the section and key, so the operator can find them in the file. The
    // validation messages above never do.
    for (const char* what : {"[Rotator2] Name", "[Rotator2] RotctldPort", "[Rotator2] Bands=", "[Rotator3] Colour",
                             "[Rotator3] Kind="})
        EXPECT_TRUE(Mentions(read.problems, what)) << what;
}

// A rotator section the list does not reach (after a gap, or past the last
// rotator there may be) is told at start, and the next save removes it, so
// it never comes back as a rotator nobody added.
TEST(ControllerSettingsFile, SectionsTheRotatorListDoesNotReachAreToldAndGoAtTheNextSave)
{
    // Section names are matched in any letter case, so [rotator4] is noticed, but [Rotator02] is
    // never taken for a rotator. With no [Rotator3], the list stops after [Rotator2].
    IniText file("[Rotator2]\r\nName=STACK\r\n[rotator4]\r\nName=OLD\r\n[Rotator7]\r\nName=FAR\r\n"
                 "[Rotator02]\r\nName=NOT A ROTATOR\r\n");
    const auto read = ReadControllerSettings(file);
    ASSERT_EQ(read.settings.rotators.size(), 1u);
    EXPECT_TRUE(Mentions(read.problems, "[rotator4]: нет раздела [Rotator3]")) << read.problems.size();
    EXPECT_TRUE(Mentions(read.problems, "[Rotator7]: ротаторов не больше 4"));
    EXPECT_FALSE(Mentions(read.problems, "Rotator02"));

    // The operator adds a third rotator: it is the third, and the leftovers go.
    ControllerSettings added = read.settings;
    added.rotators.push_back(ExtraRotator{});
    added.rotators.back().name = "NEW";
    // Written against the read settings, with one rotator more, this adds [Rotator3] and removes
    // the unreached [rotator4] and [Rotator7]. [Rotator02] stays, since the reader never counted
    // it.
    WriteControllerSettings(file, added, read.settings);
    const auto again = ReadControllerSettings(file);
    EXPECT_TRUE(again.problems.empty()) << again.problems.front();
    ASSERT_EQ(again.settings.rotators.size(), 2u);
    EXPECT_EQ(again.settings.rotators[1].name, "NEW");
    // The new [Rotator3] is appended at the end, after the sections that were kept.
    EXPECT_EQ(file.Sections(), (std::vector<std::string>{"Rotator2", "Rotator02", "Rotator3"}));
}

// Devices and ports the program's own rotators and services would share are
// named as such where they are set, and at start the later one gives way.
TEST(ControllerSettingsClashes, SharedDevicesAndPortsAreNamedAndTheLaterGivesWay)
{
    ControllerSettings s;
    s.rotctldEnabled = true;
    s.rotctldPort = 4533;
    ExtraRotator vhf;
    vhf.name = "VHF";
    vhf.device = "/dev/ttyUSB0";  // the first rotator's port
    vhf.rotctldPort = 4534;
    ExtraRotator net;
    net.kind = ControllerKind::Hamlib;
    net.model = kHamlibNetworkModel;
    net.address = "/dev/ttyUSB0";  // an address, not a device
    net.rotctldPort = 4534;
    s.rotators = {vhf, net};
    s.web.enabled = true;
    s.web.address = "0.0.0.0";
    s.web.port = 4533;
    s.web.passwordHash = "x";
    s.pstEnabled = s.n1mmEnabled = true;
    s.pstPort = s.n1mmPort = 12000;

    // The second argument is the first rotator's device. Four clashes are expected: VHF's device
    // is the first rotator's, the network rotator's port 4534 is VHF's, web port 4533 is the first
    // rotator's rotctld port, and two listeners share 12000. The network rotator's /dev/ttyUSB0 is
    // an address and is not counted as a device. The later holder is named against the earlier.
    const auto problems = SharedResourceProblems(s, "/dev/ttyUSB0");
    ASSERT_EQ(problems.size(), 4u);
    EXPECT_EQ(problems[0], "ротатор 2 «VHF»: устройство /dev/ttyUSB0 уже занято ротатором 1 (одно устройство — один ротатор)");
    EXPECT_EQ(problems[1], "ротатор 3: порт rotctld 4534 уже занят ротатором 2 «VHF»");
    EXPECT_TRUE(Mentions(problems, "Веб-страница: порт 4533 уже занят портом rotctld ротатора 1"));
    EXPECT_TRUE(Mentions(problems, "N1MM: порт 12000 уже занят входом PST"));
    // With the first rotator on /dev/ttyUSB1, only the device clash goes, which leaves three.
    EXPECT_TRUE(SharedResourceProblems(s, "/dev/ttyUSB1").size() == 3u) << "another port for the first rotator";

    ControllerSettings fixed = s;
    // Each clash is resolved by changing its later holder, so the check then comes back empty. VHF
    // loses its device, the third rotator its rotctld port, and the web page and n1mm are switched
    // off. pstEnabled, the earlier holder, stays on.
    const auto told = ResolveSharedResources(fixed, "/dev/ttyUSB0");
    EXPECT_EQ(told.size(), 4u);
    EXPECT_TRUE(SharedResourceProblems(fixed, "/dev/ttyUSB0").empty());
    EXPECT_TRUE(fixed.rotators[0].device.empty());
    EXPECT_EQ(fixed.rotators[1].rotctldPort, 0);
    EXPECT_FALSE(fixed.web.enabled);
    EXPECT_FALSE(fixed.n1mmEnabled);
    EXPECT_TRUE(fixed.pstEnabled);

    // Listeners on different addresses do not collide.
    s.rotators.clear();
    s.web.address = "192.168.1.2";
    s.rotctldAddress = "127.0.0.1";
    s.n1mmEnabled = false;
    // Web port 4533 and rotctld port 4533 sit on different addresses, so no clash is reported.
    EXPECT_TRUE(SharedResourceProblems(s, "").empty());
}

TEST(IniSections, EraseTakesTheSectionAndOnlyIt)
{
    const std::string text = "[A]\r\nx=1\r\n[Rotator2]\r\nName=S\r\n\r\n[B]\r\ny=2\r\n";
    // The section name matches in any letter case. The section goes with its keys and the blank
    // line after it, up to the next header. An absent section leaves the text unchanged, and
    // erasing the only section leaves an empty string.
    EXPECT_EQ(IniEraseSection(text, "rotator2"), "[A]\r\nx=1\r\n[B]\r\ny=2\r\n");
    EXPECT_EQ(IniEraseSection(text, "Rotator3"), text);
    EXPECT_EQ(IniEraseSection("[B]\r\ny=2\r\n", "B"), "");
}

TEST(LoopbackAddress, OnlyThisComputersAddresses)
{
    EXPECT_TRUE(IsLoopbackAddress("127.0.0.1"));
    EXPECT_TRUE(IsLoopbackAddress("127.1.2.3"));
    EXPECT_TRUE(IsLoopbackAddress("localhost"));
    EXPECT_FALSE(IsLoopbackAddress("0.0.0.0"));
    EXPECT_FALSE(IsLoopbackAddress("192.168.1.2"));
    EXPECT_FALSE(IsLoopbackAddress(""));
    EXPECT_FALSE(IsLoopbackAddress("127.0.0"));
}

// Degrees are typed as the windows show them, sign and all.
TEST(Degrees, TheDegreeSignMayFollowTheNumber)
{
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"180", 180}, {"180°", 180}, {"180 °", 180}, {" 45,5° ", 45.5}, {"0°", 0},
        {"°", std::nullopt}, {"180°°", std::nullopt}, {"1°80", std::nullopt}, {"°180", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string problem;
        // Surrounding spaces, a decimal comma, and one degree sign after the number, with or
        // without a space, are accepted. A bare sign, two signs, or a sign inside or before the
        // number gives the same message.
        EXPECT_EQ(ParseMapAzimuth(c.text, &problem), c.value) << c.text;
        if (!c.value) {
            EXPECT_EQ(problem, "ожидается число градусов") << c.text;
        }
    }
    std::string problem;
    // 361 parses as a number but lies outside the map's 0 to 360, which has its own message.
    EXPECT_FALSE(ParseMapAzimuth("361°", &problem));
    EXPECT_EQ(problem, "от 0 до 360");
    // ParseDegrees takes its range as arguments, so -12,5° within -180..180 reads as -12.5.
    EXPECT_EQ(ParseDegrees("-12,5°", -180, 180), -12.5);
}

}  // namespace
}  // namespace virelo
