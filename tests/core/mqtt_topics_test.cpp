/*
 * Tests the MQTT side of the controller: reading command topics and payloads, building topic
 * names, node ids and number texts, and reading and writing the [MQTT] settings section. Commands
 * are read against the prefix "shack/east" with two rotators. Each result carries the command, the
 * zero-based rotator it addressed and a problem text. The settings test round-trips through
 * IniText and checks the rule that turns off a broker beyond loopback that has no credentials.
 */
#include "core/controller_settings.h"
#include "core/mqtt_topics.h"

#include <gtest/gtest.h>

#include <vector>

namespace virelo {
namespace {

// Commands as a broker hands them over, good and bad, for a station of two
// rotators under "shack/east".
TEST(MqttCommands, EachTopicAndPayloadIsReadOrRefusedWithItsRotator)
{
    using K = MqttCommand::Kind;
    // Topics take the form prefix/N/set/verb with N counted from 1, so topic 2 gives rotator index
    // 1. Targets run from 0 to 360 inclusive and accept a comma as decimal point and a trailing
    // degree sign. They refuse exponents, trailing junk, an empty text and 65-byte payloads.
    // Presets run from 1 to 8. A refused payload still reports its rotator, while a bad number, 0,
    // a leading zero or a missing level reports none.
    const struct {
        const char* topic;
        std::string payload;
        std::optional<K> kind;
        std::optional<std::size_t> rotator;
        double azimuth;
        int preset;
    } cases[] = {
        {"shack/east/1/set/target", "215", K::Target, 0, 215, 0},
        {"shack/east/2/set/target", "215,5", K::Target, 1, 215.5, 0},
        {"shack/east/1/set/target", "0", K::Target, 0, 0, 0},
        {"shack/east/1/set/target", "360", K::Target, 0, 360, 0},
        {"shack/east/1/set/target", "90°", K::Target, 0, 90, 0},
        {"shack/east/1/set/stop", "", K::Stop, 0, 0, 0},
        {"shack/east/1/set/stop", "STOP", K::Stop, 0, 0, 0},
        {"shack/east/2/set/park", "PARK", K::Park, 1, 0, 0},
        {"shack/east/1/set/preset", "8", K::Preset, 0, 0, 8},
        // Refused, with the rotator whose error topic hears why.
        {"shack/east/1/set/target", "361", std::nullopt, 0, 0, 0},
        {"shack/east/1/set/target", "-1", std::nullopt, 0, 0, 0},
        {"shack/east/1/set/target", "1e2", std::nullopt, 0, 0, 0},
        {"shack/east/1/set/target", "150x", std::nullopt, 0, 0, 0},
        {"shack/east/1/set/target", "", std::nullopt, 0, 0, 0},
        {"shack/east/1/set/target", "nan", std::nullopt, 0, 0, 0},
        {"shack/east/1/set/target", std::string(65, '1'), std::nullopt, 0, 0, 0},
        {"shack/east/1/set/stop", std::string(65, 'S'), std::nullopt, 0, 0, 0},
        {"shack/east/1/set/preset", "0", std::nullopt, 0, 0, 0},
        {"shack/east/1/set/preset", "9", std::nullopt, 0, 0, 0},
        {"shack/east/1/set/preset", "10", std::nullopt, 0, 0, 0},
        {"shack/east/1/set/turn", "10", std::nullopt, 0, 0, 0},
        // No rotator of the station.
        {"shack/east/3/set/target", "10", std::nullopt, std::nullopt, 0, 0},
        {"shack/east/0/set/target", "10", std::nullopt, std::nullopt, 0, 0},
        {"shack/east/01/set/target", "10", std::nullopt, std::nullopt, 0, 0},
        {"shack/east/x/set/target", "10", std::nullopt, std::nullopt, 0, 0},
        {"shack/east2/1/set/target", "10", std::nullopt, std::nullopt, 0, 0},
        {"shack/1/set/target", "10", std::nullopt, std::nullopt, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.topic) + " " + c.payload);
        // The last argument is the number of rotators, which puts topic number 3 out of range.
        const MqttCommandRead read = ReadMqttCommand("shack/east", c.topic, c.payload, 2);
        EXPECT_EQ(read.rotator, c.rotator);
        ASSERT_EQ(read.command.has_value(), c.kind.has_value()) << read.problem;
        // A problem text is present exactly when no command was read.
        EXPECT_EQ(read.problem.empty(), c.kind.has_value());
        if (!read.command) continue;
        EXPECT_EQ(read.command->kind, *c.kind);
        EXPECT_EQ(read.command->rotator, *c.rotator);
        EXPECT_DOUBLE_EQ(read.command->azimuth, c.azimuth);
        EXPECT_EQ(read.command->preset, c.preset);
    }
}

TEST(MqttTopics, PrefixesNumbersAndNodeIds)
{
    // A prefix is refused when it is empty, has an empty level at either end or inside, or holds
    // wildcards, non-ASCII letters or blanks, or when it is 65 characters long.
    for (const char* good : {"virelo", "shack/east", "a-b_c/9"}) EXPECT_FALSE(MqttPrefixProblem(good)) << good;
    for (const std::string& bad : std::vector<std::string>{"", "/virelo", "virelo/", "a//b", "a/+/b", "a/#", "вирело", "a b",
                                  std::string(65, 'a')})
        EXPECT_TRUE(MqttPrefixProblem(bad)) << bad;
    // Rotator indexes are zero-based in code and one-based in topics and node ids; slashes in the
    // prefix become underscores in a node id.
    EXPECT_EQ(MqttRotatorTopic("shack/east", 1, "heading"), "shack/east/2/heading");
    EXPECT_EQ(MqttCommandFilter("virelo"), "virelo/+/set/+");
    EXPECT_EQ(MqttNodeId("shack/east", 0), "shack_east_1");
    // Numbers get at most one decimal, rounded half away from zero as -5.25 shows. A whole result
    // loses its fraction, and -0.01 is printed without a sign.
    EXPECT_EQ(MqttNumber(123), "123");
    EXPECT_EQ(MqttNumber(123.44), "123.4");
    EXPECT_EQ(MqttNumber(359.96), "360");
    EXPECT_EQ(MqttNumber(-0.01), "0");
    EXPECT_EQ(MqttNumber(-5.25), "-5.3");
}

// [MQTT] is read and written like every section; a broker beyond loopback
// needs a password or a client certificate unless NoPassword says otherwise.
TEST(MqttSettings, ReadWrittenAndRefusedBeyondLoopbackWithoutAPassword)
{
    // A full section with a password, so the host beyond loopback is accepted.
    IniText file("[MQTT]\r\nEnabled=1\r\nHost=broker.lan\r\nPort=8883\r\nPrefix=shack/east\r\nUser=op\r\n"
               "Password=s3cret\r\nCaFile=/etc/ca.crt\r\nDiscovery=0\r\n");
    ControllerSettingsRead read = ReadControllerSettings(file);
    EXPECT_TRUE(read.problems.empty()) << read.problems.front();
    const MqttSettings& m = read.settings.mqtt;
    EXPECT_TRUE(m.enabled);
    EXPECT_EQ(m.host, "broker.lan");
    EXPECT_EQ(m.port, 8883);
    EXPECT_EQ(m.prefix, "shack/east");
    EXPECT_EQ(m.password, "s3cret");
    EXPECT_EQ(m.caFile, "/etc/ca.crt");
    EXPECT_FALSE(m.discovery);

    IniText written;
    // With default settings passed last, the writer stores only the fields that differ, and the
    // read-back must still equal what was read.
    WriteControllerSettings(written, read.settings, ControllerSettings{});
    EXPECT_EQ(ReadControllerSettings(written).settings, read.settings);
    EXPECT_EQ(written.ReadString("MQTT", "NoPassword", "absent"), "absent") << "only what differs is written";

    const struct {
        const char* text;
        bool enabled;
    } access[] = {
        {"Host=broker.lan\r\n", false},
        {"Host=broker.lan\r\nNoPassword=1\r\n", true},
        {"Host=broker.lan\r\nCertFile=/c\r\nKeyFile=/k\r\nCaFile=/ca\r\n", true},
        {"Host=127.0.0.1\r\n", true},
        {"Host=localhost\r\n", true},
    };
    for (const auto& a : access) {
        SCOPED_TRACE(a.text);
        IniText f(std::string("[MQTT]\r\nEnabled=1\r\n") + a.text);
        const auto r = ReadControllerSettings(f);
        EXPECT_EQ(r.settings.mqtt.enabled, a.enabled);
        EXPECT_EQ(r.problems.empty(), a.enabled);
    }

    IniText bad("[MQTT]\r\nPrefix=a/#\r\nPort=0\r\nHost=\r\nDiscovery=yes\r\n");
    const auto r = ReadControllerSettings(bad);
    // Four bad values give four problems, and the whole MQTT block falls back to its defaults.
    EXPECT_EQ(r.problems.size(), 4u);
    EXPECT_EQ(r.settings.mqtt, MqttSettings{});
}

}  // namespace
}  // namespace virelo
