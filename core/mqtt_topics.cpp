/*
 * Builds the station's MQTT topic names and reads incoming command messages. MqttPrefixProblem
 * checks the prefix that the other functions here join into topics. ReadMqttCommand splits a topic
 * back into prefix, rotator number and command leaf, then checks the payload for that command.
 * Rotators are counted from 0 in code and from 1 in topics.
 */
#include "core/mqtt_topics.h"

#include "core/controller_settings.h"

#include <cmath>
#include <cstdio>

namespace virelo {

std::optional<std::string> MqttPrefixProblem(std::string_view prefix)
{
    constexpr const char* kWords = "префикс тем: 1..64 латинских букв, цифр, _ и -, уровни через /";
    // A leading, trailing or doubled slash would make an empty level.
    if (prefix.empty() || prefix.size() > 64 || prefix.front() == '/' || prefix.back() == '/' ||
        prefix.find("//") != std::string_view::npos)
        return kWords;
    for (char c : prefix) {
        // Only ASCII letters, digits, '_', '-' and '/' pass, so the wildcards '+' and '#' and any
        // non-ASCII byte are refused.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '/';
        if (!ok) return kWords;
    }
    return std::nullopt;
}

std::string MqttRotatorTopic(std::string_view prefix, std::size_t index, std::string_view leaf)
{
    // Index 0 under prefix virelo with leaf heading gives virelo/1/heading.
    return std::string(prefix) + "/" + std::to_string(index + 1) + "/" + std::string(leaf);
}

std::string MqttCommandFilter(std::string_view prefix)
{
    // '+' matches exactly one level, so this reaches virelo/3/set/target but no deeper topic.
    return std::string(prefix) + "/+/set/+";
}

std::string MqttNodeId(std::string_view prefix, std::size_t index)
{
    std::string id(prefix);
    // Slashes of a prefix with several levels become '_' as well: a/b with index 1 gives a_b_2.
    for (char& c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            c = '_';
    return id + "_" + std::to_string(index + 1);
}

std::string MqttNumber(double value)
{
    // Rounded to one decimal: 123.46 gives 123.5, and -0.04 gives -0, which the next line turns
    // into 0.
    double rounded = std::round(value * 10) / 10;
    if (rounded == 0) rounded = 0;  // no "-0"
    char text[32];
    // Whole values print with no decimal point: 5.0 gives 5.
    if (rounded == std::floor(rounded)) std::snprintf(text, sizeof text, "%.0f", rounded);
    else std::snprintf(text, sizeof text, "%.1f", rounded);
    return text;
}

MqttCommandRead ReadMqttCommand(std::string_view prefix, std::string_view topic, std::string_view payload,
                                std::size_t rotators)
{
    MqttCommandRead read;
    // The character after the prefix must be a slash, so prefix virelo does not claim
    // virelo2/1/set/stop.
    if (!topic.starts_with(prefix) || topic.size() <= prefix.size() || topic[prefix.size()] != '/') {
        read.problem = "чужая тема";
        return read;
    }
    topic.remove_prefix(prefix.size() + 1);
    const auto slash = topic.find('/');
    const std::string_view number = topic.substr(0, slash);
    std::size_t index = 0;
    // One or two digits with no leading zero, so 1..99; both 0 and 01 are refused.
    bool digits = !number.empty() && number.size() <= 2 && number.front() != '0';
    for (char c : number) {
        if (c < '0' || c > '9') digits = false;
        else index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    if (!digits || index < 1 || index > rotators) {
        // At most 16 characters of the topic's number part are echoed back.
        read.problem = "нет ротатора «" + std::string(number.substr(0, 16)) + "»";
        return read;
    }
    // Set before the payload is checked, so that every later refusal still names the rotator.
    read.rotator = index - 1;
    // rest keeps its leading slash, hence the comparisons with /set/...; a topic ending right
    // after the number gives an empty rest and the unknown-command answer.
    const std::string_view rest = slash == std::string_view::npos ? std::string_view() : topic.substr(slash);
    MqttCommand c;
    c.rotator = index - 1;
    if (payload.size() > kMqttMaxCommandPayload) {
        read.problem = "команда длиннее " + std::to_string(kMqttMaxCommandPayload) + " байт";
        return read;
    }
    // Stop and park read nothing of the payload beyond the length check.
    if (rest == "/set/stop") {
        c.kind = MqttCommand::Kind::Stop;
    } else if (rest == "/set/park") {
        c.kind = MqttCommand::Kind::Park;
    } else if (rest == "/set/target") {
        std::string problem;
        const auto azimuth = ParseMapAzimuth(payload, &problem);
        if (!azimuth) {
            read.problem = "азимут: " + problem;
            return read;
        }
        c.kind = MqttCommand::Kind::Target;
        c.azimuth = *azimuth;
    } else if (rest == "/set/preset") {
        // Exactly one character, from 1 up to kPresetCount; the digit's value is the preset
        // number.
        if (payload.size() != 1 || payload[0] < '1' || payload[0] >= '1' + kPresetCount) {
            read.problem = "предустановка: ожидается номер 1.." + std::to_string(kPresetCount);
            return read;
        }
        c.kind = MqttCommand::Kind::Preset;
        c.preset = payload[0] - '0';
    } else {
        read.problem = "неизвестная команда (ожидается set/target, set/stop, set/park или set/preset)";
        return read;
    }
    read.command = c;
    return read;
}

}  // namespace virelo
