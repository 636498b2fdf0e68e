#include "core/controller_settings.h"

#include "core/listener_config.h"
#include "core/locator.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace virelo {

namespace {

constexpr std::string_view kController = "Controller";
constexpr std::string_view kSharing = "Sharing";
constexpr std::string_view kStation = "Station";

constexpr std::array<std::string_view, 5> kControllerKeys = {"Kind", "Model", "Device", "Speed", "Address"};
constexpr std::array<std::string_view, 12> kSharingKeys = {
    "RotctldEnabled", "RotctldAddress", "RotctldPort",   "PstEnabled",
    "PstAddress",     "PstPort",        "N1mmEnabled",   "N1mmAddress",
    "N1mmPort",       "N1mmRotorName",  "N1mmReplyAddress", "N1mmReplyPort"};
constexpr std::array<std::string_view, 1> kStationKeys = {"Locator"};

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

std::string Where(std::string_view section, std::string_view key, std::string_view value)
{
    std::string out = "[";
    out.append(section).append("] ").append(key).append("=\"").append(value).append("\": ");
    return out;
}

std::string BoolText(bool value) { return value ? "1" : "0"; }

// Reads one section's keys, collecting problems; `section` names it in messages.
class SectionReader {
public:
    SectionReader(const SettingLookup& lookup, std::string_view section, std::vector<std::string>& problems)
        : lookup_(lookup), section_(section), problems_(problems)
    {
    }

    std::optional<std::string> Raw(std::string_view key) const { return lookup_(section_, key); }

    void Flag(std::string_view key, bool& out)
    {
        const auto text = Raw(key);
        if (!text) return;
        if (*text == "0" || *text == "1") out = *text == "1";
        else Problem(key, *text, "ожидается 0 или 1 / expected 0 or 1");
    }

    void Port(std::string_view key, int& out)
    {
        const auto text = Raw(key);
        if (!text) return;
        if (auto problem = PortProblem(*text)) Problem(key, *text, *problem);
        else out = *ParseCount(*text, 65535);
    }

    void Text(std::string_view key, std::string& out,
              const std::function<std::optional<std::string>(std::string_view)>& check)
    {
        const auto text = Raw(key);
        if (!text) return;
        if (auto problem = check(*text)) Problem(key, *text, *problem);
        else out = *text;
    }

    void Problem(std::string_view key, std::string_view value, const std::string& message)
    {
        problems_.push_back(Where(section_, key, value) + message);
    }

private:
    const SettingLookup& lookup_;
    std::string_view section_;
    std::vector<std::string>& problems_;
};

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

void ParseController(const SettingLookup& lookup, ControllerSettings& s, std::vector<std::string>& problems)
{
    SectionReader r(lookup, kController, problems);
    bool wantHamlib = false, kindOk = true;
    if (const auto kind = r.Raw("Kind")) {
        const std::string k = Lower(*kind);
        if (k == "hamlib") wantHamlib = true;
        else if (k != "builtin") {
            kindOk = false;
            r.Problem("Kind", *kind, "ожидается builtin или hamlib / expected builtin or hamlib");
        }
    }
    bool modelOk = true;
    if (const auto model = r.Raw("Model")) {
        if (const auto n = ParseCount(*model, 99999999)) s.model = *n;
        else {
            modelOk = false;
            r.Problem("Model", *model,
                      "ожидается номер модели Hamlib (целое число) / expected a Hamlib model number");
        }
    }
    bool deviceOk = true, addressOk = true, speedOk = true;
    if (const auto device = r.Raw("Device")) {
        if (auto p = device->empty() ? std::nullopt : DeviceProblem(*device)) {
            deviceOk = false;
            r.Problem("Device", *device, *p);
        } else s.device = *device;
    }
    if (const auto speed = r.Raw("Speed")) {
        const auto n = ParseCount(*speed, 99999999);
        if (!n || SpeedProblem(*n)) {
            speedOk = false;
            r.Problem("Speed", *speed, *SpeedProblem(n ? *n : -1));
        } else s.speed = *n;
    }
    if (const auto address = r.Raw("Address")) {
        if (auto p = address->empty() ? std::nullopt : NetworkAddressProblem(*address)) {
            addressOk = false;
            r.Problem("Address", *address, *p);
        } else s.address = *address;
    }

    if (!wantHamlib) {
        if (!kindOk) problems.back() += "; используется встроенный протокол / using the built-in protocol";
        return;
    }
    std::vector<std::string> missing;
    if (!modelOk || !deviceOk || !speedOk || !addressOk) missing.push_back("");
    else missing = HamlibChoiceProblems(s);
    if (missing.empty()) {
        s.kind = ControllerKind::Hamlib;
        return;
    }
    for (const auto& m : missing)
        if (!m.empty()) problems.push_back("[Controller] " + m);
    problems.push_back(std::string(kHamlibFallback) +
                       "контроллер Hamlib не настроен, используется встроенный протокол / "
                       "the Hamlib controller is not set up, using the built-in protocol");
}

void ParseSharing(const SettingLookup& lookup, ControllerSettings& s, std::vector<std::string>& problems)
{
    SectionReader r(lookup, kSharing, problems);
    r.Flag("RotctldEnabled", s.rotctldEnabled);
    r.Text("RotctldAddress", s.rotctldAddress, ShareAddressProblem);
    r.Port("RotctldPort", s.rotctldPort);
    r.Flag("PstEnabled", s.pstEnabled);
    r.Text("PstAddress", s.pstAddress, ShareAddressProblem);
    r.Port("PstPort", s.pstPort);
    r.Flag("N1mmEnabled", s.n1mmEnabled);
    r.Text("N1mmAddress", s.n1mmAddress, ShareAddressProblem);
    r.Port("N1mmPort", s.n1mmPort);
    r.Text("N1mmRotorName", s.n1mmRotorName, RotorNameProblem);
    r.Text("N1mmReplyAddress", s.n1mmReplyAddress, ReplyAddressProblem);
    r.Port("N1mmReplyPort", s.n1mmReplyPort);
}

template <std::size_t N>
bool SectionPresent(const IniStore& file, std::string_view section, const std::array<std::string_view, N>& keys)
{
    // A value can never hold a line break, so this default tells "absent" from any stored text.
    static const std::string absent = "\n";
    return std::any_of(keys.begin(), keys.end(),
                       [&](std::string_view key) { return file.ReadString(section, key, absent) != absent; });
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
    ParseController(lookup, out.settings, out.problems);
    ParseSharing(lookup, out.settings, out.problems);
    SectionReader station(lookup, kStation, out.problems);
    station.Text("Locator", out.settings.locator, StationLocatorProblem);
    return out;
}

ControllerSettingsRead ReadControllerSettings(const IniStore& file)
{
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
    const auto text = [&](std::string_view section, std::string_view key) -> std::optional<std::string> {
        if (section == kController) {
            if (key == "Kind") return std::string(s.kind == ControllerKind::Hamlib ? "hamlib" : "builtin");
            if (key == "Model") return s.model < 0 ? std::string("-") : std::to_string(s.model);
            if (key == "Device") return s.device;
            if (key == "Speed") return s.speed < 0 ? std::string("-") : std::to_string(s.speed);
            if (key == "Address") return s.address;
        } else if (section == kSharing) {
            if (key == "RotctldEnabled") return BoolText(s.rotctldEnabled);
            if (key == "RotctldAddress") return s.rotctldAddress;
            if (key == "RotctldPort") return std::to_string(s.rotctldPort);
            if (key == "PstEnabled") return BoolText(s.pstEnabled);
            if (key == "PstAddress") return s.pstAddress;
            if (key == "PstPort") return std::to_string(s.pstPort);
            if (key == "N1mmEnabled") return BoolText(s.n1mmEnabled);
            if (key == "N1mmAddress") return s.n1mmAddress;
            if (key == "N1mmPort") return std::to_string(s.n1mmPort);
            if (key == "N1mmRotorName") return s.n1mmRotorName;
            if (key == "N1mmReplyAddress") return s.n1mmReplyAddress;
            if (key == "N1mmReplyPort") return std::to_string(s.n1mmReplyPort);
        } else if (section == kStation && key == "Locator") {
            return s.locator;
        }
        return std::nullopt;
    };
    auto problems = ParseControllerSettings(text).problems;
    // The fall-back to the built-in protocol is news for a file read at start-up, not for a form.
    std::erase_if(problems, [](const std::string& p) { return p.starts_with(kHamlibFallback); });
    return problems;
}

void WriteControllerSettings(IniStore& file, const ControllerSettings& s)
{
    const ControllerSettings defaults;
    const bool controllerChanged = s.kind != defaults.kind || s.model != defaults.model ||
                                   s.device != defaults.device || s.speed != defaults.speed ||
                                   s.address != defaults.address;
    if (controllerChanged || SectionPresent(file, kController, kControllerKeys)) {
        file.WriteString(kController, "Kind", s.kind == ControllerKind::Hamlib ? "hamlib" : "builtin");
        file.WriteString(kController, "Model", std::to_string(s.model));
        file.WriteString(kController, "Device", s.device);
        file.WriteString(kController, "Speed", std::to_string(s.speed));
        file.WriteString(kController, "Address", s.address);
    }

    ControllerSettings sharingOnly = defaults;
    sharingOnly.rotctldEnabled = s.rotctldEnabled;
    sharingOnly.rotctldAddress = s.rotctldAddress;
    sharingOnly.rotctldPort = s.rotctldPort;
    sharingOnly.pstEnabled = s.pstEnabled;
    sharingOnly.pstAddress = s.pstAddress;
    sharingOnly.pstPort = s.pstPort;
    sharingOnly.n1mmEnabled = s.n1mmEnabled;
    sharingOnly.n1mmAddress = s.n1mmAddress;
    sharingOnly.n1mmPort = s.n1mmPort;
    sharingOnly.n1mmRotorName = s.n1mmRotorName;
    sharingOnly.n1mmReplyAddress = s.n1mmReplyAddress;
    sharingOnly.n1mmReplyPort = s.n1mmReplyPort;
    if (sharingOnly != defaults || SectionPresent(file, kSharing, kSharingKeys)) {
        file.WriteString(kSharing, "RotctldEnabled", BoolText(s.rotctldEnabled));
        file.WriteString(kSharing, "RotctldAddress", s.rotctldAddress);
        file.WriteString(kSharing, "RotctldPort", std::to_string(s.rotctldPort));
        file.WriteString(kSharing, "PstEnabled", BoolText(s.pstEnabled));
        file.WriteString(kSharing, "PstAddress", s.pstAddress);
        file.WriteString(kSharing, "PstPort", std::to_string(s.pstPort));
        file.WriteString(kSharing, "N1mmEnabled", BoolText(s.n1mmEnabled));
        file.WriteString(kSharing, "N1mmAddress", s.n1mmAddress);
        file.WriteString(kSharing, "N1mmPort", std::to_string(s.n1mmPort));
        file.WriteString(kSharing, "N1mmRotorName", s.n1mmRotorName);
        file.WriteString(kSharing, "N1mmReplyAddress", s.n1mmReplyAddress);
        file.WriteString(kSharing, "N1mmReplyPort", std::to_string(s.n1mmReplyPort));
    }

    if (s.locator != defaults.locator || SectionPresent(file, kStation, kStationKeys))
        file.WriteString(kStation, "Locator", s.locator);
}

}  // namespace virelo
