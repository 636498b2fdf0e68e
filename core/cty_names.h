#pragma once

// Country names for an operator who reads Russian: cty.dat names its
// entities in English ("Fed. Rep. of Germany"); the program carries a
// Russian name for each DXCC entity of the file.

#include "core/cty.h"

#include <string>
#include <string_view>

namespace virelo {

// The Russian name of the entity with that primary prefix ("DL", "3Y/b",
// "GM/s"), or nullptr when the program has none.
const char* RussianEntityName(std::string_view primaryPrefix);

// What a window shows for an entity: its Russian name, or the file's own
// where the program has none (an entity newer than the program).
std::string EntityDisplayName(const CtyEntity& entity);

}  // namespace virelo
