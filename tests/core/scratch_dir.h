#pragma once

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace virelo::testing_fakes {

// A directory of its own under the system's temporary folder (/tmp, or
// %TEMP% on Windows), removed with everything in it when the object goes.
// The name is random, so two test runs at once never share one. Path() is
// empty when no directory could be made.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix)
    {
        namespace fs = std::filesystem;
        std::error_code error;
        const fs::path base = fs::temp_directory_path(error);
        if (error) return;
        std::random_device device;
        std::mt19937_64 random(
            (static_cast<std::uint64_t>(device()) << 32) ^
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
        for (int attempt = 0; attempt < 100; ++attempt) {
            const fs::path candidate = base / (prefix + "." + std::to_string(random()));
            if (fs::create_directory(candidate, error)) {
                path_ = candidate;
                return;
            }
        }
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace virelo::testing_fakes
