#pragma once

#include "core/cty.h"

#include <memory>
#include <string>

namespace virelo {

// Debian's prefix table (hamradio-files).
inline constexpr const char* kDebianCtyFile = "/usr/share/hamradio-files/cty.dat";

// The table read when none is named: Debian's; on Windows, which has no
// hamradio-files, the cty.dat shipped beside virelo.exe.
std::string DefaultCtyFile();
// Where that table comes from, in words for the controller window's hint.
std::string DefaultCtyFileSource();

struct CtyFileRead {
    std::shared_ptr<const CtyTable> table;  // null when the file cannot be used
    std::string about;   // for the operator: the file and its date, or why it cannot be used
};

// Reads and parses a cty.dat file (`path`, or DefaultCtyFile() when empty). Files
// over 4 MB are refused. The date is the table's own (=VERyyyymmdd) where it
// carries one, else the file's.
CtyFileRead ReadCtyFile(const std::string& path);

}  // namespace virelo
