/*
 * Maps each key of a rotator's safety section to a member of SafetySettings, turning its text into
 * a value and back, and also parses and prints the horizon mask. A single key table, built once,
 * holds a getter and a setter for each key. ParseSafetySettings runs the setters over whatever
 * `lookup` finds. ChangedSafetyKeys runs the getters on two settings and compares their texts. A
 * setter reports bad input as a returned problem text rather than by throwing, and leaves the
 * member as it was.
 */
#include "core/safety_settings.h"

#include "core/controller_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace virelo {

namespace {

std::string Number(double value)
{
    char buffer[64];
    // Uses fixed notation through to_chars, so the text never has an exponent and does not depend
    // on the locale: 2.5 gives "2.5" and 90 gives "90". A value too long for the buffer prints as
    // "0".
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (r.ec != std::errc()) return "0";
    std::string text(buffer, r.ptr);
    return text;
}

// An absent value prints as the empty text. That is the same form that Limit's setter reads back
// as "no limit".
std::string OptionalNumber(const std::optional<double>& value) { return value ? Number(*value) : std::string(); }

// One key: its text, and how a text becomes the value (the problem when it
// cannot).
struct Key {
    std::string name;
    // Renders the member as it is written to the file.
    std::function<std::string(const SafetySettings&)> get;
    // Parses the text into the settings. It returns nothing on success and the operator-facing
    // problem otherwise.
    std::function<std::optional<std::string>(std::string_view, SafetySettings&)> set;
};

// Only the exact texts "0" and "1" are accepted. Texts such as "true" or " 1" are refused, and the
// member keeps its value.
Key Flag(std::string name, bool SafetySettings::*member)
{
    return {std::move(name), [member](const SafetySettings& s) { return std::string(s.*member ? "1" : "0"); },
            [member](std::string_view text, SafetySettings& s) -> std::optional<std::string> {
                if (text != "0" && text != "1") return "ожидается 0 или 1";
                s.*member = text == "1";
                return std::nullopt;
            }};
}

// Range checking is left to ParseDecimal with the key's bounds. ParseDecimal's problem text
// becomes the setter's result.
Key Amount(std::string name, double SafetySettings::*member, double low, double high)
{
    return {std::move(name), [member](const SafetySettings& s) { return Number(s.*member); },
            [member, low, high](std::string_view text, SafetySettings& s) -> std::optional<std::string> {
                std::string problem;
                const auto value = ParseDecimal(text, low, high, &problem);
                if (!value) return problem;
                s.*member = *value;
                return std::nullopt;
            }};
}

// The same for a member of an axis.
template <class T>
Key AxisKey(std::string name, AxisProtection SafetySettings::*axis, T AxisProtection::*member, double low = 0,
            double high = 0)
{
    // Boolean members get the 0/1 handling of Flag, and other members get Amount's range-checked
    // decimal. With if constexpr only the matching branch is instantiated, so Number is never
    // applied to a bool.
    if constexpr (std::is_same_v<T, bool>) {
        return {std::move(name),
                [axis, member](const SafetySettings& s) { return std::string((s.*axis).*member ? "1" : "0"); },
                [axis, member](std::string_view text, SafetySettings& s) -> std::optional<std::string> {
                    if (text != "0" && text != "1") return "ожидается 0 или 1";
                    (s.*axis).*member = text == "1";
                    return std::nullopt;
                }};
    } else {
        return {std::move(name), [axis, member](const SafetySettings& s) { return Number((s.*axis).*member); },
                [axis, member, low, high](std::string_view text, SafetySettings& s) -> std::optional<std::string> {
                    std::string problem;
                    const auto value = ParseDecimal(text, low, high, &problem);
                    if (!value) return problem;
                    (s.*axis).*member = *value;
                    return std::nullopt;
                }};
    }
}

// An empty text clears the limit. Any other text must be degrees from -360 to 720.
Key Limit(std::string name, std::optional<double> SafetySettings::*member)
{
    return {std::move(name), [member](const SafetySettings& s) { return OptionalNumber(s.*member); },
            [member](std::string_view text, SafetySettings& s) -> std::optional<std::string> {
                if (text.empty()) {
                    (s.*member).reset();
                    return std::nullopt;
                }
                std::string problem;
                const auto value = ParseDegrees(text, -360, 720, &problem);
                if (!value) return problem;
                s.*member = *value;
                return std::nullopt;
            }};
}

const std::vector<Key>& Keys()
{
    // Built once by an immediately invoked lambda. The order of this table is the order in which
    // ParseSafetySettings reports problems and ChangedSafetyKeys lists changes.
    static const std::vector<Key> keys = [] {
        std::vector<Key> k;
        // The seven axis keys are made for both prefixes. For example, "Azimuth" + "StallDegrees"
        // becomes the key AzimuthStallDegrees, which points at azimuth.stallDegrees.
        for (auto [prefix, axis] : {std::pair{"Azimuth", &SafetySettings::azimuth},
                                    std::pair{"Elevation", &SafetySettings::elevation}}) {
            const std::string p = prefix;
            k.push_back(AxisKey(p + "Stall", axis, &AxisProtection::stall));
            k.push_back(AxisKey(p + "StallDegrees", axis, &AxisProtection::stallDegrees, 0.5, 90));
            k.push_back(AxisKey(p + "StallSeconds", axis, &AxisProtection::stallSeconds, 0.5, 600));
            k.push_back(AxisKey(p + "Timeout", axis, &AxisProtection::timeout));
            // 0 is allowed here; it means the timeout is derived from the axis rate.
            k.push_back(AxisKey(p + "TimeoutSeconds", axis, &AxisProtection::timeoutSeconds, 0, 3600));
            k.push_back(AxisKey(p + "WrongWay", axis, &AxisProtection::wrongWay));
            k.push_back(AxisKey(p + "WrongWayDegrees", axis, &AxisProtection::wrongWayDegrees, 0.5, 180));
        }
        k.push_back(Amount("DeadBand", &SafetySettings::deadBand, 0, 45));
        k.push_back(Amount("BrakeSeconds", &SafetySettings::brakeSeconds, 0, 60));
        k.push_back(Flag("Duty", &SafetySettings::duty));
        k.push_back(Amount("DutyMinutes", &SafetySettings::dutyMinutes, 0.1, 1440));
        k.push_back(Amount("DutyWindowMinutes", &SafetySettings::dutyWindowMinutes, 0.1, 1440));
        k.push_back(Amount("CoolMinutes", &SafetySettings::coolMinutes, 0, 1440));
        k.push_back(Limit("MinAzimuth", &SafetySettings::minAzimuth));
        k.push_back(Limit("MaxAzimuth", &SafetySettings::maxAzimuth));
        k.push_back({"Mask", [](const SafetySettings& s) { return MaskText(s.mask); },
                     [](std::string_view text, SafetySettings& s) -> std::optional<std::string> {
                         std::string problem;
                         // On a bad table the previous mask is kept whole; no partial mask is
                         // stored.
                         auto mask = ParseMask(text, &problem);
                         if (!mask) return problem;
                         s.mask = std::move(*mask);
                         return std::nullopt;
                     }});
        k.push_back({"Tower", [](const SafetySettings& s) { return s.tower; },
                     [](std::string_view text, SafetySettings& s) -> std::optional<std::string> {
                         // At most 64 bytes, and any byte below 0x20 refuses the name. Bytes of
                         // 0x80 and above pass, so UTF-8 names are accepted.
                         if (text.size() > 64 || std::any_of(text.begin(), text.end(), [](char c) {
                                 return static_cast<unsigned char>(c) < 0x20;
                             }))
                             return "имя мачты: до 64 печатных символов";
                         s.tower = std::string(text);
                         return std::nullopt;
                     }});
        k.push_back(Amount("AutoParkMinutes", &SafetySettings::autoParkMinutes, 0, 1440));
        return k;
    }();
    return keys;
}

}  // namespace

// Only switches, limits, the mask, the tower and non-zero brake and auto-park times count. A
// changed DeadBand or StallDegrees alone, with its switch off, leaves this false.
bool SafetySettings::AnyOn() const
{
    const auto on = [](const AxisProtection& a) { return a.stall || a.timeout || a.wrongWay; };
    return on(azimuth) || on(elevation) || brakeSeconds > 0 || duty || minAzimuth || maxAzimuth || !mask.empty() ||
           !tower.empty() || autoParkMinutes > 0;
}

SafetySettings RecommendedSafety()
{
    SafetySettings s;
    // The amounts keep their struct defaults: stall 2° in 4 s, wrong way 5°, and a timeout derived
    // from the rate.
    for (AxisProtection* a : {&s.azimuth, &s.elevation}) {
        a->stall = true;
        a->timeout = true;
        a->wrongWay = true;
    }
    s.brakeSeconds = 2;
    return s;
}

double MaskElevation(const std::vector<MaskSector>& mask, double mapAzimuth)
{
    // The azimuth is folded into 0..360, and the result is the last sector starting at or before
    // it. This relies on the sectors being sorted, as ParseMask leaves them.
    if (mask.empty()) return 0;
    double az = std::fmod(mapAzimuth, 360.0);
    if (az < 0) az += 360;
    // Before the first sector is the last one's, round through north.
    double floor = mask.back().minElevation;
    for (const MaskSector& sector : mask)
        if (sector.fromAzimuth <= az) floor = sector.minElevation;
    return floor;
}

std::optional<std::vector<MaskSector>> ParseMask(std::string_view text, std::string* problem)
{
    std::vector<MaskSector> mask;
    const auto fail = [&] {
        if (problem) *problem = "маска горизонта: пары азимут:угол места через запятую, например 0:5,90:12";
        return std::nullopt;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        // Commas and blanks between items are skipped; blanks inside an item are left to
        // ParseDegrees. An empty text gives an empty mask, which means no mask.
        if (text[i] == ',' || text[i] == ' ') {
            ++i;
            continue;
        }
        std::size_t end = text.find(',', i);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view item = text.substr(i, end - i);
        const std::size_t colon = item.find(':');
        // The count is checked before each push, so at most 72 sectors are accepted and the 73rd
        // item fails the whole text.
        if (colon == std::string_view::npos || mask.size() >= 72) return fail();
        const auto az = ParseDegrees(item.substr(0, colon), 0, 360);
        const auto el = ParseDegrees(item.substr(colon + 1), 0, 90);
        if (!az || !el) return fail();
        mask.push_back({*az, *el});
        i = end;
    }
    // Items may come in any order; sorting here is what MaskElevation depends on.
    std::sort(mask.begin(), mask.end(),
              [](const MaskSector& a, const MaskSector& b) { return a.fromAzimuth < b.fromAzimuth; });
    return mask;
}

std::string MaskText(const std::vector<MaskSector>& mask)
{
    std::string text;
    for (const MaskSector& m : mask)
        text += (text.empty() ? "" : ",") + Number(m.fromAzimuth) + ":" + Number(m.minElevation);
    return text;
}

std::string SafetySection(int index)
{
    // Index 0 gives "Safety1".
    return "Safety" + std::to_string(index + 1);
}

SafetySettings ParseSafetySettings(const std::string& section,
                                   const std::function<std::optional<std::string>(std::string_view key)>& lookup,
                                   std::vector<std::string>& problems)
{
    SafetySettings s;
    for (const Key& k : Keys()) {
        const auto text = lookup(k.name);
        if (!text) continue;
        // A problem line looks like [Safety1] DeadBand="x": followed by the reason. The member
        // keeps its default.
        if (auto problem = k.set(*text, s))
            problems.push_back("[" + section + "] " + k.name + "=\"" + *text + "\": " + *problem);
    }
    // This check runs only after every key has been read, since either limit may come first. For
    // example, MinAzimuth=200 with MaxAzimuth=100 drops both limits and reports one problem.
    if (s.minAzimuth && s.maxAzimuth && *s.minAzimuth >= *s.maxAzimuth) {
        problems.push_back("[" + section + "] MinAzimuth, MaxAzimuth: нижний предел должен быть меньше верхнего");
        s.minAzimuth.reset();
        s.maxAzimuth.reset();
    }
    return s;
}

std::vector<std::pair<std::string, std::string>> ChangedSafetyKeys(const SafetySettings& now,
                                                                   const SafetySettings& before)
{
    std::vector<std::pair<std::string, std::string>> changed;
    // Values are compared by their texts, so two values that print the same count as unchanged.
    // Each pair carries `now`'s text.
    for (const Key& k : Keys()) {
        std::string text = k.get(now);
        if (text != k.get(before)) changed.emplace_back(k.name, std::move(text));
    }
    return changed;
}

}  // namespace virelo
