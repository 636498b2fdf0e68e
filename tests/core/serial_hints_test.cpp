// The Russian advice beside a serial error's own words: the cause read from
// the error number, in POSIX's numbering or in Windows'.

#include "core/serial_hints.h"

#include <gtest/gtest.h>

namespace virelo {
namespace {

// Each row checks that one part of the long hint and one part of the short hint appear, found by
// substring search rather than whole-text match.
TEST(SerialHints, EachCauseGetsItsFixInBothForms)
{
    // One error can fill several rows to check different parts of its hint, as POSIX 2 does three
    // times.
    const struct {
        const char* error;
        // The numbering decides the cause: 5 gives the cable advice under POSIX but "busy" under
        // Windows.
        ErrorNumbers numbers;
        const char* hint;   // a part of the long hint
        const char* brief;  // a part of the short one
    } cases[] = {
        {"Unable to open com port (Error: 13)", ErrorNumbers::Posix, "sudo adduser $USER dialout\n", "dialout"},
        {"Unable to open com port (Error: 1)", ErrorNumbers::Posix, "sudo adduser $USER dialout\n", "dialout"},
        {"Unable to open com port (Error: 2)", ErrorNumbers::Posix, "/dev/serial/by-id/", "Порт не найден"},
        {"Unable to open com port (Error: 2)", ErrorNumbers::Posix, "virelo --no-port", "Настройки → Связь"},
        {"Unable to open com port (Error: 2)", ErrorNumbers::Posix,
         "запустите её без него («Запустить без порта»", "Настройки → Связь"},
        {"Unable to open com port (Error: 16)", ErrorNumbers::Posix, "Порт занят другой программой", "занят"},
        {"ReadFile function failed (Error: 5)", ErrorNumbers::Posix, "Адаптер или кабель", "кабель"},
        {"Unable to open com port (Error: 5)", ErrorNumbers::Windows, "Порт занят другой программой", "занят"},
        {"Unable to open com port (Error: 2)", ErrorNumbers::Windows, "virelo.exe --no-port", "Порт не найден"},
        {"ReadFile function failed (Error: 31)", ErrorNumbers::Windows, "Адаптер или кабель", "кабель"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto hint = SerialErrorHint(c.error, c.numbers);
        // ASSERT rather than EXPECT, because a missing hint ends the whole test before the
        // dereference on the next line.
        ASSERT_TRUE(hint);
        EXPECT_NE(hint->find(c.hint), std::string::npos) << *hint;
        const auto brief = SerialErrorShortHint(c.error, c.numbers);
        ASSERT_TRUE(brief);
        EXPECT_NE(brief->find(c.brief), std::string::npos) << *brief;
    }
}

TEST(SerialHints, NothingToSayWithoutAKnownNumber)
{
    // The inputs are: no number, an unclosed parenthesis, a non-digit, a number with no known
    // cause, and empty text.
    for (const char* error : {"Unable to open com port", "Unable to open com port (Error: 13", "(Error: x)",
                              "(Error: 999)", ""}) {
        SCOPED_TRACE(error);
        EXPECT_FALSE(SerialErrorHint(error, ErrorNumbers::Posix));
        EXPECT_FALSE(SerialErrorShortHint(error, ErrorNumbers::Posix));
    }
    // The number is read whatever words come before it, as in this TransmitCommChar message, which
    // no case above uses.
    EXPECT_EQ(SerialErrorNumber("TransmitCommChar function failed (Error: 9)"), 9);
    // The same text that gets the dialout advice under POSIX numbering gets no hint at all under
    // Windows numbering.
    EXPECT_FALSE(SerialErrorHint("Unable to open com port (Error: 13)", ErrorNumbers::Windows))
        << "13 means nothing particular on Windows";
}

}  // namespace
}  // namespace virelo
