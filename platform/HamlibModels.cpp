#include "platform/HamlibModels.h"

#include <hamlib/rotator.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <tuple>

namespace virelo {

namespace {

std::mutex& ErrorTextMutex()
{
    static std::mutex m;
    return m;
}

HamlibPort PortOf(const rot_caps& caps)
{
    switch (caps.port_type) {
    case RIG_PORT_NONE: return HamlibPort::None;
    case RIG_PORT_SERIAL: return HamlibPort::Serial;
    case RIG_PORT_NETWORK:
    case RIG_PORT_UDP_NETWORK: return HamlibPort::Network;
    default: return HamlibPort::Other;
    }
}

int Collect(const rot_caps* caps, void* data)
{
    auto* out = static_cast<std::vector<HamlibModel>*>(data);
    HamlibModel m;
    m.number = static_cast<int>(caps->rot_model);
    m.maker = caps->mfg_name ? caps->mfg_name : "";
    m.name = caps->model_name ? caps->model_name : "";
    m.port = PortOf(*caps);
    m.defaultSpeed = m.port == HamlibPort::Serial ? caps->serial_rate_max : 0;
    out->push_back(std::move(m));
    return 1;  // go on
}

}  // namespace

void EnsureHamlibLoaded()
{
    static std::once_flag once;
    std::call_once(once, [] {
        rig_set_debug(RIG_DEBUG_NONE);
        rot_load_all_backends();
    });
}

const std::vector<HamlibModel>& HamlibModels()
{
    static const std::vector<HamlibModel> models = [] {
        EnsureHamlibLoaded();
        std::vector<HamlibModel> out;
        rot_list_foreach(Collect, &out);
        std::sort(out.begin(), out.end(), [](const HamlibModel& a, const HamlibModel& b) {
            return std::tie(a.maker, a.name, a.number) < std::tie(b.maker, b.name, b.number);
        });
        return out;
    }();
    return models;
}

std::optional<HamlibModel> FindHamlibModel(int number)
{
    for (const auto& m : HamlibModels())
        if (m.number == number) return m;
    return std::nullopt;
}

std::mutex& HamlibOpenCloseMutex()
{
    static std::mutex m;
    return m;
}

std::string HamlibErrorText(int code)
{
    // Both format into one static buffer.
    std::lock_guard lock(ErrorTextMutex());
#ifdef VIRELO_HAVE_RIGERROR2
    std::string text = rigerror2(code);
#else
    std::string text = rigerror(code);
    text = text.substr(0, text.find('\n'));  // the first line is the error; a debug trail may follow
#endif
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string HamlibVersion()
{
    const char* v = hamlib_version2 ? hamlib_version2 : "";
    const char* digits = std::strpbrk(v, "0123456789");
    std::string out = digits ? digits : v;
    const auto end = out.find_first_of(" \t");
    return end == std::string::npos ? out : out.substr(0, end);
}

}  // namespace virelo
