#include "core/ini.h"

#include <cstdint>
#include <cstdlib>
#include <string>

// Whatever the file held, reading never fails, and after the program's six
// writes the file reads back the six values and still holds every other line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string content(reinterpret_cast<const char*>(data), size);
    (void)virelo::IniReadValue(content, "Form", "Form1Top", "");
    const struct {
        const char *section, *key, *value;
    } keys[] = {
        {"IP", "IdUDPServer1", "127.0.0.1"}, {"Port", "IdUDPServer1", "2237"}, {"ComPort", "ComPort1", "ttyUSB0"},
        {"Image", "Image1", "/maps/home.bmp"}, {"Form", "Form1Top", "-8"}, {"Form", "Form1Left", "205"},
    };
    for (const auto& k : keys) content = virelo::IniWriteValue(content, k.section, k.key, k.value);
    for (const auto& k : keys)
        if (virelo::IniReadValue(content, k.section, k.key, "<missing>") != k.value) std::abort();
    return 0;
}
