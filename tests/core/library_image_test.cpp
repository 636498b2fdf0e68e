/*
 * Exercises the checks that decide whether a file is a complete shared library for the running
 * machine: one check for ELF objects and one for DLLs. Two builders, Elf and Pe, write minimal
 * headers byte by byte through Image. Each test can change the builder's fields before calling
 * Bytes. The checkers read the file only through a ReadFileBytes callback made by From. They
 * return nothing when they accept the file and a reason text otherwise, and refusals are matched
 * by a fragment of that text.
 */
#include "core/library_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace virelo {
namespace {

// Writes unsigned fields of either byte order into a file image.
struct Image {
    std::string bytes;
    bool big = false;
    // Stores the low width bytes of value at offset, least significant first, or most significant
    // first when big is set. For example, Put(16, 2, 0x0302) leaves bytes 16 and 17 as 02 03
    // little-endian or 03 02 big-endian. The buffer grows with zero bytes when the field runs past
    // its end.
    void Put(std::size_t offset, std::size_t width, std::uint64_t value)
    {
        if (bytes.size() < offset + width) bytes.resize(offset + width, '\0');
        for (std::size_t i = 0; i < width; ++i)
            bytes[offset + (big ? width - 1 - i : i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
};

// One program header: its type, its file offset and the number of bytes it occupies in the file.
struct Segment {
    std::uint32_t type;
    std::uint64_t offset, filesz;
};

// A shared object as a linker lays it out: header, program headers, the
// segments' bytes, then the section header table at the end of the file.
struct Elf {
    // wide selects the 64-bit layout and big the big-endian one; type and machine go into the
    // header fields of those names.
    bool wide = true, big = false;
    std::uint16_t type = 3, machine = 62;
    // The two LOAD segments cover bytes 0 to 3500 of the 4000-byte file, and the PHDR one starts
    // at the program header table at 64.
    std::vector<Segment> segments{{1, 0, 3000}, {6, 64, 112}, {1, 3000, 500}};  // LOAD, PHDR, LOAD
    // With sections, a four-entry section header table fills the end of the file and so sets the
    // length the file must have.
    bool sections = true;
    std::size_t size = 4000;

    std::string Bytes() const
    {
        Image f{std::string(size, '\0'), big};
        f.bytes.replace(0, 4, "\x7F" "ELF");
        f.bytes[4] = wide ? 2 : 1;
        f.bytes[5] = big ? 2 : 1;
        f.bytes[6] = 1;
        // Header, program header and section header entry sizes for each class. tables is the
        // offset of e_phentsize, with e_phnum, e_shentsize, e_shnum and e_shstrndx following in
        // 2-byte steps.
        const std::size_t word = wide ? 8 : 4, header = wide ? 64 : 52, phent = wide ? 56 : 32, shent = wide ? 64 : 40;
        const std::size_t tables = wide ? 54 : 42;
        const std::size_t shnum = sections ? 4 : 0;
        f.Put(16, 2, type);
        f.Put(18, 2, machine);
        f.Put(wide ? 32 : 28, word, header);                                  // e_phoff
        // For the default 64-bit file the table starts at 4000 - 4 * 64 = 3744, so the headers
        // claim exactly the whole 4000 bytes.
        f.Put(wide ? 40 : 32, word, sections ? size - shnum * shent : 0);     // e_shoff
        f.Put(tables, 2, phent);
        f.Put(tables + 2, 2, segments.size());
        f.Put(tables + 4, 2, shent);
        f.Put(tables + 6, 2, shnum);
        if (sections) {
            f.Put(tables + 8, 2, shnum - 1);                               // e_shstrndx: the last section
            // Only the last section header is filled in, at 3936 in the default file; +4 is its
            // type field.
            f.Put(size - shent + 4, 4, 3);                                 // SHT_STRTAB
        }
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const std::size_t p = header + i * phent;
            f.Put(p, 4, segments[i].type);
            // Offset and size sit at +8 and +32 in a 64-bit program header and at +4 and +16 in a
            // 32-bit one.
            f.Put(p + (wide ? 8 : 4), word, segments[i].offset);
            f.Put(p + (wide ? 32 : 16), word, segments[i].filesz);
        }
        // Cuts off anything a Put extended beyond size, so the file is always exactly size bytes
        // long.
        f.bytes.resize(size);
        return f.bytes;
    }
};

// A DLL: DOS header, PE header at 0x80, a PE32+ optional header, two sections.
struct Pe {
    std::uint16_t machine = 0x8664;
    std::uint16_t characteristics = 0x2022;  // DLL, large-address-aware, executable
    // The last section's raw data ends at lastRawOffset + lastRawSize, 0x600 + 0x200 = 0x800,
    // exactly the default file size.
    std::uint32_t lastRawOffset = 0x600, lastRawSize = 0x200;
    std::size_t size = 0x800;

    std::string Bytes() const
    {
        Image f{std::string(size, '\0'), false};
        f.bytes.replace(0, 2, "MZ");
        // The field at 0x3C points to the PE signature at 0x80; the COFF header follows at 0x84
        // and the optional header at 0x98.
        f.Put(0x3C, 4, 0x80);
        f.bytes.replace(0x80, 4, std::string("PE\0\0", 4));
        f.Put(0x84, 2, machine);
        f.Put(0x86, 2, 2);       // NumberOfSections
        f.Put(0x94, 2, 0xF0);    // SizeOfOptionalHeader
        f.Put(0x96, 2, characteristics);
        f.Put(0x98, 2, 0x20B);   // PE32+
        // Section headers start after the 0xF0-byte optional header, at 0x188, and are 40 bytes
        // each; raw size sits at +16 and raw offset at +20.
        const std::size_t table = 0x98 + 0xF0;
        f.Put(table + 16, 4, 0x200);  // .text: SizeOfRawData, PointerToRawData
        f.Put(table + 20, 4, 0x400);
        f.Put(table + 40 + 16, 4, lastRawSize);
        f.Put(table + 40 + 20, 4, lastRawOffset);
        f.bytes.resize(size);
        return f.bytes;
    }
};

// Serves reads from a copy of the file held by the lambda. An offset at or past the end gives an
// empty string, and a read that runs over the end is shortened, since substr clamps the count.
ReadFileBytes From(const std::string& file)
{
    return [file](std::uint64_t offset, std::size_t count) {
        return offset >= file.size() ? std::string() : file.substr(static_cast<std::size_t>(offset), count);
    };
}

// The target's values come in the same order as the Elf builder's wide, big and machine, as the
// pairings in the tests use them.
constexpr ElfTarget kX8664{true, false, 62};

std::optional<std::string> ElfProblem(const std::string& file, const ElfTarget& target = kX8664)
{
    return ElfLibraryProblem(file.size(), From(file), target);
}

std::optional<std::string> PeProblem(const std::string& file)
{
    // The DLL checker takes the wanted machine as a plain number, here the builder's default.
    return PeLibraryProblem(file.size(), From(file), 0x8664);
}

TEST(LibraryImage, AWholeElfSharedObjectOfThisMachineIsTakenInEitherLayout)
{
    EXPECT_EQ(ElfProblem(Elf{}.Bytes()), std::nullopt);
    Elf x86;
    x86.wide = false;
    x86.machine = 3;
    EXPECT_EQ(ElfProblem(x86.Bytes(), {false, false, 3}), std::nullopt);
    Elf s390;
    s390.big = true;
    s390.machine = 22;
    EXPECT_EQ(ElfProblem(s390.Bytes(), {true, true, 22}), std::nullopt);
    Elf noSections;
    noSections.sections = false;
    // Without a section table the file need only hold its LOAD segments, which end at 3500.
    EXPECT_EQ(ElfProblem(noSections.Bytes()), std::nullopt);
    // A segment the loader never maps may point anywhere.
    Elf note;
    // Type 4 is not LOAD, so its offset of 2^30, far past the 4000-byte file, must not cause a
    // refusal.
    note.segments.push_back({4, 1u << 30, 64});
    EXPECT_EQ(ElfProblem(note.Bytes()), std::nullopt);
}

TEST(LibraryImage, AnElfFileCutShortOrForAnotherMachineIsRefusedWithTheReason)
{
    const std::string whole = Elf{}.Bytes();
    Elf loadPastEnd;
    loadPastEnd.sections = false;
    loadPastEnd.segments[2].filesz = 1500;  // to 4500 in a file of 4000
    Elf huge;
    huge.segments[2].offset = ~std::uint64_t{0} - 10;
    Elf wide32;
    wide32.wide = false;
    wide32.machine = 3;
    wide32.sections = false;
    wide32.segments[0].filesz = 5000;
    Elf big = Elf{};
    big.big = true;
    Elf executable;
    executable.type = 2;
    Elf arm64;
    arm64.machine = 183;
    Elf nothingToLoad;
    nothingToLoad.segments.clear();

    // Each row pairs a file and a target with a fragment the reason must contain. Cutting to 40%
    // leaves 1600 of the 4000 bytes the section table requires. Keeping 3000 bytes and then zeros
    // keeps the length but not the trailing data. loadPastEnd needs 3000 + 1500 = 4500 bytes. huge
    // adds 500 to an offset near 2^64, so its end wraps. Elf{false} sets only wide and keeps
    // machine 62.
    const struct {
        const char* name;
        std::string file;
        ElfTarget target;
        std::string told;
    } cases[] = {
        {"cut at 40%", whole.substr(0, whole.size() * 4 / 10), kX8664, "неполон (по его заголовкам в нём не меньше 4000 байт, а в файле 1600)"},
        {"the last byte missing", whole.substr(0, whole.size() - 1), kX8664, "неполон"},
        {"its end zeros", whole.substr(0, 3000) + std::string(1000, '\0'), kX8664, "его конец пуст"},
        {"cut inside the header", whole.substr(0, 40), kX8664, "неполон"},
        {"a segment past the end", loadPastEnd.Bytes(), kX8664, "не меньше 4500 байт, а в файле 4000"},
        {"an offset that overflows", huge.Bytes(), kX8664, "указывают за конец файла"},
        {"a 32-bit segment past the end", wide32.Bytes(), {false, false, 3}, "не меньше 5000 байт"},
        {"a 32-bit library", Elf{false}.Bytes(), kX8664, "для 32-битных программ, а эта программа 64-битная"},
        {"big endian", big.Bytes(), kX8664, "другим порядком байтов"},
        {"a program", executable.Bytes(), kX8664, "не разделяемая библиотека"},
        {"another processor", arm64.Bytes(), kX8664, "для процессора ARM64, а нужна для x86-64"},
        {"no segments", nothingToLoad.Bytes(), kX8664, "не описывает загружаемых частей"},
        {"a text file", "[Station]\nHamlibLibrary=x\n", kX8664, "не библиотека Linux"},
        {"an empty file", "", kX8664, "не библиотека Linux"},
        {"a DLL", Pe{}.Bytes(), kX8664, "не библиотека Linux"},
    };
    for (const auto& c : cases) {
        const auto problem = ElfProblem(c.file, c.target);
        // ASSERT ends the test before *problem is read when a file was wrongly accepted.
        ASSERT_TRUE(problem) << c.name;
        EXPECT_NE(problem->find(c.told), std::string::npos) << c.name << ": " << *problem;
    }
}

TEST(LibraryImage, AWholeDllOfThisMachineIsTakenAndAnyOtherRefused)
{
    EXPECT_EQ(PeProblem(Pe{}.Bytes()), std::nullopt);
    const std::string whole = Pe{}.Bytes();
    Pe program;
    // Clearing 0x2000 from the characteristics leaves the executable flags without the DLL one.
    program.characteristics = 0x0022;
    Pe x86;
    x86.machine = 0x14C;
    Pe rawPastEnd;
    // A 0x400-byte last section at 0x600 needs 0xA00 = 2560 bytes, more than the 0x800-byte file
    // holds.
    rawPastEnd.lastRawSize = 0x400;
    // 2048 * 4 / 10 truncates to 819 for the 40% cut, and 0x70 bytes stop short of the signature
    // at 0x80. The no-PE row writes 0x40 at 0x3C and puts "ELF?" there instead of the signature.
    // "MZ is not enough" starts with MZ but is only 16 bytes long, too short to reach 0x3C, and
    // must be refused with the no-MZ reason.
    const struct {
        const char* name;
        std::string file;
        std::string told;
    } cases[] = {
        {"cut at 40%", whole.substr(0, whole.size() * 4 / 10), "неполон (по его заголовкам в нём не меньше 2048 байт, а в файле 819)"},
        {"cut before the PE header", whole.substr(0, 0x70), "неполон"},
        {"a section past the end", rawPastEnd.Bytes(), "не меньше 2560 байт"},
        {"a program", program.Bytes(), "не библиотека DLL"},
        {"a 32-bit DLL", x86.Bytes(), "для процессора x86 (32 бита), а нужна для x64"},
        {"no PE header", std::string("MZ") + std::string(0x3A, ' ') + std::string("\x40\0\0\0", 4) + "ELF?" + std::string(64, ' '), "нет заголовка PE"},
        {"a text file", "MZ is not enough", "нет заголовка MZ"},
        {"an ELF library", Elf{}.Bytes(), "не библиотека Windows"},
    };
    for (const auto& c : cases) {
        const auto problem = PeProblem(c.file);
        ASSERT_TRUE(problem) << c.name;
        EXPECT_NE(problem->find(c.told), std::string::npos) << c.name << ": " << *problem;
    }
}

}  // namespace
}  // namespace virelo
