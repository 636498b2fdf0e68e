/*
 * Reads, checks, words and writes the controller's settings as section and key text. Fields and
 * ExtraRotatorFields build, once, tables that pair each key with a getter giving its text and a
 * setter that checks text and stores it. ParseControllerSettings runs every key through its setter
 * via a lookup callback. It collects worded problems while refused values keep their defaults,
 * then applies rules that span keys: presets, cluster, extra rotators, safety, web and MQTT
 * access. ValidateControllerSettings feeds a settings value's own text back through that parser,
 * WriteControllerSettings writes only keys whose text changed, and Clashes finds devices and ports
 * two parts would share.
 */
#include "core/controller_settings.h"
#include "core/text.h"

#include "core/listener_config.h"
#include "core/locator.h"
#include "core/mqtt_topics.h"
#include "core/web_access.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <vector>

namespace virelo {

namespace {

constexpr std::string_view kController = "Controller";
constexpr std::string_view kSharing = "Sharing";
constexpr std::string_view kStation = "Station";
constexpr std::string_view kPresets = "Presets";
constexpr std::string_view kPanel = "Panel";
constexpr std::string_view kCluster = "Cluster";
constexpr std::string_view kTracking = "Tracking";
constexpr std::string_view kBeam = "Beam";
constexpr std::string_view kWeb = "Web";
constexpr std::string_view kWsjtx = "WSJTX";
constexpr std::string_view kMqtt = "MQTT";

constexpr std::size_t kMaxDevice = 511;  // Hamlib keeps the path in 512 bytes
constexpr std::size_t kMaxRotorName = 64;
// SpeedProblem accepts exactly these baud rates, plus 0.
constexpr int kSpeeds[] = {150,   300,   600,   1200,   2400,   4800,   9600,
                           19200, 38400, 57600, 115200, 230400, 460800};

// Flags bytes below 0x20 and DEL; bytes of 0x80 and above pass, so multi-byte UTF-8 text is
// allowed.
bool HasControlBytes(std::string_view text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Plain decimal digits only: "+5", " 5", "0x5" and "5.0" are refused.
std::optional<int> ParseCount(std::string_view text, int max)
{
    // Nine digits at most keep value*10 from overflowing int, since the largest, 999999999, fits.
    // Example: "65536" with max 65535 passes the digit loop and fails the max check.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > max) return std::nullopt;
    return value;
}

std::string BoolText(bool value) { return value ? "1" : "0"; }

// An empty name passes, so a rotator may have none.
std::optional<std::string> RotorNameProblem(std::string_view name)
{
    if (name.size() > kMaxRotorName || HasControlBytes(name))
        return "имя антенны: до 64 печатных символов";
    return std::nullopt;
}

std::optional<std::string> ReplyAddressProblem(std::string_view address)
{
    if (auto problem = ShareAddressProblem(address)) return problem;
    // Beyond being an IPv4 address, the reply target may not be any 0.x.x.x address, which names
    // no receiver.
    if (address == "0.0.0.0" || address.starts_with("0."))
        return "нужен адрес получателя, не 0.0.0.0";
    return std::nullopt;
}

using Problem = std::optional<std::string>;

// One key of the file: where it lives, its text for a value, and how its
// text is taken into a value (the problem when it is refused; the value is
// then left as it was).
template <class T>
struct BasicField {
    std::string_view section;
    std::string key;
    std::function<std::string(const T&)> get;
    std::function<Problem(std::string_view text, T& s)> set;
};
using Field = BasicField<ControllerSettings>;

template <class T = ControllerSettings, class Member>
BasicField<T> FlagField(std::string_view section, std::string key, Member member)
{
    // Only the exact texts "0" and "1" are taken; "true", " 1" or "01" are refused and the flag
    // keeps its value.
    return {section, std::move(key), [member](const T& s) { return BoolText(s.*member); },
            [member](std::string_view text, T& s) -> Problem {
                if (text != "0" && text != "1") return "ожидается 0 или 1";
                s.*member = text == "1";
                return std::nullopt;
            }};
}

template <class T = ControllerSettings, class Member>
BasicField<T> PortField(std::string_view section, std::string key, Member member)
{
    return {section, std::move(key), [member](const T& s) { return std::to_string(s.*member); },
            [member](std::string_view text, T& s) -> Problem {
                // PortProblem has already parsed the text as 1..65535, so the optional
                // dereferenced here always holds a value.
                if (auto problem = PortProblem(text)) return problem;
                s.*member = *ParseCount(text, 65535);
                return std::nullopt;
            }};
}

template <class T = ControllerSettings, class Member>
BasicField<T> TextField(std::string_view section, std::string key, Member member, Problem (*check)(std::string_view))
{
    return {section, std::move(key), [member](const T& s) { return s.*member; },
            [member, check](std::string_view text, T& s) -> Problem {
                // The check alone decides; the stored text is exactly what came in, without
                // trimming.
                if (auto problem = check(text)) return problem;
                s.*member = std::string(text);
                return std::nullopt;
            }};
}

// Degrees as settings hold them: "15", "-7.5" (a point; the C locale's
// shortest form when written).
std::string DegreesText(double value)
{
    // A double's largest finite value has 309 integer digits in fixed form, so 400 bytes hold any
    // finite value. Without a precision, to_chars writes the shortest text that reads back to the
    // same double: 7.5 gives "7.5", 15.0 gives "15".
    char buffer[400];
    // Fixed notation: the reader takes no exponent (100000, not 1e+05).
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (r.ec != std::errc()) return "0";
    return std::string(buffer, r.ptr);
}

template <class T = ControllerSettings, class Member>
BasicField<T> DegreesField(std::string_view section, std::string key, Member member, double low, double high,
                   const char* range)
{
    return {section, std::move(key), [member](const T& s) { return DegreesText(s.*member); },
            [member, low, high, range](std::string_view text, T& s) -> Problem {
                std::string problem;
                // ParseDegrees also accepts a trailing degree sign; on failure the field's label
                // is put before the parser's message, so a value of 200 for Offset reads as the
                // offset label followed by the range.
                const auto value = ParseDegrees(text, low, high, &problem);
                if (!value) return std::string(range) + ": " + problem;
                s.*member = *value;
                return std::nullopt;
            }};
}

// A number that is no angle (a rate, a period, a height): as DegreesField.
template <class T = ControllerSettings, class Member>
BasicField<T> NumberField(std::string_view section, std::string key, Member member, double low, double high,
                  const char* what)
{
    return {section, std::move(key), [member](const T& s) { return DegreesText(s.*member); },
            [member, low, high, what](std::string_view text, T& s) -> Problem {
                std::string problem;
                // Unlike DegreesField, a trailing degree sign is not accepted here, since
                // ParseDecimal is called directly.
                const auto value = ParseDecimal(text, low, high, &problem);
                if (!value) return std::string(what) + ": " + problem;
                s.*member = *value;
                return std::nullopt;
            }};
}

// Empty is allowed in the file because not every rotator opens a device or a network address;
// HamlibChoiceProblems is what demands one for the chosen model.
Problem OptionalDevice(std::string_view text) { return text.empty() ? std::nullopt : DeviceProblem(text); }
Problem OptionalAddress(std::string_view text) { return text.empty() ? std::nullopt : NetworkAddressProblem(text); }
Problem AnyPath(std::string_view text)
{
    if (text.size() > 4096 || HasControlBytes(text)) return "путь к файлу: до 4096 печатных символов";
    return std::nullopt;
}
Problem ClusterHostProblem(std::string_view host)
{
    // An empty host passes this check; ParseControllerSettings instead refuses an enabled cluster
    // without a host or call. Colons are allowed for IPv6 addresses, but brackets are not.
    if (host.size() > 253 || !std::all_of(host.begin(), host.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':';
        }))
        return "адрес кластера: имя узла или адрес";
    return std::nullopt;
}
Problem CallProblem(std::string_view call)
{
    // As with the host, an empty call passes here and is caught by the cluster's Enabled rule.
    if (call.size() > 20 || !std::all_of(call.begin(), call.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '-';
        }))
        return "позывной: буквы, цифры и /";
    return std::nullopt;
}

// What every rotator has, in [Controller] for the first and [RotatorN] for
// the others, in the order it is written.
template <class T>
std::vector<BasicField<T>> RotatorFields(std::string_view section)
{
    // T is ControllerSettings for the first rotator or ExtraRotator for the others, and both must
    // expose these members. The vector order is the order keys are read and written.
    return {
        {section, "Kind", [](const T& s) { return s.kind; },
         [](std::string_view text, T& s) -> Problem {
             // Which kinds there are is the station's to say; here only the form.
             const std::string k = AsciiLower(text);
             // The kind is lowered before storing, so "Hamlib" is kept as "hamlib"; any name of
             // 1..32 letters, digits, '-' and '_' passes.
             const bool named = !k.empty() && k.size() <= 32 && std::all_of(k.begin(), k.end(), [](char c) {
                 return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
             });
             if (!named) return "ожидается имя контроллера (builtin, hamlib …); используется встроенный протокол";
             s.kind = k;
             return std::nullopt;
         }},
        {section, "Model", [](const T& s) { return s.model < 0 ? std::string("-") : std::to_string(s.model); },
         [](std::string_view text, T& s) -> Problem {
             const auto n = ParseCount(text, 99999999);
             if (!n) return "ожидается номер модели Hamlib (целое число)";
             s.model = *n;
             return std::nullopt;
         }},
        TextField<T>(section, "Device", &T::device, OptionalDevice),
        {section, "Speed", [](const T& s) { return s.speed < 0 ? std::string("-") : std::to_string(s.speed); },
         [](std::string_view text, T& s) -> Problem {
             const auto n = ParseCount(text, 99999999);
             // A text that is not a count becomes -1, which SpeedProblem refuses, so *n is only
             // read when it holds a value.
             if (auto problem = SpeedProblem(n ? *n : -1)) return problem;
             s.speed = *n;
             return std::nullopt;
         }},
        TextField<T>(section, "Address", &T::address, OptionalAddress),
        DegreesField<T>(section, "Offset", &T::offset, -180, 180, "поправка азимута"),
        {section, "ParkAzimuth", [](const T& s) { return s.parkAzimuth ? DegreesText(*s.parkAzimuth) : std::string(); },
         [](std::string_view text, T& s) -> Problem {
             // Empty text clears the park azimuth instead of being an error; the getter writes an
             // absent one as empty text, so it reads back the same.
             if (text.empty()) {
                 s.parkAzimuth.reset();
                 return std::nullopt;
             }
             std::string problem;
             const auto value = ParseMapAzimuth(text, &problem);
             if (!value) return "азимут парковки: " + problem;
             s.parkAzimuth = *value;
             return std::nullopt;
         }},
        DegreesField<T>(section, "ParkElevation", &T::parkElevation, 0, 180, "угол места парковки"),
        FlagField<T>(section, "ParkByController", &T::parkByController),
        FlagField<T>(section, "Bidirectional", &T::bidirectional),
        NumberField<T>(section, "AzimuthRate", &T::azimuthRate, 0.1, 100,
                       "скорость поворота по азимуту, °/с"),
        NumberField<T>(section, "ElevationRate", &T::elevationRate, 0.1, 100,
                       "скорость поворота по углу места, °/с"),
        {section, "Bands", [](const T& s) { return BandsText(s.bands); },
         [](std::string_view text, T& s) -> Problem {
             std::string problem;
             auto bands = ParseBands(text, &problem);
             if (!bands) return problem;
             s.bands = std::move(*bands);
             return std::nullopt;
         }},
    };
}

// The keys only the second and later rotators have; the section is given
// when they are used.
const std::vector<BasicField<ExtraRotator>>& ExtraRotatorFields()
{
    // Built once on first use, with empty sections because the caller supplies [RotatorN]. The
    // three extra keys come first, then the shared rotator keys, which fixes the write order.
    static const std::vector<BasicField<ExtraRotator>> fields = [] {
        std::vector<BasicField<ExtraRotator>> f = {
            TextField<ExtraRotator>({}, "Name", &ExtraRotator::name, RotorNameProblem),
            {{}, "Colour", [](const ExtraRotator& s) { return ColourText(s.colour); },
             [](std::string_view text, ExtraRotator& s) -> Problem {
                 const auto colour = ParseColour(text);
                 if (!colour) return "цвет: #RRGGBB";
                 s.colour = *colour;
                 return std::nullopt;
             }},
            {{}, "RotctldPort", [](const ExtraRotator& s) { return std::to_string(s.rotctldPort); },
             [](std::string_view text, ExtraRotator& s) -> Problem {
                 // Here 0 is accepted, though PortProblem refuses it, and means this rotator opens
                 // no rotctld port of its own.
                 if (text == "0") {
                     s.rotctldPort = 0;
                     return std::nullopt;
                 }
                 if (auto problem = PortProblem(text)) return problem;
                 s.rotctldPort = *ParseCount(text, 65535);
                 return std::nullopt;
             }},
        };
        for (auto& field : RotatorFields<ExtraRotator>({})) f.push_back(std::move(field));
        return f;
    }();
    return fields;
}

Problem MulticastGroupProblem(std::string_view text)
{
    if (text.empty()) return std::nullopt;
    const auto octets = ParseBindAddress(text);
    if (!octets || (*octets)[0] < 224 || (*octets)[0] > 239)
        return "группа: адрес 224.0.0.0..239.255.255.255, например 239.255.0.1, или пусто";
    return std::nullopt;
}

std::vector<Field> WsjtxFields()
{
    using S = ControllerSettings;
    return {
        {kWsjtx, "Enabled", [](const S& s) { return BoolText(s.wsjtx.enabled); },
         [](std::string_view text, S& s) -> Problem {
             if (text != "0" && text != "1") return "ожидается 0 или 1";
             s.wsjtx.enabled = text == "1";
             return std::nullopt;
         }},
        {kWsjtx, "Address", [](const S& s) { return s.wsjtx.address; },
         [](std::string_view text, S& s) -> Problem {
             if (auto problem = ShareAddressProblem(text)) return problem;
             s.wsjtx.address = std::string(text);
             return std::nullopt;
         }},
        {kWsjtx, "Port", [](const S& s) { return std::to_string(s.wsjtx.port); },
         [](std::string_view text, S& s) -> Problem {
             if (auto problem = PortProblem(text)) return problem;
             s.wsjtx.port = *ParseCount(text, 65535);
             return std::nullopt;
         }},
        {kWsjtx, "Group", [](const S& s) { return s.wsjtx.group; },
         [](std::string_view text, S& s) -> Problem {
             if (auto problem = MulticastGroupProblem(text)) return problem;
             s.wsjtx.group = std::string(text);
             return std::nullopt;
         }},
        {kWsjtx, "Turn",
         [](const S& s) {
             // Any value other than TxEnabled or Click is written as "always".
             return std::string(s.wsjtx.turn == WsjtxTurn::TxEnabled ? "tx"
                                : s.wsjtx.turn == WsjtxTurn::Click   ? "click"
                                                                     : "always");
         },
         [](std::string_view text, S& s) -> Problem {
             // Read case-insensitively, written back lowercase.
             const std::string t = AsciiLower(text);
             if (t == "always") s.wsjtx.turn = WsjtxTurn::Always;
             else if (t == "tx") s.wsjtx.turn = WsjtxTurn::TxEnabled;
             else if (t == "click") s.wsjtx.turn = WsjtxTurn::Click;
             else return "ожидается always, tx или click";
             return std::nullopt;
         }},
        {kWsjtx, "Path", [](const S& s) { return std::string(s.wsjtx.longPath ? "long" : "short"); },
         [](std::string_view text, S& s) -> Problem {
             const std::string t = AsciiLower(text);
             if (t != "short" && t != "long") return "ожидается short или long";
             s.wsjtx.longPath = t == "long";
             return std::nullopt;
         }},
    };
}

Problem MqttHostProblem(std::string_view host)
{
    // Unlike the cluster host, an empty broker host is refused, since the empty text passes
    // ClusterHostProblem.
    if (host.empty() || ClusterHostProblem(host)) return "адрес брокера: имя узла или адрес";
    return std::nullopt;
}
Problem MqttLoginProblem(std::string_view text)
{
    if (text.size() > 256 || HasControlBytes(text)) return "до 256 печатных символов";
    return std::nullopt;
}
Problem OptionalPath(std::string_view text) { return AnyPath(text); }

std::vector<Field> MqttFields()
{
    using S = ControllerSettings;
    using M = MqttSettings;
    // A key of the section's own struct, as a key of the whole settings.
    const auto mqtt = [](BasicField<M> f) -> Field {
        return {kMqtt, f.key, [get = f.get](const S& s) { return get(s.mqtt); },
                [set = f.set](std::string_view text, S& s) { return set(text, s.mqtt); }};
    };
    return {
        mqtt(FlagField<M>({}, "Enabled", &M::enabled)),
        mqtt(TextField<M>({}, "Host", &M::host, MqttHostProblem)),
        mqtt(PortField<M>({}, "Port", &M::port)),
        mqtt(TextField<M>({}, "Prefix", &M::prefix, MqttPrefixProblem)),
        mqtt(TextField<M>({}, "User", &M::user, MqttLoginProblem)),
        mqtt(TextField<M>({}, "Password", &M::password, MqttLoginProblem)),
        mqtt(TextField<M>({}, "CaFile", &M::caFile, OptionalPath)),
        mqtt(TextField<M>({}, "CertFile", &M::certFile, OptionalPath)),
        mqtt(TextField<M>({}, "KeyFile", &M::keyFile, OptionalPath)),
        mqtt(FlagField<M>({}, "Discovery", &M::discovery)),
        mqtt(FlagField<M>({}, "NoPassword", &M::noPassword)),
    };
}

// Every key, in the order it is written.
const std::vector<Field>& Fields()
{
    // Built once, in write order: the first rotator's keys, sharing, station, numbered presets,
    // panel, beam, cluster, tracking, web, WSJTX and MQTT.
    static const std::vector<Field> fields = [] {
        std::vector<Field> f = RotatorFields<ControllerSettings>(kController);
        const std::vector<Field> rest = {
            FlagField(kSharing, "RotctldEnabled", &ControllerSettings::rotctldEnabled),
            TextField(kSharing, "RotctldAddress", &ControllerSettings::rotctldAddress, ShareAddressProblem),
            PortField(kSharing, "RotctldPort", &ControllerSettings::rotctldPort),
            FlagField(kSharing, "PstEnabled", &ControllerSettings::pstEnabled),
            TextField(kSharing, "PstAddress", &ControllerSettings::pstAddress, ShareAddressProblem),
            PortField(kSharing, "PstPort", &ControllerSettings::pstPort),
            FlagField(kSharing, "N1mmEnabled", &ControllerSettings::n1mmEnabled),
            TextField(kSharing, "N1mmAddress", &ControllerSettings::n1mmAddress, ShareAddressProblem),
            PortField(kSharing, "N1mmPort", &ControllerSettings::n1mmPort),
            TextField(kSharing, "N1mmRotorName", &ControllerSettings::n1mmRotorName, RotorNameProblem),
            TextField(kSharing, "N1mmReplyAddress", &ControllerSettings::n1mmReplyAddress, ReplyAddressProblem),
            PortField(kSharing, "N1mmReplyPort", &ControllerSettings::n1mmReplyPort),
            TextField(kStation, "Locator", &ControllerSettings::locator, StationLocatorProblem),
            TextField(kStation, "CtyFile", &ControllerSettings::ctyFile, AnyPath),
            NumberField(kStation, "Height", &ControllerSettings::stationHeight, -500, 9000,
                        "высота станции, м"),
            TextField(kStation, "HamlibLibrary", &ControllerSettings::hamlibLibrary, AnyPath),
        };
        f.insert(f.end(), rest.begin(), rest.end());
        // Each preset i gives two keys, NameN and AzimuthN with N = i+1; a preset left half-filled
        // is cleared later in ParseControllerSettings.
        for (int i = 0; i < kPresetCount; ++i) {
            const std::string n = std::to_string(i + 1);
            f.push_back({kPresets, "Name" + n, [i](const ControllerSettings& s) { return s.presets[i].name; },
                         [i](std::string_view text, ControllerSettings& s) -> Problem {
                             if (text.size() > 32 || HasControlBytes(text))
                                 return "имя: до 32 печатных символов";
                             s.presets[i].name = std::string(text);
                             return std::nullopt;
                         }});
            f.push_back({kPresets, "Azimuth" + n,
                         [i](const ControllerSettings& s) {
                             return s.presets[i].azimuth ? DegreesText(*s.presets[i].azimuth) : std::string();
                         },
                         [i](std::string_view text, ControllerSettings& s) -> Problem {
                             if (text.empty()) {
                                 s.presets[i].azimuth.reset();
                                 return std::nullopt;
                             }
                             std::string problem;
                             const auto value = ParseMapAzimuth(text, &problem);
                             if (!value) return problem;
                             s.presets[i].azimuth = *value;
                             return std::nullopt;
                         }});
        }
        f.push_back(FlagField(kPanel, "Visible", &ControllerSettings::panelVisible));
        f.push_back(FlagField(kBeam, "Sectors", &ControllerSettings::beamSectors));
        // One WidthN per possible rotator, 1..kMaxRotators, whatever number of rotators the file
        // holds.
        for (std::size_t i = 0; i < static_cast<std::size_t>(kMaxRotators); ++i)
            f.push_back({kBeam, "Width" + std::to_string(i + 1),
                         [i](const ControllerSettings& s) { return DegreesText(s.beamWidths[i]); },
                         [i](std::string_view text, ControllerSettings& s) -> Problem {
                             std::string problem;
                             const auto value = ParseDecimal(text, 1, 360, &problem);
                             if (!value) return "ширина луча, °: " + problem;
                             s.beamWidths[i] = *value;
                             return std::nullopt;
                         }});
        f.push_back(FlagField(kCluster, "Enabled", &ControllerSettings::clusterEnabled));
        f.push_back(TextField(kCluster, "Host", &ControllerSettings::clusterHost, ClusterHostProblem));
        f.push_back(PortField(kCluster, "Port", &ControllerSettings::clusterPort));
        f.push_back(TextField(kCluster, "Call", &ControllerSettings::clusterCall, CallProblem));
        f.push_back({kTracking, "Object",
                     [](const ControllerSettings& s) { return std::string(TrackedObjectName(s.trackObject)); },
                     [](std::string_view text, ControllerSettings& s) -> Problem {
                         // Compares the lowered text with each object's written name, so "Sun"
                         // selects the sun.
                         for (auto object : {TrackedObject::Moon, TrackedObject::Sun, TrackedObject::Satellite})
                             if (AsciiLower(text) == TrackedObjectName(object)) {
                                 s.trackObject = object;
                                 return std::nullopt;
                             }
                         return "ожидается moon, sun или satellite";
                     }});
        f.push_back(TextField(kTracking, "TleFile", &ControllerSettings::tleFile, AnyPath));
        f.push_back(TextField(kTracking, "Satellite", &ControllerSettings::trackSatellite, SatelliteNameProblem));
        f.push_back(NumberField(kTracking, "Period", &ControllerSettings::trackPeriod, 0.2, 60,
                                "период команд, с"));
        f.push_back(NumberField(kTracking, "Threshold", &ControllerSettings::trackThreshold, 0.1, 45,
                                "порог, °"));
        f.push_back(NumberField(kTracking, "MinElevation", &ControllerSettings::trackMinElevation, 0, 90,
                                "наименьший угол места, °"));
        f.push_back(FlagField(kTracking, "ParkAfterLos", &ControllerSettings::trackParkAfterLos));
        f.push_back(FlagField(kTracking, "Refraction", &ControllerSettings::trackRefraction));
        f.push_back(FlagField(kTracking, "Active", &ControllerSettings::trackActive));
        f.push_back({kWeb, "Enabled", [](const ControllerSettings& s) { return BoolText(s.web.enabled); },
                     [](std::string_view text, ControllerSettings& s) -> Problem {
                         if (text != "0" && text != "1") return "ожидается 0 или 1";
                         s.web.enabled = text == "1";
                         return std::nullopt;
                     }});
        f.push_back({kWeb, "Address", [](const ControllerSettings& s) { return s.web.address; },
                     [](std::string_view text, ControllerSettings& s) -> Problem {
                         if (auto problem = ShareAddressProblem(text)) return problem;
                         s.web.address = std::string(text);
                         return std::nullopt;
                     }});
        f.push_back({kWeb, "Port", [](const ControllerSettings& s) { return std::to_string(s.web.port); },
                     [](std::string_view text, ControllerSettings& s) -> Problem {
                         if (auto problem = PortProblem(text)) return problem;
                         s.web.port = *ParseCount(text, 65535);
                         return std::nullopt;
                     }});
        f.push_back({kWeb, "PasswordHash", [](const ControllerSettings& s) { return s.web.passwordHash; },
                     [](std::string_view text, ControllerSettings& s) -> Problem {
                         // Empty is accepted here and means no password; WebAccessProblem later
                         // refuses that for an address off this machine.
                         if (!text.empty() && !IsPasswordHash(text))
                             return "ожидается хеш пароля ($argon2id$… или pbkdf2-sha256$…); задайте пароль в окне «Контроллер»";
                         s.web.passwordHash = std::string(text);
                         return std::nullopt;
                     }});
        f.push_back({kWeb, "Hosts", [](const ControllerSettings& s) { return s.web.hosts; },
                     [](std::string_view text, ControllerSettings& s) -> Problem {
                         if (auto problem = HostNamesProblem(text)) return problem;
                         s.web.hosts = std::string(text);
                         return std::nullopt;
                     }});
        f.push_back({kWeb, "MaxClients", [](const ControllerSettings& s) { return std::to_string(s.web.maxClients); },
                     [](std::string_view text, ControllerSettings& s) -> Problem {
                         // ParseCount caps the value at 64 and the explicit test refuses 0.
                         const auto n = ParseCount(text, 64);
                         if (!n || *n < 1) return "клиентов: целое число 1..64";
                         s.web.maxClients = *n;
                         return std::nullopt;
                     }});
        for (auto& field : WsjtxFields()) f.push_back(std::move(field));
        for (auto& field : MqttFields()) f.push_back(std::move(field));
        return f;
    }();
    return fields;
}

}  // namespace

// Only what the chosen model opens is required: the network model needs an address, the dummy
// model needs nothing, any other model needs a device. A model of 0 or less is reported alone.
std::vector<std::string> HamlibChoiceProblems(const RotatorSettings& s)
{
    std::vector<std::string> out;
    if (s.model <= 0) out.push_back("Model: не выбрана модель Hamlib");
    else if (s.model == kHamlibNetworkModel) {
        if (auto p = NetworkAddressProblem(s.address)) out.push_back("Address: " + *p);
    } else if (s.model != kHamlibDummyModel) {
        if (auto p = DeviceProblem(s.device)) out.push_back("Device: " + *p);
    }
    return out;
}

// Copies the base RotatorSettings part out of ControllerSettings, then fills the extra fields from
// the first rotator's [Sharing] keys, with a fixed colour.
ExtraRotator FirstRotator(const ControllerSettings& s)
{
    ExtraRotator first;
    static_cast<RotatorSettings&>(first) = s;
    first.name = s.n1mmRotorName;
    first.colour = 0xFF0000;
    first.rotctldPort = s.rotctldPort;
    return first;
}

std::optional<std::string> SatelliteNameProblem(std::string_view name)
{
    if (name.size() > 69 || HasControlBytes(name))
        return "спутник: до 69 печатных символов";
    return std::nullopt;
}

// Moon, and any value outside the three named cases, is written "moon".
const char* TrackedObjectName(TrackedObject object)
{
    switch (object) {
    case TrackedObject::Sun: return "sun";
    case TrackedObject::Satellite: return "satellite";
    case TrackedObject::Moon: break;
    }
    return "moon";
}

std::optional<std::string> StationLocatorProblem(std::string_view locator)
{
    // No locator is a valid setting: the generated map is simply not offered.
    if (locator.empty()) return std::nullopt;
    std::string problem = LocatorProblem(locator);
    if (problem.empty()) return std::nullopt;
    return problem;
}

// Unlike OptionalDevice, empty is refused here.
std::optional<std::string> DeviceProblem(std::string_view device)
{
    if (device.empty()) return "не указано устройство";
    if (device.size() > kMaxDevice || HasControlBytes(device))
        return "путь к устройству: до 511 печатных символов";
    return std::nullopt;
}

// Splits host from port, then checks each, and every failure gives the same example message.
// Bracketed: "[::1]:4533" gives host "::1" and port "4533"; "[]" fails, as does anything but ':'
// after the bracket. Otherwise the last ':' splits, so "rotor.local:4533" works, while an
// unbracketed "::1" leaves host ":" and fails the character check.
std::optional<std::string> NetworkAddressProblem(std::string_view address)
{
    static const char* const message =
        "адрес rotctld: узел или узел:порт, например 192.168.1.5:4533";
    if (address.empty()) return "не указан адрес rotctld";
    std::string_view host = address;
    std::string_view port;
    if (host.front() == '[') {  // [IPv6]:port
        const auto close = host.find(']');
        if (close == std::string_view::npos || close == 1) return message;
        const std::string_view rest = host.substr(close + 1);
        host = host.substr(1, close - 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return message;
            port = rest.substr(1);
            if (port.empty()) return message;
        }
        if (!std::all_of(host.begin(), host.end(),
                         [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }))
            return message;
    } else {
        const auto colon = host.rfind(':');
        if (colon != std::string_view::npos) {
            port = host.substr(colon + 1);
            host = host.substr(0, colon);
            if (port.empty()) return message;
        }
        if (host.empty() || host.size() > 253 ||
            !std::all_of(host.begin(), host.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
            }))
            return message;
    }
    // The port may be left out; when given it must be 1..65535.
    if (!port.empty() && PortProblem(port)) return message;
    return std::nullopt;
}

std::optional<std::string> ShareAddressProblem(std::string_view address)
{
    if (address.empty() || !ParseBindAddress(address))
        return "ожидается IPv4-адрес вида 127.0.0.1";
    return std::nullopt;
}

std::optional<std::string> PortProblem(std::string_view text)
{
    const auto n = ParseCount(text, 65535);
    // Both "0" and "65536" fail, the first by the explicit test and the second in ParseCount.
    if (!n || *n == 0) return "порт: целое число 1..65535";
    return std::nullopt;
}

std::optional<std::string> SpeedProblem(int speed)
{
    // 0 passes and stands for the model's own default.
    if (speed == 0 || std::find(std::begin(kSpeeds), std::end(kSpeeds), speed) != std::end(kSpeeds))
        return std::nullopt;
    return "скорость: 0 (по умолчанию модели) или 1200, 2400, 4800, 9600, 19200... бод";
}

std::optional<std::string> WebAccessProblem(const WebSettings& web)
{
    // A page without a password hash may only listen on a loopback address.
    if (web.passwordHash.empty() && !IsLoopbackAddress(web.address))
        return "страница на адресе " + web.address +
               " доступна из сети: без пароля она не запускается";
    return std::nullopt;
}

std::optional<std::string> MqttAccessProblem(const MqttSettings& mqtt)
{
    // A broker off this machine needs a password, a client certificate or an explicit
    // NoPassword=1; a CA file alone does not pass.
    if (IsLoopbackAddress(mqtt.host) || !mqtt.password.empty() || !mqtt.certFile.empty() || mqtt.noPassword)
        return std::nullopt;
    return "брокер " + mqtt.host +
           " за пределами этого компьютера: нужен пароль (Password=) или сертификат клиента (CertFile=), "
           "либо NoPassword=1";
}

bool IsLoopbackAddress(std::string_view address)
{
    // Loopback here is "localhost" in any case or an IPv4 address with first octet 127; any other
    // text, including one ParseBindAddress refuses, counts as off this machine.
    if (AsciiLower(address) == "localhost") return true;
    const auto octets = ParseBindAddress(address);
    return octets && !address.empty() && (*octets)[0] == 127;
}

namespace {

// Reads [Rotator2], [Rotator3] and so on, up to kMaxRotators rotators in all, then clears
// duplicate names and rotctld ports. Each extra rotator starts from its default colour, and
// problems are worded as the main parser words them.
void ParseExtraRotators(const SettingLookup& lookup, ControllerSettingsRead& out)
{
    ControllerSettings& s = out.settings;
    for (int index = 1; index < kMaxRotators; ++index) {
        const std::string section = RotatorSection(index);
        ExtraRotator r;
        r.colour = DefaultRotatorColour(index);
        bool present = false;
        bool controllerRefused = false;
        for (const auto& f : ExtraRotatorFields()) {
            const auto text = lookup(section, f.key);
            if (!text) continue;
            present = true;
            if (auto problem = f.set(*text, r)) {
                out.problems.push_back("[" + section + "] " + f.key + "=\"" + *text + "\": " + *problem);
                // A refused Kind is remembered so the rotator is not run under the builtin
                // controller with a device meant for another one.
                controllerRefused = controllerRefused || f.key == "Kind";
            }
        }
        // The rotators are numbered without gaps: the first missing section ends the list.
        if (!present) break;
        // A controller named wrongly is not started with another one's settings.
        if (controllerRefused) {
            r.kind = std::string(ControllerKind::Builtin);
            r.device.clear();
        }
        s.rotators.push_back(std::move(r));
    }
    // A name and a rotctld port each pick one rotator.
    for (std::size_t i = 0; i < s.rotators.size(); ++i) {
        ExtraRotator& r = s.rotators[i];
        const std::string section = RotatorSection(static_cast<int>(i) + 1);
        // Names compare case-insensitively with the first rotator's N1MM rotor name and with every
        // earlier extra rotator; the later one loses, so if Rotator2 and Rotator3 are both "VHF",
        // Rotator3's name is cleared.
        bool nameTaken = !r.name.empty() && AsciiLower(r.name) == AsciiLower(s.n1mmRotorName);
        // Port 0 means none, so it never counts as taken.
        bool portTaken = r.rotctldPort != 0 && r.rotctldPort == s.rotctldPort;
        for (std::size_t j = 0; j < i; ++j) {
            nameTaken = nameTaken || (!r.name.empty() && AsciiLower(r.name) == AsciiLower(s.rotators[j].name));
            portTaken = portTaken || (r.rotctldPort != 0 && r.rotctldPort == s.rotators[j].rotctldPort);
        }
        if (nameTaken) {
            out.problems.push_back("[" + section + "] Name=\"" + r.name +
                                   "\": имя уже у другого ротатора");
            r.name.clear();
        }
        if (portTaken) {
            out.problems.push_back("[" + section + "] RotctldPort=" + std::to_string(r.rotctldPort) +
                                   ": порт уже у другого ротатора");
            r.rotctldPort = 0;
        }
    }
}

// The rotator of section "RotatorN" in `s`, if it has one.
const ExtraRotator* RotatorOfSection(const ControllerSettings& s, std::string_view section)
{
    // Index i of the vector is the section RotatorSection(i+1), so rotators[0] answers "Rotator2".
    for (std::size_t i = 0; i < s.rotators.size(); ++i)
        if (RotatorSection(static_cast<int>(i) + 1) == section) return &s.rotators[i];
    return nullptr;
}

}  // namespace

std::uint32_t DefaultRotatorColour(int index)
{
    // Green, magenta, orange, then cyan, brown, olive: none of them red or
    // blue (the first rotator's), all readable on the map's pale land.
    static constexpr std::uint32_t kColours[] = {0x00A000, 0xC000C0, 0xFF8000, 0x00A0A0, 0x8B4513, 0x808000};
    const int n = static_cast<int>(std::size(kColours));
    // The double modulo keeps the index in 0..5 even for index 0 or below: index 1 gives the first
    // colour, 7 wraps back to it, and 0 gives the last.
    return kColours[((index - 1) % n + n) % n];
}

std::string RotatorSection(int index)
{
    // Index 1 gives "Rotator2": index 0 is the first rotator, whose keys live in [Controller];
    // RotatorSectionIndex does the reverse.
    return "Rotator" + std::to_string(index + 1);
}

// Items are split on commas and spaces, a run of either being one break, and each must be
// 0.1..300000; an exact duplicate is dropped, so "7, 14,14" gives {7, 14}. The 32 cap is checked
// per item before duplicates are dropped. Empty text gives an empty list.
std::optional<std::vector<double>> ParseBands(std::string_view text, std::string* problem)
{
    std::vector<double> bands;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ',' || text[i] == ' ') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && text[end] != ',' && text[end] != ' ') ++end;
        const std::string_view item = text.substr(i, end - i);
        const auto band = ParseDecimal(item, 0.1, 300000, nullptr);
        if (!band || bands.size() >= 32) {
            if (problem)
                *problem = "диапазоны: числа в МГц через запятую, например 7,14,21";
            return std::nullopt;
        }
        if (std::find(bands.begin(), bands.end(), *band) == bands.end()) bands.push_back(*band);
        i = end;
    }
    return bands;
}

std::string BandsText(const std::vector<double>& bands)
{
    std::string text;
    // Written with DegreesText and commas, so ParseBands reads the same values back.
    for (double band : bands) text += (text.empty() ? "" : ",") + DegreesText(band);
    return text;
}

bool ServesBand(const RotatorSettings& rotator, double band)
{
    // A difference under 1e-6 still matches, so values equal up to rounding count as the same
    // band.
    return std::any_of(rotator.bands.begin(), rotator.bands.end(),
                       [band](double b) { return std::fabs(b - band) < 1e-6; });
}

std::optional<std::uint32_t> ParseColour(std::string_view text)
{
    // Only "#RRGGBB" with exactly six hex digits of either case; "#00a000" gives 0x00A000.
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    std::uint32_t colour = 0;
    for (char c : text.substr(1)) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : (c >= 'a' && c <= 'f')                      ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F')                      ? c - 'A' + 10
                                                                        : -1;
        if (digit < 0) return std::nullopt;
        colour = colour * 16 + static_cast<std::uint32_t>(digit);
    }
    return colour;
}

std::string ColourText(std::uint32_t colour)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "#";
    // Writes six uppercase hex digits from bits 23..0 and ignores higher bits, so any 24-bit
    // colour reads back through ParseColour unchanged.
    for (int shift = 20; shift >= 0; shift -= 4) text += digits[(colour >> shift) & 0xF];
    return text;
}

// Each key goes through its setter; a refused one keeps its default and is told as "[Section]
// Key="text": problem". Then half-filled presets are cleared, the cluster is turned off without
// host or call, extra rotators and safety sections are read, and the page and MQTT are turned off
// when their access rules fail. Problems are collected, never thrown.
ControllerSettingsRead ParseControllerSettings(const SettingLookup& lookup)
{
    ControllerSettingsRead out;
    for (const Field& f : Fields()) {
        const auto text = lookup(f.section, f.key);
        if (!text) continue;
        if (auto problem = f.set(*text, out.settings)) {
            out.problems.push_back("[" + std::string(f.section) + "] " + f.key + "=\"" + *text + "\": " + *problem);
        }
    }
    // A preset is a name and an azimuth together.
    for (int i = 0; i < kPresetCount; ++i) {
        Preset& p = out.settings.presets[i];
        // Continues when name and azimuth are both set or both absent; a name without an azimuth,
        // or the reverse, is reported and the preset cleared.
        if (p.name.empty() == !p.azimuth) continue;
        out.problems.push_back("[Presets] " + std::to_string(i + 1) + ": " +
                               (p.name.empty() ? "предустановка без имени"
                                               : "предустановка без азимута"));
        p = Preset{};
    }
    // The per-key checks pass an empty host and call, so an enabled cluster is checked here for
    // both and turned off when either is missing.
    if (out.settings.clusterEnabled && (out.settings.clusterHost.empty() || out.settings.clusterCall.empty())) {
        out.problems.push_back("[Cluster] Enabled=1: нужны адрес кластера и позывной для входа: " +
                               std::string(kClusterSettingsPlace));
        out.settings.clusterEnabled = false;
    }
    // Runs after the main keys so its duplicate checks can compare with n1mmRotorName and
    // rotctldPort as already read.
    ParseExtraRotators(lookup, out);
    // Each rotator's protections, in a section of its own.
    const auto safety = [&](RotatorSettings& r, int index) {
        const std::string section = SafetySection(index);
        r.safety = ParseSafetySettings(
            section, [&](std::string_view key) { return lookup(section, key); }, out.problems);
    };
    // Index 0 is the first rotator and extra rotators use 1.., the same numbers
    // WriteControllerSettings passes to SafetySection.
    safety(out.settings, 0);
    for (std::size_t i = 0; i < out.settings.rotators.size(); ++i)
        safety(out.settings.rotators[i], static_cast<int>(i) + 1);
    // Checked only after all keys, since the rule joins Address and PasswordHash.
    if (out.settings.web.enabled) {
        if (auto problem = WebAccessProblem(out.settings.web)) {
            out.problems.push_back("[Web] Enabled=1: " + *problem);
            out.settings.web.enabled = false;
        }
    }
    if (out.settings.mqtt.enabled) {
        if (auto problem = MqttAccessProblem(out.settings.mqtt)) {
            out.problems.push_back("[MQTT] Enabled=1: " + *problem);
            out.settings.mqtt.enabled = false;
        }
    }
    return out;
}

ControllerSettingsRead ReadControllerSettings(const IniStore& file)
{
    // A value can never hold a line break, so this default tells "absent" from any stored text.
    static const std::string absent = "\n";
    ControllerSettingsRead read =
        ParseControllerSettings([&](std::string_view section, std::string_view key) -> std::optional<std::string> {
            std::string value = file.ReadString(section, key, absent);
            if (value == absent) return std::nullopt;
            return value;
        });
    // A rotator's section the list does not reach is told, never silently
    // dropped (the next save removes it).
    const std::size_t listed = read.settings.rotators.size();
    // Sections numbered past the contiguous list are reported. An index of kMaxRotators or more is
    // over the limit; a smaller one means a gap, e.g. [Rotator2] and [Rotator4] without [Rotator3]
    // reports that [Rotator3] is missing.
    for (const std::string& section : file.Sections()) {
        const auto index = RotatorSectionIndex(section);
        if (!index || *index <= static_cast<int>(listed)) continue;
        if (*index >= kMaxRotators)
            read.problems.push_back("[" + section + "]: ротаторов не больше " + std::to_string(kMaxRotators) +
                                    ", раздел не прочитан и будет удалён при сохранении");
        else
            read.problems.push_back("[" + section + "]: нет раздела [" + RotatorSection(static_cast<int>(listed) + 1) +
                                    "] (ротаторы нумеруются подряд), раздел не прочитан и будет удалён при сохранении");
    }
    return read;
}

namespace {

// The device a rotator's controller opens, if it opens one.
std::string DeviceOf(const RotatorSettings& r, std::string_view builtinPort)
{
    // Every controller other than Hamlib opens the port passed in; the Hamlib network model opens
    // no device, and the empty result keeps it out of device clashes.
    if (r.kind != ControllerKind::Hamlib) return std::string(builtinPort);
    return r.model == kHamlibNetworkModel ? std::string() : r.device;
}

// "ротатор 2 «VHF»", with the ending of its case ("ом", "а").
std::string RotatorWords(const ControllerSettings& s, std::size_t index, const char* ending = "")
{
    // Index 0 is the first rotator, whose name is the N1MM rotor name.
    const std::string& name = index == 0 ? s.n1mmRotorName : s.rotators[index - 1].name;
    return "ротатор" + std::string(ending) + " " + std::to_string(index + 1) + (name.empty() ? "" : " «" + name + "»");
}

// Two listeners collide on one port unless both name different addresses.
bool SameListener(std::string_view addressA, int portA, std::string_view addressB, int portB)
{
    const auto any = [](std::string_view a) { return a.empty() || a == "0.0.0.0"; };
    return portA != 0 && portA == portB && (any(addressA) || any(addressB) || AsciiLower(addressA) == AsciiLower(addressB));
}

enum class Giver { Device, Rotctld, Web, N1mm };
struct Clash {
    std::string text;
    Giver giver;
    std::size_t rotator = 0;  // whose device or rotctld port gives way
};

// Looks in order for a shared device, a shared rotctld port, the page on a rotctld port, and PST
// with N1MM on one UDP port. For each later rotator only its first clash with an earlier one is
// told, and the later one gives way, so the first rotator never does.
std::vector<Clash> Clashes(const ControllerSettings& s, std::string_view firstPort)
{
    std::vector<Clash> out;
    // An extra rotator's builtin controller opens its own device, while the first one's opens
    // firstPort.
    std::vector<std::string> devices{DeviceOf(s, firstPort)};
    for (const ExtraRotator& r : s.rotators) devices.push_back(DeviceOf(r, r.device));
    for (std::size_t i = 1; i < devices.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (!devices[i].empty() && devices[i] == devices[j]) {
                out.push_back({RotatorWords(s, i) + ": устройство " + devices[i] + " уже занято " +
                                   RotatorWords(s, j, "ом") + " (одно устройство — один ротатор)",
                               Giver::Device, i});
                break;
            }
    // TCP: every rotator's rotctld port and the page's.
    std::vector<int> rotctld{s.rotctldEnabled ? s.rotctldPort : 0};
    for (const ExtraRotator& r : s.rotators) rotctld.push_back(s.rotctldEnabled ? r.rotctldPort : 0);
    for (std::size_t i = 1; i < rotctld.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (rotctld[i] != 0 && rotctld[i] == rotctld[j]) {
                out.push_back({RotatorWords(s, i) + ": порт rotctld " + std::to_string(rotctld[i]) + " уже занят " +
                                   RotatorWords(s, j, "ом"),
                               Giver::Rotctld, i});
                break;
            }
    if (s.web.enabled)
        for (std::size_t i = 0; i < rotctld.size(); ++i)
            if (SameListener(s.web.address, s.web.port, s.rotctldAddress, rotctld[i])) {
                out.push_back({"Веб-страница: порт " + std::to_string(s.web.port) + " уже занят портом rotctld " +
                                   RotatorWords(s, i, "а"),
                               Giver::Web});
                break;
            }
    // UDP: the two rotor inputs.
    if (s.pstEnabled && s.n1mmEnabled && SameListener(s.pstAddress, s.pstPort, s.n1mmAddress, s.n1mmPort))
        out.push_back({"N1MM: порт " + std::to_string(s.n1mmPort) + " уже занят входом PST", Giver::N1mm});
    return out;
}

}  // namespace

std::vector<std::string> SharedResourceProblems(const ControllerSettings& settings, std::string_view firstPort)
{
    std::vector<std::string> lines;
    for (const Clash& c : Clashes(settings, firstPort)) lines.push_back(c.text);
    return lines;
}

std::vector<std::string> ResolveSharedResources(ControllerSettings& s, std::string_view firstPort)
{
    std::vector<std::string> lines;
    // One at a time: a rotator that gives way may settle the next clash too.
    for (auto clashes = Clashes(s, firstPort); !clashes.empty(); clashes = Clashes(s, firstPort)) {
        const Clash& c = clashes.front();
        switch (c.giver) {
        case Giver::Device: {
            // c.rotator counts the first rotator as 0, so extra rotators are at c.rotator - 1; for
            // Device and Rotctld it is at least 1, since the later party of a pair is never the
            // first rotator.
            ExtraRotator& r = s.rotators[c.rotator - 1];
            r.kind = std::string(ControllerKind::Builtin);
            r.device.clear();
            lines.push_back(c.text + ": ротатор не подключён");
            break;
        }
        case Giver::Rotctld:
            s.rotators[c.rotator - 1].rotctldPort = 0;
            lines.push_back(c.text + ": его порт rotctld не открыт");
            break;
        case Giver::Web:
            s.web.enabled = false;
            lines.push_back(c.text + ": страница не запущена");
            break;
        case Giver::N1mm:
            s.n1mmEnabled = false;
            lines.push_back(c.text + ": вход N1MM не запущен");
            break;
        }
    }
    return lines;
}

// Case-insensitive prefix, then 1..4 digits: "Rotator2" and "rotator2" give 1, the index
// RotatorSection turns back into "Rotator2".
std::optional<int> RotatorSectionIndex(std::string_view section)
{
    constexpr std::string_view prefix = "rotator";
    if (section.size() <= prefix.size() || section.size() > prefix.size() + 4 ||
        AsciiLower(section.substr(0, prefix.size())) != prefix)
        return std::nullopt;
    const auto number = ParseCount(section.substr(prefix.size()), 9999);
    // Rotator0 and Rotator1 are refused, as are leading zeros such as Rotator02, so each index has
    // exactly one spelling.
    if (!number || *number < 2 || section[prefix.size()] == '0') return std::nullopt;
    return *number - 1;
}

namespace {

// What a window calls each setting of the file, for problems told in a
// window (where "[Web] Enabled=1" would mean nothing to the operator).
std::string_view FieldWords(std::string_view section, std::string_view key)
{
    // Trailing digits are stripped from the key first, so Name3 of [Presets] finds the Name entry;
    // a pair not in the table gives empty words.
    static const struct {
        std::string_view section, key, words;
    } kWords[] = {
        {"Controller", "Kind", "Контроллер"}, {"Controller", "Model", "Модель Hamlib"},
        {"Controller", "Device", "Устройство"}, {"Controller", "Address", "Адрес rotctld"},
        {"Controller", "Speed", "Скорость порта"}, {"Controller", "Offset", "Поправка азимута"},
        {"Controller", "ParkAzimuth", "Азимут парковки"}, {"Controller", "ParkElevation", "Угол места парковки"},
        {"Controller", "AzimuthRate", "Скорость по азимуту"}, {"Controller", "ElevationRate", "Скорость по углу места"},
        {"Controller", "Bands", "Диапазоны"}, {"Rotator", "Name", "Имя"}, {"Rotator", "RotctldPort", "Порт rotctld"},
        {"Rotator", "Colour", "Цвет"},
        {"Sharing", "RotctldPort", "Порт rotctld"}, {"Sharing", "RotctldAddress", "Адрес rotctld"},
        {"Sharing", "PstPort", "Порт PST"}, {"Sharing", "PstAddress", "Адрес PST"},
        {"Sharing", "N1mmPort", "Порт N1MM"}, {"Sharing", "N1mmAddress", "Адрес N1MM"},
        {"Sharing", "N1mmReplyPort", "Порт ответа N1MM"}, {"Sharing", "N1mmReplyAddress", "Адрес ответа N1MM"},
        {"Sharing", "N1mmRotorName", "Имя антенны N1MM"}, {"Station", "Locator", "QTH-локатор"},
        {"Station", "CtyFile", "Файл cty.dat"}, {"Station", "HamlibLibrary", "Библиотека Hamlib"},
        {"Station", "Height", "Высота антенны"}, {"Cluster", "Enabled", "DX-кластер"},
        {"Cluster", "Host", "Адрес кластера"}, {"Cluster", "Port", "Порт кластера"},
        {"Cluster", "Call", "Позывной для кластера"}, {"Tracking", "TleFile", "Файл элементов"},
        {"Tracking", "Satellite", "Спутник"}, {"Tracking", "Period", "Период команд"},
        {"Tracking", "Threshold", "Порог"}, {"Tracking", "MinElevation", "Наименьший угол места"},
        {"Web", "Enabled", "Веб-страница"}, {"Web", "Address", "Адрес страницы"}, {"Web", "Port", "Порт страницы"},
        {"Web", "PasswordHash", "Пароль страницы"}, {"Web", "Hosts", "Имена узлов"},
        {"Web", "MaxClients", "Клиентов страницы"}, {"Presets", "Name", "Имя предустановки"},
        {"Presets", "Azimuth", "Азимут предустановки"}, {"WSJTX", "Address", "Адрес WSJT-X"},
        {"WSJTX", "Port", "Порт WSJT-X"}, {"WSJTX", "Group", "Группа WSJT-X"},
    };
    while (!key.empty() && key.back() >= '0' && key.back() <= '9') key.remove_suffix(1);
    for (const auto& w : kWords)
        if (w.section == section && w.key == key) return w.words;
    return {};
}

// The words with a first capital Cyrillic or Latin letter made small.
std::string LowerFirstLetter(std::string_view words)
{
    std::string text(words);
    // Only a two-byte UTF-8 sequence led by 0xD0 is changed: a second byte 0x90..0x9F gains 0x20
    // in place, and 0xA0..0xAF moves to lead 0xD1 with 0x20 less. The byte length never changes,
    // which InWindowWords relies on when cutting by words.size(). Other text has only its first
    // ASCII byte lowered.
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xD0) {
        const auto second = static_cast<unsigned char>(text[1]);
        if (second >= 0x90 && second <= 0x9F) text[1] = static_cast<char>(second + 0x20);
        else if (second >= 0xA0 && second <= 0xAF) {
            text[0] = static_cast<char>(0xD1);
            text[1] = static_cast<char>(second - 0x20);
        }
    } else if (!text.empty()) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

// A problem as ParseControllerSettings words it for the file ("[Section]
// Key=\"value\": what") in a window's words ("Field: what"); the value is
// the window's own, so it is left out.
std::string InWindowWords(const std::string& problem)
{
    // Text not in the bracket form comes back unchanged. Example: "[Web] Port="0": " followed by
    // the port message gives section "Web" and key "Port"; the quoted value is skipped and the
    // field's window words are put before the message.
    if (problem.empty() || problem[0] != '[') return problem;
    const auto close = problem.find("] ");
    if (close == std::string::npos) return problem;
    std::string section = problem.substr(1, close - 1);
    std::string rest = problem.substr(close + 2);
    std::string whose;
    // A [RotatorN] problem is prefixed with the rotator's number and looked up among Controller's
    // keys, e.g. [Rotator2] gives "Ротатор 2: ".
    if (const auto index = RotatorSectionIndex(section)) {
        whose = "Ротатор " + std::to_string(*index + 1) + ": ";
        section = "Controller";
    }
    std::size_t keyEnd = 0;
    while (keyEnd < rest.size() && std::isalnum(static_cast<unsigned char>(rest[keyEnd]))) ++keyEnd;
    const std::string key = rest.substr(0, keyEnd);
    // What follows the key: ="value": or =1: or : (a preset's number).
    std::size_t what = std::string::npos;
    // Three forms follow the key: Key="value": for a value, Key=1: for the cluster, web and MQTT
    // rules, and N: for a preset; what marks where the message begins.
    if (rest.compare(keyEnd, 2, "=\"") == 0) what = rest.rfind("\": ");
    else if (rest.compare(keyEnd, 1, "=") == 0 || rest.compare(keyEnd, 1, ":") == 0) what = rest.find(": ", keyEnd);
    if (what == std::string::npos || key.empty()) return whose + rest;
    const std::size_t from = what + (rest[what] == '"' ? 3 : 2);
    std::string_view words = FieldWords(section, key);
    if (section == "Presets" && std::isdigit(static_cast<unsigned char>(key[0])))
        return "Предустановка " + key + ": " + rest.substr(from);
    // Keys only extra rotators have (Name, Colour, RotctldPort) are found in the "Rotator"
    // entries, also when a rotator's key is missing from Controller's.
    if (section == "Rotator" || (!whose.empty() && words.empty())) words = FieldWords("Rotator", key);
    const std::string told = rest.substr(from);
    // "Поправка азимута: поправка азимута: …" says it once.
    if (words.empty()) return whose + told;
    // When the message already starts with the field's words in lowercase, those words are
    // capitalised rather than repeated. Inside a rotator the message is kept as it is after the
    // prefix.
    if (told.starts_with(LowerFirstLetter(words)))
        return whose.empty() ? std::string(words) + told.substr(words.size()) : whose + told;
    return whose + std::string(words) + ": " + told;
}

}  // namespace

std::string ProblemInWindowWords(const std::string& problem)
{
    return InWindowWords(problem);
}

// Each key's text comes from the settings themselves, through Fields and, for [RotatorN], the
// matching ExtraRotator. The window therefore gets exactly the file's checks, reworded by
// InWindowWords. Sections past s.rotators give no text, so ParseExtraRotators stops there.
std::vector<std::string> ValidateControllerSettings(const ControllerSettings& s)
{
    // Written out and read back, a value has exactly the problems a file holding it would have.
    auto problems = ParseControllerSettings([&](std::string_view section, std::string_view key) -> std::optional<std::string> {
        for (const Field& f : Fields())
            if (f.section == section && f.key == key) return f.get(s);
        if (const ExtraRotator* r = RotatorOfSection(s, section))
            for (const auto& f : ExtraRotatorFields())
                if (f.key == key) return f.get(*r);
        return std::nullopt;
    }).problems;
    for (std::string& p : problems) p = InWindowWords(p);
    return problems;
}

// Copies back what the controller window does not edit, so saving from it keeps the current
// presets, panel, beam, station height, rates, tracking, WSJTX and MQTT.
void KeepOtherWindowsChoices(ControllerSettings& s, const ControllerSettings& current)
{
    s.presets = current.presets;
    s.panelVisible = current.panelVisible;
    s.beamSectors = current.beamSectors;
    s.beamWidths = current.beamWidths;
    s.stationHeight = current.stationHeight;
    s.azimuthRate = current.azimuthRate;
    s.elevationRate = current.elevationRate;
    s.trackObject = current.trackObject;
    s.tleFile = current.tleFile;
    s.trackSatellite = current.trackSatellite;
    s.trackPeriod = current.trackPeriod;
    s.trackThreshold = current.trackThreshold;
    s.trackMinElevation = current.trackMinElevation;
    s.trackParkAfterLos = current.trackParkAfterLos;
    s.trackRefraction = current.trackRefraction;
    s.trackActive = current.trackActive;
    // Set in options.ini, not in the controller window.
    s.wsjtx = current.wsjtx;
    s.mqtt = current.mqtt;
}

void WriteControllerSettings(IniStore& file, const ControllerSettings& settings, const ControllerSettings& before)
{
    for (const Field& f : Fields()) {
        const std::string now = f.get(settings);
        // Only keys whose text changed are written, so a key absent from the file stays absent and
        // unchanged values keep the file's own spelling.
        if (now != f.get(before)) file.WriteString(f.section, f.key, now);
    }
    // A rotator's section holds what differs from the one that stood there
    // before; a new one is written whole, a removed one goes, and so does
    // any section past the list (a leftover would come back as a rotator
    // nobody added).
    for (const std::string& section : file.Sections()) {
        const auto index = RotatorSectionIndex(section);
        // Erases every [RotatorN] beyond the new list first, including sections the previous
        // settings never had.
        if (index && *index > static_cast<int>(settings.rotators.size())) file.EraseSection(section);
    }
    const std::size_t count = std::max(settings.rotators.size(), before.rotators.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::string section = RotatorSection(static_cast<int>(i) + 1);
        if (i >= settings.rotators.size()) {
            file.EraseSection(section);
            continue;
        }
        const ExtraRotator& now = settings.rotators[i];
        const ExtraRotator* was = i < before.rotators.size() ? &before.rotators[i] : nullptr;
        for (const auto& f : ExtraRotatorFields()) {
            const std::string text = f.get(now);
            // A new rotator, with nothing at that index before, is written whole.
            if (!was || text != f.get(*was)) file.WriteString(section, f.key, text);
        }
    }
    // Protections: only what changed, so a file without them gets none; a
    // rotator that went takes its section along.
    const auto safety = [&](int index, const SafetySettings& now, const SafetySettings& was) {
        for (const auto& [key, text] : ChangedSafetyKeys(now, was)) file.WriteString(SafetySection(index), key, text);
    };
    // Index 0 is the first rotator's protections. Extra rotators compare with their previous
    // protections or, when new, with defaults, so only keys that differ from those are written.
    safety(0, settings.safety, before.safety);
    for (std::size_t i = 0; i < count; ++i) {
        const int index = static_cast<int>(i) + 1;
        if (i >= settings.rotators.size()) {
            file.EraseSection(SafetySection(index));
            continue;
        }
        safety(index, settings.rotators[i].safety,
               i < before.rotators.size() ? before.rotators[i].safety : SafetySettings{});
    }
}

}  // namespace virelo

namespace virelo {

std::optional<double> ParseDegrees(std::string_view text, double low, double high, std::string* problem)
{
    // "180°" as well as "180": the sign is what the windows show beside a heading.
    constexpr std::string_view kDegreeSign = "\u00B0";
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // Trailing spaces are cut before the sign and leading ones are trimmed by ParseDecimal, so
    // "180 °" and "180° " both read 180.
    if (text.ends_with(kDegreeSign)) text.remove_suffix(kDegreeSign.size());
    return ParseDecimal(text, low, high, problem, "ожидается число градусов");
}

// Accepts an optional sign, digits and at most one decimal point written '.' or ','; there is no
// exponent, spaces are allowed only at the ends, and the length is capped at 32. " -7,5 " gives
// -7.5, while "1e3", "7.5.1" and "+" fail. A form failure reports expected; a value outside
// low..high reports the range, e.g. 400 with 0..360.
std::optional<double> ParseDecimal(std::string_view text, double low, double high, std::string* problem,
                                   const char* expected)
{
    const auto fail = [&](const char*) -> std::optional<double> {
        if (problem) *problem = expected;
        return std::nullopt;
    };
    std::string number(text);
    while (!number.empty() && number.front() == ' ') number.erase(0, 1);
    while (!number.empty() && number.back() == ' ') number.pop_back();
    if (number.empty() || number.size() > 32) return fail("ожидается число градусов");
    const std::size_t signs = number[0] == '+' || number[0] == '-' ? 1 : 0;
    bool digits = false, point = false;
    for (std::size_t i = signs; i < number.size(); ++i) {
        char& c = number[i];
        if (c >= '0' && c <= '9') digits = true;
        else if ((c == '.' || c == ',') && !point) {
            c = '.';
            point = true;
        } else {
            return fail("ожидается число градусов");
        }
    }
    if (!digits) return fail("ожидается число градусов");
    double value = 0;
    // from_chars takes a leading '-' but not '+', so a '+' is skipped here.
    const std::size_t first = number[0] == '+' ? 1 : 0;
    const auto r = std::from_chars(number.data() + first, number.data() + number.size(), value,
                                   std::chars_format::fixed);
    if (r.ec != std::errc() || !std::isfinite(value)) return fail("ожидается число градусов");
    if (value < low || value > high) {
        if (problem) *problem = "от " + DegreesText(low) + " до " + DegreesText(high);
        return std::nullopt;
    }
    return value;
}

std::optional<double> ParseMapAzimuth(std::string_view text, std::string* problem)
{
    return ParseDegrees(text, 0, 360, problem);
}

std::optional<std::string> OffsetProblem(double degrees)
{
    // isfinite is needed because NaN fails both comparisons and would otherwise pass.
    if (!std::isfinite(degrees) || degrees < -180 || degrees > 180)
        return "поправка азимута: от -180 до 180";
    return std::nullopt;
}

}  // namespace virelo
