#pragma once

#include "core/ini.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace virelo {

// Settings files above this size are refused: a real one is a few hundred
// bytes, and reading a runaway file would stall start-up.
inline constexpr std::uint64_t kIniMaxFileSize = 1024 * 1024;

// An INI file on disk (format: core/ini.h), opened afresh by every read and
// every write.
//
// Reading: a missing file gives the defaults. A file that is not a regular
// file (a pipe, a device) or is larger than kIniMaxFileSize is refused with
// ErrorKind::Settings and a text naming it; it is opened without blocking,
// so a pipe cannot hang the program.
//
// Writing: goes to a temporary file beside the target, which is then renamed
// over it, so the file always holds either the old or the new content. A
// symbolic link is written through to the file it names (created when it
// does not exist yet); the file keeps its permissions, but a file that holds
// a secret (SetSecretKeys) is readable by its owner only. A read-only or
// refused file is never replaced: the write raises "Unable to write to
// <path>" (ErrorKind::File). Temporary files that an interrupted save of this
// program left beside the target are removed (those of a save that may still
// be under way in another running instance are left alone). Values that the
// reading rules would change are quoted; a value with a line break raises.
class IniFile : public IniStore {
public:
    explicit IniFile(std::string path) : path_(std::move(path)) {}

    const std::string& Path() const { return path_; }
    void SetPath(std::string path) { path_ = std::move(path); }

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const override;
    // The whole file as it is now, read once, for reading many keys
    // (refused as ReadString refuses; a missing file is empty).
    IniText Contents() const;
    void WriteString(std::string_view section, std::string_view key, std::string_view value) override;
    void EraseSection(std::string_view section) override;
    std::vector<std::string> Sections() const override { return Contents().Sections(); }
    // Several writes in one: the file is read once, `edit` writes into its
    // content, and the result replaces the file in one rename (or, when
    // `edit` raises, the file stays as it was).
    void Update(const std::function<void(IniStore&)>& edit);

    // Keys whose non-empty value is a secret (a password's hash, a token).
    struct Key {
        std::string section, key;
    };
    void SetSecretKeys(std::vector<Key> keys) { secretKeys_ = std::move(keys); }
    // At start: removes what interrupted saves left, and makes a file that
    // holds a secret readable by its owner only. Failures are left for the
    // next save to meet.
    void Tidy();

private:
    bool HoldsSecret(const IniText& text) const;

    std::string path_;
    std::vector<Key> secretKeys_;
};

}  // namespace virelo
