/*
 * Turns a serial-port error text into a hint for the operator, in Russian. SerialErrorNumber takes
 * the number from the last "(Error: n)" in the text. CauseOf sorts that number into a cause, using
 * the Windows or the POSIX numbering. SerialErrorHint gives the long wording for that cause and
 * SerialErrorShortHint the one-line wording. A text without a readable number, or a number that
 * maps to no cause, gives no hint.
 */
#include "core/serial_hints.h"

#include <charconv>

namespace virelo {

namespace {

// Unknown is the cause of every number not listed in CauseOf, and both hint functions answer
// nothing for it.
enum class Cause { NoAccess, Missing, Busy, DeviceFailed, Unknown };

// The same number can mean a different cause on each platform: 5 is Busy under Windows but
// DeviceFailed under POSIX, while 2 is Missing under both.
Cause CauseOf(int number, ErrorNumbers numbers)
{
    if (numbers == ErrorNumbers::Windows) {
        switch (number) {
        case 2:
        case 3: return Cause::Missing;
        case 5: return Cause::Busy;  // a COM port another program holds is "access denied"
        case 31: return Cause::DeviceFailed;
        default: return Cause::Unknown;
        }
    }
    switch (number) {
    case 2:
    case 6:
    case 19: return Cause::Missing;
    case 13:
    case 1: return Cause::NoAccess;
    case 16: return Cause::Busy;
    case 5: return Cause::DeviceFailed;
    default: return Cause::Unknown;
    }
}

}  // namespace

// Only the last occurrence of the mark is used, so an earlier "(Error: " in the text is ignored,
// and the digits must be followed at once by ')'. Example: "... (Error: 13)" gives 13, while
// "(Error: 13" and "(Error: x)" give nothing, and so does a second space after the colon, because
// from_chars does not skip spaces.
std::optional<int> SerialErrorNumber(std::string_view errorText)
{
    constexpr std::string_view kMark = "(Error: ";
    const auto at = errorText.rfind(kMark);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = errorText.substr(at + kMark.size());
    int number = 0;
    const auto r = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    // The end-of-text test comes before the dereference, so r.ptr is read only while it still
    // points inside the text.
    if (r.ec != std::errc() || r.ptr == rest.data() + rest.size() || *r.ptr != ')') return std::nullopt;
    return number;
}

std::optional<std::string> SerialErrorHint(std::string_view errorText, ErrorNumbers numbers)
{
    const auto number = SerialErrorNumber(errorText);
    if (!number) return std::nullopt;
    switch (CauseOf(*number, numbers)) {
    case Cause::NoAccess:
        return "Нет прав на последовательный порт. Выполните в терминале:\n"
               "sudo adduser $USER dialout\n"
               "затем выйдите из системы и войдите снова.";
    case Cause::Missing:
        // Only this cause words its hint by platform: the Windows text names the Start-menu
        // shortcut and the .exe, and the POSIX text points to the stable adapter names under
        // /dev/serial/by-id/.
        return numbers == ErrorNumbers::Windows
                   ? "Порт не найден: адаптер не подключён или получил другой номер. Порт выбирают в окне "
                     "«Настройки → Связь»; если из-за этого порта программа не запускается, запустите её без "
                     "него («Запустить без порта», ярлык «Virelo без порта» в меню «Пуск», virelo.exe "
                     "--no-port) и выберите порт там."
                   : "Порт не найден: адаптер не подключён или получил другое имя (ttyUSB0 → ttyUSB1); "
                     "постоянное имя адаптера есть в /dev/serial/by-id/. Порт выбирают в окне «Настройки → "
                     "Связь»; если из-за этого порта программа не запускается, запустите её без него "
                     "(«Запустить без порта», virelo --no-port) и выберите порт там.";
    case Cause::Busy:
        return "Порт занят другой программой: закройте её (или выберите другой порт).";
    case Cause::DeviceFailed:
        return "Адаптер или кабель не отвечает: проверьте подключение.";
    case Cause::Unknown:
        break;
    }
    return std::nullopt;
}

// Covers the same causes as SerialErrorHint with one line each; the NoAccess line still carries
// the group command.
std::optional<std::string> SerialErrorShortHint(std::string_view errorText, ErrorNumbers numbers)
{
    const auto number = SerialErrorNumber(errorText);
    if (!number) return std::nullopt;
    switch (CauseOf(*number, numbers)) {
    case Cause::NoAccess: return "Нет прав на порт: sudo adduser $USER dialout, затем войдите снова";
    case Cause::Missing: return "Порт не найден: выберите порт в «Настройки → Связь»";
    case Cause::Busy: return "Порт занят другой программой";
    case Cause::DeviceFailed: return "Адаптер не отвечает: проверьте кабель";
    case Cause::Unknown: break;
    }
    return std::nullopt;
}

}  // namespace virelo
