#include "core/controller_settings.h"

#include "core/listener_config.h"
#include "core/locator.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace virelo {

namespace {

constexpr std::string_view kController = "Controller";
constexpr std::string_view kSharing = "Sharing";
constexpr std::string_view kStation = "Station";

constexpr std::string_view kHamlibFallback = "[Controller] Kind=hamlib: ";
constexpr std::size_t kMaxDevice = 511;  // Hamlib keeps the path in 512 bytes
constexpr std::size_t kMaxRotorName = 64;
constexpr int kSpeeds[] = {150,   300,   600,   1200,   2400,   4800,   9600,
                           19200, 38400, 57600, 115200, 230400, 460800};

bool HasControlBytes(std::string_view text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Plain decimal digits only: "+5", " 5", "0x5" and "5.0" are refused.
std::optional<int> ParseCount(std::string_view text, int max)
{
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > max) return std::nullopt;
    return value;
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string BoolText(bool value) { return value ? "1" : "0"; }

std::optional<std::string> RotorNameProblem(std::string_view name)
{
    if (name.size() > kMaxRotorName || HasControlBytes(name))
        return "имя антенны: до 64 печатных символов / rotor name: up to 64 printable characters";
    return std::nullopt;
}

std::optional<std::string> ReplyAddressProblem(std::string_view address)
{
    if (auto problem = ShareAddressProblem(address)) return problem;
    if (address == "0.0.0.0" || address.starts_with("0."))
        return "нужен адрес получателя, не 0.0.0.0 / a destination address is needed, not 0.0.0.0";
    return std::nullopt;
}

using Problem = std::optional<std::string>;

// One key of the file: where it lives, its text for a value, and how its
// text is taken into a value (the problem when it is refused; the value is
// then left as it was).
struct Field {
    std::string_view section;
    std::string_view key;
    std::string (*get)(const ControllerSettings&);
    Problem (*set)(std::string_view text, ControllerSettings& s);
};

template <bool ControllerSettings::*member>
Field FlagField(std::string_view section, std::string_view key)
{
    return {section, key, [](const ControllerSettings& s) { return BoolText(s.*member); },
            [](std::string_view text, ControllerSettings& s) -> Problem {
                if (text != "0" && text != "1") return "ожидается 0 или 1 / expected 0 or 1";
                s.*member = text == "1";
                return std::nullopt;
            }};
}

template <int ControllerSettings::*member>
Field PortField(std::string_view section, std::string_view key)
{
    return {section, key, [](const ControllerSettings& s) { return std::to_string(s.*member); },
            [](std::string_view text, ControllerSettings& s) -> Problem {
                if (auto problem = PortProblem(text)) return problem;
                s.*member = *ParseCount(text, 65535);
                return std::nullopt;
            }};
}

template <std::string ControllerSettings::*member, Problem (*check)(std::string_view)>
Field TextField(std::string_view section, std::string_view key)
{
    return {section, key, [](const ControllerSettings& s) { return s.*member; },
            [](std::string_view text, ControllerSettings& s) -> Problem {
                if (auto problem = check(text)) return problem;
                s.*member = std::string(text);
                return std::nullopt;
            }};
}

Problem OptionalDevice(std::string_view text) { return text.empty() ? std::nullopt : DeviceProblem(text); }
Problem OptionalAddress(std::string_view text) { return text.empty() ? std::nullopt : NetworkAddressProblem(text); }

// Every key, in the order it is written.
const std::vector<Field>& Fields()
{
    static const std::vector<Field> fields = {
        {kController, "Kind",
         [](const ControllerSettings& s) { return std::string(s.kind == ControllerKind::Hamlib ? "hamlib" : "builtin"); },
         [](std::string_view text, ControllerSettings& s) -> Problem {
             const std::string k = Lower(text);
             if (k != "hamlib" && k != "builtin")
                 return "ожидается builtin или hamlib; используется встроенный протокол / "
                        "expected builtin or hamlib; using the built-in protocol";
             s.kind = k == "hamlib" ? ControllerKind::Hamlib : ControllerKind::Builtin;
             return std::nullopt;
         }},
        {kController, "Model",
         [](const ControllerSettings& s) { return s.model < 0 ? std::string("-") : std::to_string(s.model); },
         [](std::string_view text, ControllerSettings& s) -> Problem {
             const auto n = ParseCount(text, 99999999);
             if (!n) return "ожидается номер модели Hamlib (целое число) / expected a Hamlib model number";
             s.model = *n;
             return std::nullopt;
         }},
        TextField<&ControllerSettings::device, OptionalDevice>(kController, "Device"),
        {kController, "Speed",
         [](const ControllerSettings& s) { return s.speed < 0 ? std::string("-") : std::to_string(s.speed); },
         [](std::string_view text, ControllerSettings& s) -> Problem {
             const auto n = ParseCount(text, 99999999);
             if (auto problem = SpeedProblem(n ? *n : -1)) return problem;
             s.speed = *n;
             return std::nullopt;
         }},
        TextField<&ControllerSettings::address, OptionalAddress>(kController, "Address"),
        FlagField<&ControllerSettings::rotctldEnabled>(kSharing, "RotctldEnabled"),
        TextField<&ControllerSettings::rotctldAddress, ShareAddressProblem>(kSharing, "RotctldAddress"),
        PortField<&ControllerSettings::rotctldPort>(kSharing, "RotctldPort"),
        FlagField<&ControllerSettings::pstEnabled>(kSharing, "PstEnabled"),
        TextField<&ControllerSettings::pstAddress, ShareAddressProblem>(kSharing, "PstAddress"),
        PortField<&ControllerSettings::pstPort>(kSharing, "PstPort"),
        FlagField<&ControllerSettings::n1mmEnabled>(kSharing, "N1mmEnabled"),
        TextField<&ControllerSettings::n1mmAddress, ShareAddressProblem>(kSharing, "N1mmAddress"),
        PortField<&ControllerSettings::n1mmPort>(kSharing, "N1mmPort"),
        TextField<&ControllerSettings::n1mmRotorName, RotorNameProblem>(kSharing, "N1mmRotorName"),
        TextField<&ControllerSettings::n1mmReplyAddress, ReplyAddressProblem>(kSharing, "N1mmReplyAddress"),
        PortField<&ControllerSettings::n1mmReplyPort>(kSharing, "N1mmReplyPort"),
        TextField<&ControllerSettings::locator, StationLocatorProblem>(kStation, "Locator"),
    };
    return fields;
}

// The parts of [Controller] that decide whether a Hamlib controller can run.
std::vector<std::string> HamlibChoiceProblems(const ControllerSettings& s)
{
    std::vector<std::string> out;
    if (s.model <= 0) out.push_back("не выбрана модель Hamlib / no Hamlib model chosen");
    else if (s.model == kHamlibNetworkModel) {
        if (auto p = NetworkAddressProblem(s.address)) out.push_back(*p);
    } else if (s.model != kHamlibDummyModel) {
        if (auto p = DeviceProblem(s.device)) out.push_back(*p);
    }
    return out;
}

}  // namespace

std::optional<std::string> StationLocatorProblem(std::string_view locator)
{
    // No locator is a valid setting: the generated map is simply not offered.
    if (locator.empty()) return std::nullopt;
    std::string problem = LocatorProblem(locator);
    if (problem.empty()) return std::nullopt;
    return problem;
}

std::optional<std::string> DeviceProblem(std::string_view device)
{
    if (device.empty()) return "не указано устройство / no device given";
    if (device.size() > kMaxDevice || HasControlBytes(device))
        return "путь к устройству: до 511 печатных символов / device path: up to 511 printable characters";
    return std::nullopt;
}

std::optional<std::string> NetworkAddressProblem(std::string_view address)
{
    static const char* const message =
        "адрес rotctld: узел или узел:порт, например 192.168.1.5:4533 / "
        "rotctld address: host or host:port, e.g. 192.168.1.5:4533";
    if (address.empty()) return "не указан адрес rotctld / no rotctld address given";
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
    if (!port.empty() && PortProblem(port)) return message;
    return std::nullopt;
}

std::optional<std::string> ShareAddressProblem(std::string_view address)
{
    if (address.empty() || !ParseBindAddress(address))
        return "ожидается IPv4-адрес вида 127.0.0.1 / expected an IPv4 address like 127.0.0.1";
    return std::nullopt;
}

std::optional<std::string> PortProblem(std::string_view text)
{
    const auto n = ParseCount(text, 65535);
    if (!n || *n == 0) return "порт: целое число 1..65535 / port: a whole number 1..65535";
    return std::nullopt;
}

std::optional<std::string> SpeedProblem(int speed)
{
    if (speed == 0 || std::find(std::begin(kSpeeds), std::end(kSpeeds), speed) != std::end(kSpeeds))
        return std::nullopt;
    return "скорость: 0 (по умолчанию модели) или 1200, 2400, 4800, 9600, 19200... бод / "
           "speed: 0 (the model's default) or a standard rate such as 9600";
}

bool IsLoopbackAddress(std::string_view address)
{
    if (Lower(address) == "localhost") return true;
    const auto octets = ParseBindAddress(address);
    return octets && !address.empty() && (*octets)[0] == 127;
}

ControllerSettingsRead ParseControllerSettings(const SettingLookup& lookup)
{
    ControllerSettingsRead out;
    bool controllerRefused = false;
    for (const Field& f : Fields()) {
        const auto text = lookup(f.section, f.key);
        if (!text) continue;
        if (auto problem = f.set(*text, out.settings)) {
            out.problems.push_back("[" + std::string(f.section) + "] " + std::string(f.key) + "=\"" + *text +
                                   "\": " + *problem);
            controllerRefused = controllerRefused || f.section == kController;
        }
    }
    // A refused speed still leaves a controller that runs (at the model's own
    // speed); one without a model, device or address does not.
    ControllerSettings& s = out.settings;
    if (s.kind == ControllerKind::Hamlib) {
        const auto missing = HamlibChoiceProblems(s);
        if (!missing.empty()) {
            if (!controllerRefused)
                for (const auto& m : missing) out.problems.push_back("[Controller] " + m);
            out.problems.push_back(std::string(kHamlibFallback) +
                                   "контроллер Hamlib не настроен, используется встроенный протокол / "
                                   "the Hamlib controller is not set up, using the built-in protocol");
            s.kind = ControllerKind::Builtin;
        }
    }
    return out;
}

ControllerSettingsRead ReadControllerSettings(const IniStore& file)
{
    // A value can never hold a line break, so this default tells "absent" from any stored text.
    static const std::string absent = "\n";
    return ParseControllerSettings([&](std::string_view section, std::string_view key) -> std::optional<std::string> {
        std::string value = file.ReadString(section, key, absent);
        if (value == absent) return std::nullopt;
        return value;
    });
}

std::vector<std::string> ValidateControllerSettings(const ControllerSettings& s)
{
    // Written out and read back, a value has exactly the problems a file holding it would have.
    auto problems = ParseControllerSettings([&](std::string_view section, std::string_view key) -> std::optional<std::string> {
        for (const Field& f : Fields())
            if (f.section == section && f.key == key) return f.get(s);
        return std::nullopt;
    }).problems;
    // The fall-back to the built-in protocol is news for a file read at start-up, not for a form.
    std::erase_if(problems, [](const std::string& p) { return p.starts_with(kHamlibFallback); });
    return problems;
}

void WriteControllerSettings(IniStore& file, const ControllerSettings& settings, const ControllerSettings& before)
{
    for (const Field& f : Fields()) {
        const std::string now = f.get(settings);
        if (now != f.get(before)) file.WriteString(f.section, f.key, now);
    }
}

}  // namespace virelo
