#pragma once

// The settings that choose the rotator controllers, share them with other
// programs and place the station, kept in options.ini in sections of their
// own, beside the six keys of the main window ([IP], [Port], [ComPort],
// [Image], [Form]):
//
//   [Controller]  the first rotator (the one on ComPort1 when built-in):
//                 Kind=builtin|hamlib   builtin: the three-digit protocol on ComPort1
//                 Model=<n>             Hamlib rotator model number (1 dummy, 2 network, 603 GS-232B...)
//                 Device=<path>         serial device of the model (any path: /dev/ttyUSB0,
//                                       /dev/serial/by-id/..., a pseudo-terminal)
//                 Speed=<baud>          0: the model's own default
//                 Address=<host[:port]> rotctld reached by the network model (2)
//                 Offset=<-180..180>    calibration: the map azimuth the controller's 0 points to
//                 ParkAzimuth=<0..360>  where Park turns the antenna (empty: no park azimuth)
//                 ParkElevation=<deg>   with it, for az/el rotators
//                 ParkByController=0|1  park with the controller's own command where it has one
//                 Bidirectional=0|1     the antenna radiates both ways: turn to the nearer of
//                                       az and az + 180
//                 AzimuthRate=<deg/s> ElevationRate=<deg/s>  how fast the rotator turns (0.1..100;
//                                       6 and 2.5), for setting off early enough before a pass
//   [Sharing]     RotctldEnabled=0|1 RotctldAddress=<IPv4> RotctldPort=<1..65535>
//                 PstEnabled=0|1     PstAddress=<IPv4>     PstPort=<1..65535>
//                 N1mmEnabled=0|1    N1mmAddress=<IPv4>    N1mmPort=<1..65535>
//                 N1mmRotorName=<text> N1mmReplyAddress=<IPv4> N1mmReplyPort=<1..65535>
//   [Station]     Locator=<Maidenhead locator of 2, 4, 6 or 8 characters, or empty>
//                 CtyFile=<path>        the prefix table (empty: Debian's cty.dat)
//                 Height=<metres>       above the ellipsoid, -500..9000 (tracking)
//                 HamlibLibrary=<path>  Hamlib's library file, or the folder holding it
//                                       (empty: the system's; on Windows libhamlib-4.dll
//                                       beside the program, on PATH or in Program Files)
//   [Presets]     Name1..Name8=<text> Azimuth1..Azimuth8=<0..360>  (a name without an
//                                       azimuth, or the reverse, is refused)
//   [Panel]       Visible=0|1           the operating panel is open
//   [Cluster]     Enabled=0|1 Host=<name or address> Port=<1..65535> Call=<login call>
//   [Tracking]    Object=moon|sun|satellite  TleFile=<path>  Satellite=<name in the file>  Active=0|1
//                 Period=<s, 0.2..60>   Threshold=<deg, 0.1..45>  MinElevation=<deg, 0..90>
//                 ParkAfterLos=0|1      park instead of stopping when the object sets
//                 Refraction=0|1        aim where optical refraction shows the object
//   [Rotator2]..  the other rotators: the keys of [Controller] and
//                 Name=<N1MM rotor name> Colour=#RRGGBB RotctldPort=<0..65535, 0: none>
//                 [Controller] and each of them may also hold Bands=<7,14,21...>
//   [Web]         Enabled=0|1           the remote-control page
//                 Address=<IPv4>        where it listens (127.0.0.1; 0.0.0.0 for every address)
//                 Port=<1..65535>       8080
//                 PasswordHash=<$argon2id$v=19$m=..,t=..,p=..$salt$hash>, or the older
//                                       pbkdf2-sha256$iterations$salt$key (core/web_access.h),
//                                       rewritten as Argon2id at the next login; empty:
//                                       no password, allowed only on a loopback address
//                 Hosts=<names>         host names the page may be reached by besides its
//                                       address (commas or spaces between them)
//                 MaxClients=<1..64>    pages open at once (8)
//   [WSJTX]       WSJT-X and JTDX: the DX station of their Status messages
//                 Enabled=0|1           the input (0)
//                 Address=<IPv4>        where it listens (127.0.0.1); with a group, the
//                                       interface whose address this is joins it
//                 Port=<1..65535>       2237, WSJT-X's "UDP Server port number"
//                 Group=<IPv4>          a multicast group (224.0.0.0..239.255.255.255) to
//                                       join, shared with other programs; empty: none
//                 Turn=always|tx|click  when a new DX call turns the antenna: always, only
//                                       with "Enable Tx" on, or only on the panel's button
//                 Path=short|long       which way round
//   [MQTT]        the station on an MQTT broker (core/mqtt_topics.h has the topics)
//                 Enabled=0|1           the client (0)
//                 Host=<name or address> the broker (127.0.0.1)
//                 Port=<1..65535>       1883 (8883 is usual with TLS)
//                 Prefix=<topic levels> the station's topics begin with it (virelo)
//                 User=<name> Password=<text>  the broker's login, or empty
//                 CaFile=<path>         the broker's CA certificate: TLS to the broker
//                 CertFile=<path> KeyFile=<path>  a client certificate and its key (TLS)
//                 Discovery=0|1         Home Assistant discovery messages (1)
//                 NoPassword=0|1        a broker beyond loopback without a password or
//                                       a client certificate is used anyway (0; warned)
//
// A file without these keys reads as the defaults below. A value that
// cannot be used is reported with a message and replaced by its default for
// this run; a controller that cannot run without it (no model, device or
// address) falls back to the built-in protocol for this run. The file keeps
// what it holds: only values the operator changed are ever written, so a
// value the program could not read stays for the operator to correct.

#include "core/ini.h"
#include "core/safety_settings.h"
#include "core/web_limits.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace virelo {

// The kind of a rotator's controller: the value of Kind= in the settings,
// naming one of the station's backends (station/RotatorBackends.cpp). The
// settings take any well-formed name; the station refuses one it does not
// know and one whose settings cannot make a controller.
namespace ControllerKind {
inline constexpr std::string_view Builtin = "builtin";
inline constexpr std::string_view Hamlib = "hamlib";
}  // namespace ControllerKind

inline constexpr int kHamlibDummyModel = 1;
inline constexpr int kHamlibNetworkModel = 2;

// What each rotator has of its own.
struct RotatorSettings {
    std::string kind{ControllerKind::Builtin};
    int model = 0;
    std::string device;
    int speed = 0;
    std::string address;
    double offset = 0;
    std::optional<double> parkAzimuth;
    double parkElevation = 0;
    bool parkByController = false;
    bool bidirectional = false;
    double azimuthRate = 6.0;    // degrees per second
    double elevationRate = 2.5;
    // The bands (N1MM <freqband> values in MHz: 1.8, 3.5, 7, 14 ... 144,
    // 432) whose rotor commands this rotator takes when they name no rotator
    // it knows by name.
    std::vector<double> bands;
    // Its protections, in [Safety1] for the first rotator, [Safety2] for
    // [Rotator2] ... (core/safety_settings.h).
    SafetySettings safety;

    bool operator==(const RotatorSettings&) const = default;
    // Whether these settings choose another controller (what needs a new
    // connection), not only other ways of using it.
    bool SameController(const RotatorSettings& other) const
    {
        return kind == other.kind && model == other.model && device == other.device && speed == other.speed &&
               address == other.address;
    }
};

// How many rotators the program runs at most.
inline constexpr int kMaxRotators = 4;

// The second and later rotators, each in [Rotator2], [Rotator3] ...: the
// keys of [Controller] (the built-in protocol takes its serial port from
// Device) and these.
struct ExtraRotator : RotatorSettings {
    std::string name;          // N1MM rotor name; shown on the map's status line
    std::uint32_t colour = 0;  // 0xRRGGBB of its heading line
    int rotctldPort = 0;       // its own rotctld port (0: not shared)

    bool operator==(const ExtraRotator&) const = default;
};

// The colour a rotator added at `index` (1 for the second) gets.
std::uint32_t DefaultRotatorColour(int index);
// The section of rotator `index` (1 for the second): "Rotator2" ...
std::string RotatorSection(int index);
// Bands as the settings hold them: "7,14,21"; a comma or blanks between.
std::optional<std::vector<double>> ParseBands(std::string_view text, std::string* problem = nullptr);
std::string BandsText(const std::vector<double>& bands);
bool ServesBand(const RotatorSettings& rotator, double band);
std::optional<std::uint32_t> ParseColour(std::string_view text);
std::string ColourText(std::uint32_t colour);

enum class TrackedObject { Moon, Sun, Satellite };
// The object's name in the settings: "moon", "sun", "satellite".
const char* TrackedObjectName(TrackedObject object);

inline constexpr int kPresetCount = 8;

// A beam the operator turns to with one key (F1..F8).
struct Preset {
    std::string name;
    std::optional<double> azimuth;  // map azimuth; none: the slot is unused
    bool operator==(const Preset&) const = default;
};

// The remote-control page ([Web]).
struct WebSettings {
    bool enabled = false;
    std::string address = "127.0.0.1";
    int port = 8080;
    std::string passwordHash;
    std::string hosts;
    int maxClients = web_limits::kDefaultPages;
    bool operator==(const WebSettings&) const = default;
};

// The WSJT-X / JTDX input ([WSJTX]).
enum class WsjtxTurn { Always, TxEnabled, Click };
struct WsjtxSettings {
    bool enabled = false;
    std::string address = "127.0.0.1";
    int port = 2237;
    std::string group;
    WsjtxTurn turn = WsjtxTurn::Always;
    bool longPath = false;
    bool operator==(const WsjtxSettings&) const = default;
};

// The station on an MQTT broker ([MQTT]).
struct MqttSettings {
    bool enabled = false;
    std::string host = "127.0.0.1";
    int port = 1883;
    std::string prefix = "virelo";
    std::string user;
    std::string password;
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    bool discovery = true;
    bool noPassword = false;
    bool operator==(const MqttSettings&) const = default;
};

// Why the client cannot run as `mqtt` says (a broker beyond loopback with
// neither a password nor a client certificate, unless NoPassword), if it cannot.
std::optional<std::string> MqttAccessProblem(const MqttSettings& mqtt);

// Why the page cannot run as `web` says (no password on an address beyond
// loopback), if it cannot.
std::optional<std::string> WebAccessProblem(const WebSettings& web);

// The first rotator's settings ([Controller]) and the station's.
struct ControllerSettings : RotatorSettings {

    // [Sharing]
    bool rotctldEnabled = false;
    std::string rotctldAddress = "127.0.0.1";
    int rotctldPort = 4533;
    bool pstEnabled = false;
    std::string pstAddress = "127.0.0.1";
    int pstPort = 12000;
    bool n1mmEnabled = false;
    std::string n1mmAddress = "127.0.0.1";
    int n1mmPort = 12040;
    std::string n1mmRotorName;
    std::string n1mmReplyAddress = "127.0.0.1";
    int n1mmReplyPort = 13010;

    // [Station]
    std::string locator;
    std::string ctyFile;
    double stationHeight = 0;
    std::string hamlibLibrary;

    // [Presets]
    std::array<Preset, kPresetCount> presets{};

    // [Panel]
    bool panelVisible = false;

    // [Beam]: each rotator's −3 dB beamwidth in degrees (Width1 for the
    // first), drawn as a sector on the station's world map while Sectors=1.
    bool beamSectors = true;
    std::array<double, kMaxRotators> beamWidths{60, 60, 60, 60};

    // [Cluster]
    bool clusterEnabled = false;
    std::string clusterHost;
    int clusterPort = 7300;
    std::string clusterCall;

    // [Tracking]
    TrackedObject trackObject = TrackedObject::Moon;
    std::string tleFile;
    std::string trackSatellite;
    double trackPeriod = 1.0;  // seconds
    double trackThreshold = 2.0;
    double trackMinElevation = 0;
    bool trackParkAfterLos = false;
    bool trackRefraction = false;
    // Tracking was under way when the settings were last kept: a station
    // without windows takes it up again when it starts.
    bool trackActive = false;

    // [Rotator2] ... : the other rotators, in the order the operator set.
    // The first rotator is always this one (its name is n1mmRotorName).
    std::vector<ExtraRotator> rotators;
    // [Web]
    WebSettings web;
    // [WSJTX]
    WsjtxSettings wsjtx;
    // [MQTT]
    MqttSettings mqtt;

    bool operator==(const ControllerSettings&) const = default;
};

// Keys whose value is a secret: a settings file holding one is kept readable
// by its owner only.
struct SettingKey {
    std::string_view section, key;
};
inline constexpr SettingKey kSecretSettings[] = {{"Web", "PasswordHash"}, {"MQTT", "Password"}};

struct ControllerSettingsRead {
    ControllerSettings settings;
    // One line per value that was replaced by its default, for the operator.
    std::vector<std::string> problems;
};

// The stored text of [section] key, or nothing when the key is absent.
using SettingLookup =
    std::function<std::optional<std::string>(std::string_view section, std::string_view key)>;

ControllerSettingsRead ParseControllerSettings(const SettingLookup& lookup);
// As ParseControllerSettings, and tells the rotator sections the list does
// not reach (after a gap, or past the last rotator there may be).
ControllerSettingsRead ReadControllerSettings(const IniStore& file);
// The rotator of a section "RotatorN" (any case): 1 for [Rotator2]; nothing
// for any other section.
std::optional<int> RotatorSectionIndex(std::string_view section);

// The choices that windows other than the controller window make (presets,
// the panel, tracking), taken from `current` into `settings` the controller
// window applies: it does not undo them.
void KeepOtherWindowsChoices(ControllerSettings& settings, const ControllerSettings& current);

// Writes each key whose value in `settings` differs from `before` (what was
// read, or last written); every other line of the file stays as it is.
// Raises what the store raises when the file cannot be written.
void WriteControllerSettings(IniStore& file, const ControllerSettings& settings, const ControllerSettings& before);

// A problem as the settings file's reading words it ("[Section] Key=…:
// what") in the words of the window where the value is set ("Field: what").
std::string ProblemInWindowWords(const std::string& problem);

// Every problem of a whole value, as ParseControllerSettings words it (for a
// window that checks what the operator typed before applying it).
std::vector<std::string> ValidateControllerSettings(const ControllerSettings& settings);

// Devices and ports that two of the program's own rotators or services would
// both take, one line each naming both (a second open of a device would only
// say "Error: 13", a second listener "address in use"). `firstPort` is the
// serial port of the first rotator's built-in protocol (empty: none).
std::vector<std::string> SharedResourceProblems(const ControllerSettings& settings, std::string_view firstPort);
// The same, made usable at start: the later rotator or service gives way (a
// rotator's device is not opened, a port not listened on) and the lines say
// which.
std::vector<std::string> ResolveSharedResources(ControllerSettings& settings, std::string_view firstPort);

// Where the operator sets the DX cluster, for messages about its settings.
inline constexpr const char* kClusterSettingsPlace =
    "меню «Контроллер» → «Контроллер и общий доступ…», вкладка «Кластер»";

// Checks of single fields; each returns the message, or nothing when valid.
// The station's locator: empty, or a Maidenhead locator (core/locator.h).
std::optional<std::string> StationLocatorProblem(std::string_view locator);
std::optional<std::string> DeviceProblem(std::string_view device);
std::optional<std::string> NetworkAddressProblem(std::string_view address);
std::optional<std::string> ShareAddressProblem(std::string_view address);
std::optional<std::string> PortProblem(std::string_view text);
std::optional<std::string> SpeedProblem(int speed);
std::optional<std::string> OffsetProblem(double degrees);
// Degrees typed by the operator: a plain decimal number (a point or a
// comma) from `low` to `high`; the value, or nothing and the problem.
std::optional<double> ParseDegrees(std::string_view text, double low, double high, std::string* problem = nullptr);
// Any plain decimal number the same way; `expected` is the problem when the
// text is no number.
std::optional<double> ParseDecimal(std::string_view text, double low, double high, std::string* problem = nullptr,
                                   const char* expected = "ожидается число");
// What a Hamlib controller needs to run: a model, and the device or the
// address the model talks through; one line per thing missing.
std::vector<std::string> HamlibChoiceProblems(const RotatorSettings& settings);
// The first rotator as the others are described ([Controller] and the
// [Sharing] keys that are its own): its N1MM name, red lines, its rotctld port.
ExtraRotator FirstRotator(const ControllerSettings& settings);

// Why a satellite name cannot be kept in options.ini, if it cannot.
std::optional<std::string> SatelliteNameProblem(std::string_view name);
// A map azimuth typed by the operator: ParseDegrees from 0 to 360.
std::optional<double> ParseMapAzimuth(std::string_view text, std::string* problem = nullptr);

// An address that only this computer can reach (127.x.x.x or "localhost").
bool IsLoopbackAddress(std::string_view address);

}  // namespace virelo
