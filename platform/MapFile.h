#pragma once

// Map files on disk: opened without blocking, regular files only, read with
// positioned reads so that only the visible part of a large map is touched.

#include "core/bitmap.h"

#include <cstdint>
#include <string>

namespace virelo {

// Identity of a file as the file system sees it now, to tell whether a
// decoded copy is still current.
struct FileStamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedNs = 0, changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// Opens `path` (a regular file; a directory, device or pipe cannot be opened
// as a map) and decodes it. `stamp`, when given, receives the identity of the
// file that was read.
Picture LoadBitmapFile(const std::string& path, int clipWidth, int clipHeight,
                       FileStamp* stamp = nullptr);

// The identity of the file at path now; false when it cannot be examined.
bool StampOf(const std::string& path, FileStamp& stamp);

}  // namespace virelo
