/*
 * Checks from the headers alone whether a file is a complete ELF shared object or PE DLL for this
 * build, reading only the byte ranges it requests through the ReadFileBytes callback. Header bytes
 * are wrapped in Fields, which reads unsigned values in either byte order. Every offset sum taken
 * from the file goes through the saturating Add and Mul, so a value too large for 64 bits becomes
 * kMax and compares as past the end. Each check returns the first problem as a Russian phrase, or
 * nothing, and LibraryFileProblem picks the format at compile time.
 */
#include "core/library_image.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace virelo {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Offsets and sizes come from the file: sums that overflow stand for "beyond any file".
std::uint64_t Add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
// Example: Add(kMax - 1, 5) and Mul(2^40, 2^30) both give kMax instead of wrapping around.
std::uint64_t Mul(std::uint64_t a, std::uint64_t b) { return a != 0 && b > kMax / a ? kMax : a * b; }

// Unsigned fields of either byte order.
class Fields {
public:
    Fields(std::string bytes, bool bigEndian) : bytes_(std::move(bytes)), big_(bigEndian) {}
    std::size_t Size() const { return bytes_.size(); }
    // There is no bounds check, so offset + width must not exceed Size(); callers test Size()
    // first. For little endian the bytes are read from the last one back, so 34 12 at width 2
    // gives 0x1234.
    std::uint64_t At(std::size_t offset, std::size_t width) const
    {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const auto byte = static_cast<unsigned char>(bytes_[offset + (big_ ? i : width - 1 - i)]);
            v = (v << 8) | byte;
        }
        return v;
    }

private:
    std::string bytes_;
    bool big_;
};

std::string MachineName(std::uint16_t machine, bool pe)
{
    struct Name {
        std::uint16_t code;
        const char* name;
    };
    static constexpr Name kElf[] = {{3, "x86 (32 бита)"}, {62, "x86-64"}, {40, "ARM (32 бита)"}, {183, "ARM64"},
                                    {243, "RISC-V"},      {21, "PowerPC 64"}, {22, "IBM S/390"}, {258, "LoongArch"}};
    static constexpr Name kPe[] = {{0x14C, "x86 (32 бита)"}, {0x8664, "x64"}, {0x1C4, "ARM (32 бита)"}, {0xAA64, "ARM64"}};
    const auto find = [machine](const auto& names) -> const char* {
        for (const Name& n : names)
            if (n.code == machine) return n.name;
        return nullptr;
    };
    // A code missing from the table is reported as a number, for example "с кодом 50".
    const char* name = pe ? find(kPe) : find(kElf);
    return name ? std::string(name) : "с кодом " + std::to_string(machine);
}

std::string WrongMachine(std::uint16_t found, std::uint16_t wanted, bool pe)
{
    return "— библиотека для процессора " + MachineName(found, pe) + ", а нужна для " + MachineName(wanted, pe);
}

std::string Truncated(std::uint64_t needed, std::uint64_t size)
{
    // kMax stands for a saturated sum, so there is no real byte count to quote.
    if (needed == kMax) return "повреждён (его заголовки указывают за конец файла в " + std::to_string(size) + " байт)";
    return "неполон (по его заголовкам в нём не меньше " + std::to_string(needed) + " байт, а в файле " +
           std::to_string(size) + "): копирование, видимо, прервалось";
}

}  // namespace

ElfTarget ThisElfTarget()
{
    // machine stays 0 on architectures not listed, and ElfLibraryProblem then accepts any
    // e_machine.
    ElfTarget t;
    t.wide = sizeof(void*) == 8;
    t.bigEndian = std::endian::native == std::endian::big;
#if defined(__x86_64__)
    t.machine = 62;
#elif defined(__i386__)
    t.machine = 3;
#elif defined(__aarch64__)
    t.machine = 183;
#elif defined(__arm__)
    t.machine = 40;
#elif defined(__riscv)
    t.machine = 243;
#elif defined(__powerpc64__)
    t.machine = 21;
#elif defined(__s390x__)
    t.machine = 22;
#elif defined(__loongarch__)
    t.machine = 258;
#endif
    return t;
}

std::uint16_t ThisPeMachine()
{
#if defined(_M_X64) || defined(__x86_64__)
    return 0x8664;
#elif defined(_M_ARM64) || defined(__aarch64__)
    return 0xAA64;
#elif defined(_M_IX86) || defined(__i386__)
    return 0x14C;
#else
    return 0;
#endif
}

std::optional<std::string> ElfLibraryProblem(std::uint64_t size, const ReadFileBytes& read, const ElfTarget& target)
{
    const std::string ident = read(0, 16);
    // Class and byte order must each be 1 or 2 before any wider field is read, because together
    // they decide the layout of the rest.
    if (ident.size() < 16 || ident.compare(0, 4, "\x7F" "ELF") != 0 || (ident[4] != 1 && ident[4] != 2) ||
        (ident[5] != 1 && ident[5] != 2))
        return "не библиотека Linux (в нём нет заголовка ELF)";
    const bool wide = ident[4] == 2;
    if (wide != target.wide)
        return std::string("— библиотека для ") + (wide ? "64" : "32") + "-битных программ, а эта программа " +
               (target.wide ? "64" : "32") + "-битная";
    const bool big = ident[5] == 2;
    if (big != target.bigEndian) return "— библиотека для процессора с другим порядком байтов";

    const std::size_t headerSize = wide ? 64 : 52;
    const Fields h(read(0, headerSize), big);
    // Every field read from h below lies within headerSize, which this test guarantees.
    if (h.Size() < headerSize) return Truncated(headerSize, size);
    if (h.At(16, 2) != 3) return "не разделяемая библиотека (ELF другого типа)";
    const auto machine = static_cast<std::uint16_t>(h.At(18, 2));
    if (target.machine != 0 && machine != target.machine) return WrongMachine(machine, target.machine, false);

    const std::size_t word = wide ? 8 : 4;
    const std::uint64_t phoff = h.At(wide ? 32 : 28, word);
    const std::uint64_t shoff = h.At(wide ? 40 : 32, word);
    const std::size_t tables = wide ? 54 : 42;
    const std::uint64_t phentsize = h.At(tables, 2), phnum = h.At(tables + 2, 2);
    const std::uint64_t shentsize = h.At(tables + 4, 2), shnum = h.At(tables + 6, 2);
    const std::size_t phdrSize = wide ? 56 : 32;
    // Entries smaller than the 32- or 56-byte layout are refused, so reading phdrSize bytes at
    // each stride stays inside the table.
    if (phnum == 0 || phentsize < phdrSize) return "не библиотека (заголовок ELF не описывает загружаемых частей)";

    std::uint64_t needed = Add(phoff, Mul(phnum, phentsize));
    // Zero sections with a table present: the count lies in its first entry.
    if (shoff != 0) needed = std::max(needed, Add(shoff, Mul(std::max<std::uint64_t>(shnum, 1), shentsize)));
    // This test comes before any table entry is read. From here on, phoff + i * phentsize and
    // shoff + names * shentsize lie within size and cannot wrap.
    if (needed > size) return Truncated(needed, size);
    // The section names' table is a string table in any linked library; at
    // the very end of the file, it reads as zeros in a copy whose space was
    // reserved before its bytes came.
    const std::uint64_t names = h.At(tables + 8, 2);
    // names below shnum keeps the entry inside the section table checked above; a zero index or
    // zero count skips the test.
    if (shoff != 0 && names != 0 && names < shnum) {
        const Fields section(read(shoff + names * shentsize, 8), big);
        if (section.Size() < 8 || section.At(4, 4) != 3)
            return "неполон (его конец пуст или испорчен): копирование, видимо, прервалось";
    }
    for (std::uint64_t i = 0; i < phnum; ++i) {
        const Fields p(read(phoff + i * phentsize, phdrSize), big);
        if (p.Size() < phdrSize) return "не читается целиком";
        if (p.At(0, 4) != 1) continue;  // PT_LOAD only: the rest is never mapped
        const std::uint64_t offset = p.At(wide ? 8 : 4, word);
        const std::uint64_t filesz = p.At(wide ? 32 : 16, word);
        // needed only grows, so the final test covers both tables and the furthest segment end.
        needed = std::max(needed, Add(offset, filesz));
    }
    if (needed > size) return Truncated(needed, size);
    return std::nullopt;
}

std::optional<std::string> PeLibraryProblem(std::uint64_t size, const ReadFileBytes& read, std::uint16_t machine)
{
    const Fields dos(read(0, 64), false);
    if (dos.Size() < 64 || dos.At(0, 2) != 0x5A4D) return "не библиотека Windows (в нём нет заголовка MZ)";
    const std::uint64_t pe = dos.At(0x3C, 4);
    const std::string signature = read(pe, 4);
    // A short read of the signature is not judged here. It falls to the truncation report below,
    // which asks for 24 bytes past e_lfanew.
    if (signature.size() == 4 && signature != std::string("PE\0\0", 4))
        return "не библиотека Windows (в нём нет заголовка PE)";
    const Fields coff(read(Add(pe, 4), 20), false);
    if (signature.size() < 4 || coff.Size() < 20) return Truncated(Add(pe, 24), size);
    const auto found = static_cast<std::uint16_t>(coff.At(0, 2));
    // COFF offsets here count from pe + 4, so 16 and 18 are SizeOfOptionalHeader and
    // Characteristics at +20 and +22.
    if (!(coff.At(18, 2) & 0x2000)) return "не библиотека DLL, а программа или объектный файл";
    if (machine != 0 && found != machine) return WrongMachine(found, machine, true);

    const std::uint64_t sections = coff.At(2, 2);
    // The section table follows the 4-byte signature, the 20-byte COFF header and the optional
    // header, whose size comes from the file.
    const std::uint64_t table = Add(Add(pe, 24), coff.At(16, 2));
    std::uint64_t needed = Add(table, Mul(sections, 40));
    // This test comes before the loop, so each table + i * 40 stays within size.
    if (needed > size) return Truncated(needed, size);
    for (std::uint64_t i = 0; i < sections; ++i) {
        const Fields s(read(table + i * 40, 40), false);
        if (s.Size() < 40) return "не читается целиком";
        const std::uint64_t rawSize = s.At(16, 4);
        // A section with no raw data holds no file bytes and adds nothing to needed.
        if (rawSize != 0) needed = std::max(needed, Add(s.At(20, 4), rawSize));
    }
    if (needed > size) return Truncated(needed, size);
    return std::nullopt;
}

std::optional<std::string> LibraryFileProblem(std::uint64_t size, const ReadFileBytes& read)
{
#ifdef _WIN32
    return PeLibraryProblem(size, read, ThisPeMachine());
#else
    return ElfLibraryProblem(size, read, ThisElfTarget());
#endif
}

}  // namespace virelo
