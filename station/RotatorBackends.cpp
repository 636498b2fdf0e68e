#include "station/RotatorBackends.h"

namespace virelo {

// One line per kind of controller, each defined in station/backends/ (a new
// one: its file there, and its line here).
#define VIRELO_ROTATOR_BACKENDS(X) \
    X(Builtin)                     \
    X(Hamlib)                      \
    X(Demo)                        \
    /* the end of the list */

#define VIRELO_DECLARE_BACKEND(Name) RotatorBackend Name##Backend();
VIRELO_ROTATOR_BACKENDS(VIRELO_DECLARE_BACKEND)
#undef VIRELO_DECLARE_BACKEND

const std::vector<RotatorBackend>& RotatorBackends()
{
#define VIRELO_LIST_BACKEND(Name) Name##Backend(),
    static const std::vector<RotatorBackend> backends{VIRELO_ROTATOR_BACKENDS(VIRELO_LIST_BACKEND)};
#undef VIRELO_LIST_BACKEND
    return backends;
}

const RotatorBackend* FindBackend(std::string_view kind)
{
    for (const RotatorBackend& b : RotatorBackends())
        if (b.kind == kind) return &b;
    return nullptr;
}

std::vector<std::string> BackendProblems(const RotatorSettings& settings, const std::string& section)
{
    const RotatorBackend* backend = FindBackend(settings.kind);
    if (!backend) return {"[" + section + "] Kind=" + settings.kind + ": такого контроллера нет"};
    std::vector<std::string> lines;
    for (const std::string& p : backend->problems(settings)) lines.push_back("[" + section + "] " + p);
    return lines;
}

}  // namespace virelo
