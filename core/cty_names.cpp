/*
 * Looks up a Russian display name for an entity by its primary prefix in a compiled-in table,
 * falling back to the entity's English name from the file when no row matches.
 */
#include "core/cty_names.h"

#include <algorithm>
#include <iterator>

namespace virelo {

namespace {

struct Name {
    std::string_view prefix;
    const char* russian;
};

constexpr Name kNames[] = {
#include "core/cty_names_ru.inc"
};

}  // namespace

const char* RussianEntityName(std::string_view primaryPrefix)
{
    // A linear, case-sensitive scan in which the first row with an equal prefix wins.
    const auto found = std::find_if(std::begin(kNames), std::end(kNames),
                                    [&](const Name& n) { return n.prefix == primaryPrefix; });
    return found == std::end(kNames) ? nullptr : found->russian;
}

std::string EntityDisplayName(const CtyEntity& entity)
{
    const char* russian = RussianEntityName(entity.primaryPrefix);
    return russian ? std::string(russian) : entity.name;
}

}  // namespace virelo
