/*
 * Lists the rotator models the loaded Hamlib offers and tidies its error and version text.
 * EnsureHamlibLoaded loads the backends once Hamlib is available. HamlibModels calls it, gathers
 * each model through rot_list_foreach into a static vector, sorts it and keeps it. FindHamlibModel
 * searches that list. Calls touching Hamlib's shared state hold HamlibGlobalMutex.
 */
#include "platform/HamlibModels.h"

#include "platform/HamlibLibrary.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

// Copies one model into the vector passed as data. A null maker or model name becomes an empty
// string.
int Collect(const rot_caps* caps, void* data)
{
    auto* out = static_cast<std::vector<HamlibModel>*>(data);
    HamlibModel m;
    m.number = static_cast<int>(caps->rot_model);
    m.maker = caps->mfg_name ? caps->mfg_name : "";
    m.name = caps->model_name ? caps->model_name : "";
    m.port = PortOf(*caps);
    // Only a serial model gets a default speed: its highest serial rate.
    m.defaultSpeed = m.port == HamlibPort::Serial ? caps->serial_rate_max : 0;
    m.canPark = caps->park != nullptr;
    out->push_back(std::move(m));
    return 1;  // go on
}

}  // namespace

void EnsureHamlibLoaded()
{
    // Done once Hamlib is there: it may come later, when the operator names
    // its library after a failed search.
    static std::mutex mutex;
    static bool done = false;
    std::lock_guard once(mutex);
    // done stays false while Hamlib cannot load, so a call after the operator names the library
    // again still loads the backends.
    if (done || !HamlibAvailable()) return;
    std::lock_guard lock(HamlibGlobalMutex());
    hl::rig_set_debug(RIG_DEBUG_NONE);
    hl::rot_load_all_backends();
    done = true;
}

const std::vector<HamlibModel>& HamlibModels()
{
    // Listed once Hamlib is there; empty until then.
    static std::mutex mutex;
    static std::vector<HamlibModel> models;
    static bool listed = false;
    std::lock_guard once(mutex);
    if (listed) return models;
    EnsureHamlibLoaded();
    // listed stays false here, so a later call lists the models once Hamlib loads.
    if (!HamlibAvailable()) return models;
    {
        std::lock_guard lock(HamlibGlobalMutex());
        hl::rot_list_foreach(Collect, &models);
    }
    // Equal maker and name fall back to the model number, giving a fixed order.
    std::sort(models.begin(), models.end(), [](const HamlibModel& a, const HamlibModel& b) {
        return std::tie(a.maker, a.name, a.number) < std::tie(b.maker, b.name, b.number);
    });
    listed = true;
    return models;
}

std::optional<HamlibModel> FindHamlibModel(int number)
{
    for (const auto& m : HamlibModels())
        if (m.number == number) return m;
    return std::nullopt;
}

std::string HamlibErrorText(int code)
{
    // Both format into one static buffer.
    std::lock_guard lock(ErrorTextMutex());
    std::string text = hl::error_text(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string HamlibVersion()
{
    const std::string version = hl::version();
    const char* v = version.c_str();
    // Drops any text before the first digit and cuts at the first blank: "Hamlib 4.5.4 x" gives
    // "4.5.4". Text without digits is kept whole up to its first blank.
    const char* digits = std::strpbrk(v, "0123456789");
    std::string out = digits ? digits : v;
    const auto end = out.find_first_of(" \t");
    return end == std::string::npos ? out : out.substr(0, end);
}

}  // namespace virelo
