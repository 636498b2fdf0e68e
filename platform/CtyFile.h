#pragma once

#include "core/cty.h"

#include <memory>
#include <string>

namespace virelo {

// Debian's prefix table (hamradio-files).
inline constexpr const char* kDebianCtyFile = "/usr/share/hamradio-files/cty.dat";

struct CtyFileRead {
    std::shared_ptr<const CtyTable> table;  // null when the file cannot be used
    std::string about;   // for the operator: the file and its date, or why it cannot be used
};

// Reads and parses a cty.dat file (`path`, or Debian's when empty). Files
// over 4 MB are refused. The date is the table's own (=VERyyyymmdd) where it
// carries one, else the file's.
CtyFileRead ReadCtyFile(const std::string& path);

}  // namespace virelo
