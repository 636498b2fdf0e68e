#pragma once

#include "tests/core/scratch_dir.h"

#include <clocale>
#include <cstdlib>
#include <string>

namespace virelo::testing_fakes {

// Switches LC_NUMERIC to a locale that writes a decimal comma, as a Qt
// program started in Russia or Germany has, and back when it goes.
class DecimalCommaLocale {
public:
    DecimalCommaLocale() : saved_(std::setlocale(LC_NUMERIC, nullptr))
    {
#ifdef _WIN32
        for (const char* name : {"Russian_Russia.1251", "ru-RU", "German_Germany.1252", "de-DE"})
            if (Use(name)) return;
#else
        for (const char* name : {"ru_RU.UTF-8", "de_DE.UTF-8"})
            if (Use(name)) return;
        // Minimal Debian installs carry no such locale: build one in scratch
        // space.
        if (scratch_.Path().empty()) return;
        const std::string dir = scratch_.Path().string();
        const std::string build = "localedef -i ru_RU -f UTF-8 '" + dir + "/ru_RU.UTF-8' >/dev/null 2>&1";
        if (std::system(build.c_str()) != 0 || setenv("LOCPATH", dir.c_str(), 1) != 0) return;
        locpathSet_ = true;
        Use("ru_RU.UTF-8");
#endif
    }
    ~DecimalCommaLocale()
    {
        std::setlocale(LC_NUMERIC, saved_.c_str());
#ifndef _WIN32
        if (locpathSet_) unsetenv("LOCPATH");
#endif
    }
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

    // The locale in use, empty when none with a decimal comma could be had.
    const std::string& Name() const { return name_; }

private:
    bool Use(const char* name)
    {
        if (std::setlocale(LC_NUMERIC, name) == nullptr || std::string(std::localeconv()->decimal_point) != ",")
            return false;
        name_ = name;
        return true;
    }

    std::string saved_, name_;
#ifndef _WIN32
    ScratchDir scratch_{"decimal_comma_locale"};
    bool locpathSet_ = false;
#endif
};

}  // namespace virelo::testing_fakes
