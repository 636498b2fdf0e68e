// Writes keys into an INI file by the same rules as the program's settings
// (sections matched without regard to case, other lines kept, CR LF), so that
// scripts can point options.ini at something without disturbing the rest.
//
//   ini_set FILE SECTION KEY VALUE [SECTION KEY VALUE ...]

#include "core/error.h"
#include "platform/IniFile.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 5 || (argc - 2) % 3 != 0) {
        std::fprintf(stderr, "usage: ini_set FILE SECTION KEY VALUE [SECTION KEY VALUE ...]\n");
        return 2;
    }
    virelo::IniFile file(argv[1]);
    try {
        for (int i = 2; i + 2 < argc; i += 3) file.WriteString(argv[i], argv[i + 1], argv[i + 2]);
    } catch (const virelo::Error& e) {
        std::fprintf(stderr, "ini_set: %s\n", e.what());
        return 1;
    }
    return 0;
}
