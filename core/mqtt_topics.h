#pragma once

// The station's topics on an MQTT broker ([MQTT] Prefix, "virelo" by
// default; rotators numbered from 1 in the station's order):
//
//   <prefix>/status            online | offline      retained; the broker sends
//                                                    "offline" as the last will
//   <prefix>/<n>/heading       map azimuth, 0..360   retained, e.g. "123.4"
//   <prefix>/<n>/elevation     degrees               retained
//   <prefix>/<n>/target        map azimuth           retained; the heading while idle
//   <prefix>/<n>/moving        yes | no              retained
//   <prefix>/<n>/link          up | down             retained
//   <prefix>/<n>/error         text                  why a command was refused (not retained)
//
//   <prefix>/<n>/set/target    map azimuth: "215", "215.5", "215,5", "215°"
//   <prefix>/<n>/set/stop      any payload
//   <prefix>/<n>/set/park      any payload
//   <prefix>/<n>/set/preset    1..8
//
// Payloads are plain numbers and words in UTF-8; only Home Assistant's
// discovery messages (homeassistant/<component>/<node>/<object>/config) are
// JSON.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace virelo {

// The longest payload a command may have; a longer one is refused unread.
inline constexpr std::size_t kMqttMaxCommandPayload = 64;

// Why `prefix` cannot begin the station's topics, if it cannot: 1..64
// letters, digits, '_', '-' and '/' between levels, no wildcard, no empty level.
std::optional<std::string> MqttPrefixProblem(std::string_view prefix);

// "<prefix>/<n>/<leaf>" for rotator `index` (0 for the first).
std::string MqttRotatorTopic(std::string_view prefix, std::size_t index, std::string_view leaf);
// The topic filter that reaches every command of every rotator.
std::string MqttCommandFilter(std::string_view prefix);
// Home Assistant's node id of rotator `index`: the prefix with every
// character it does not allow replaced by '_', then "_<n>".
std::string MqttNodeId(std::string_view prefix, std::size_t index);

// A number as the state topics carry it: at most one decimal, a point, no
// exponent ("123", "123.4", "-5").
std::string MqttNumber(double value);

// A command read from a message.
struct MqttCommand {
    enum class Kind { Target, Stop, Park, Preset };
    Kind kind = Kind::Stop;
    std::size_t rotator = 0;  // 0 for the first
    double azimuth = 0;       // Target: a map azimuth 0..360
    int preset = 0;           // Preset: 1..8
};
struct MqttCommandRead {
    std::optional<MqttCommand> command;
    // The rotator the topic names, when it names one of `rotators`, even
    // when the command is refused (its error topic is told why).
    std::optional<std::size_t> rotator;
    // Why it is refused, for the operator; empty when it is not.
    std::string problem;
};
// Reads a message on `topic` with `payload` for a station of `rotators`
// rotators under `prefix`. Never throws.
MqttCommandRead ReadMqttCommand(std::string_view prefix, std::string_view topic, std::string_view payload,
                                std::size_t rotators);

}  // namespace virelo
