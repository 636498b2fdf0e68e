#pragma once

// Running Debian's Python modules (python3-sgp4, python3-skyfield) as
// independent oracles from a test. `scripts/install-deps.sh --test` installs
// them; a test that finds them missing fails and says so.

#include "tests/core/scratch_dir.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif

// The oracles are Linux programs: under wine the tests that need them skip.
#ifdef _WIN32
#define SKIP_WITHOUT_PYTHON_ORACLE() GTEST_SKIP() << "the Python oracles run in the Linux suite"
#else
#define SKIP_WITHOUT_PYTHON_ORACLE() (void)0
#endif

namespace virelo::test {

// Single-quoted for /bin/sh.
inline std::string ShellQuote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Standard output of a shell command; `status` gets its exit status (-1
// when it could not be started).
inline std::string RunCommand(const std::string& command, int& status)
{
    status = -1;
    const testing_fakes::ScratchDir dir("oracle");
    if (dir.Path().empty()) return {};
    const auto out = dir.Path() / "out.txt";
    const int raw = std::system((command + " > " + ShellQuote(out.string())).c_str());
#ifdef _WIN32
    status = raw;
#else
    status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    std::ifstream file(out, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The first interpreter that imports every module of `imports` (e.g.
// "sgp4, skyfield"): the one on PATH, else Debian's own (a Python installed
// by hand may stand first on PATH without Debian's modules). Empty if none.
inline std::string PythonWith(const std::string& imports)
{
    static std::map<std::string, std::string> found;
    if (const auto it = found.find(imports); it != found.end()) return it->second;
    for (const char* python : {"python3", "/usr/bin/python3"}) {
        int status;
        RunCommand(std::string(python) + " -c " + ShellQuote("import " + imports) + " 2>/dev/null", status);
        if (status == 0) return found[imports] = python;
    }
    return found[imports] = std::string();
}

}  // namespace virelo::test
