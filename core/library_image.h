#pragma once

// Whether a file holds a whole shared library this program can load, judged
// from its headers alone; nothing in it runs. A library cut short (a copy
// that was interrupted) is mapped by the loader past the file's end, and the
// program dies of SIGBUS inside dlopen; one whose space was reserved in full
// before the copy stopped ends in zeros, and dies of SIGSEGV. Such files are
// refused here instead.
//
//   ELF (Linux)    offset  field
//                  0       7F 'E' 'L' 'F', class (1: 32-bit, 2: 64-bit),
//                          byte order (1: little, 2: big endian)
//                  16      e_type: 3 (ET_DYN, a shared object)
//                  18      e_machine: this program's
//                  32/28   e_phoff, e_shoff (64-bit / 32-bit layout);
//                  54/42   e_phentsize, e_phnum, e_shentsize, e_shnum
//                  the program header table, the section header table and
//                  every PT_LOAD segment's bytes (p_offset + p_filesz) lie
//                  within the file; the section e_shstrndx (after e_shnum)
//                  names is a string table (sh_type 3 at offset 4 of its
//                  entry)
//
//   PE (Windows)   0       'M' 'Z'; at 0x3C e_lfanew, where "PE\0\0" stands
//                  +4      COFF Machine (this program's), NumberOfSections,
//                          SizeOfOptionalHeader at +20, Characteristics at
//                          +22 with IMAGE_FILE_DLL (0x2000)
//                  +24     the optional header: magic 0x10B (32-bit) or
//                          0x20B (64-bit), then the section table of 40-byte
//                          entries whose raw data (PointerToRawData +
//                          SizeOfRawData) lies within the file
//
// The answers are Russian predicates to put after "файл <name>": "неполон
// (...)", "не библиотека ...".

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace virelo {

// `count` bytes of the file from `offset`; fewer (or none) past its end or
// when they cannot be read.
using ReadFileBytes = std::function<std::string(std::uint64_t offset, std::size_t count)>;

struct ElfTarget {
    bool wide = true;         // ELFCLASS64
    bool bigEndian = false;   // ELFDATA2MSB
    std::uint16_t machine = 0;  // e_machine; 0: any
};

// The target of the program this is built into.
ElfTarget ThisElfTarget();
// IMAGE_FILE_MACHINE_* of this program; 0 where unknown (any is taken).
std::uint16_t ThisPeMachine();

// Nothing when the file of `size` bytes is a whole ELF shared object for
// `target`; otherwise what is wrong with it.
std::optional<std::string> ElfLibraryProblem(std::uint64_t size, const ReadFileBytes& read, const ElfTarget& target);
// The same for a PE DLL of `machine` (0: any).
std::optional<std::string> PeLibraryProblem(std::uint64_t size, const ReadFileBytes& read, std::uint16_t machine);

// The check for this platform's kind of library: PE on Windows, ELF elsewhere.
std::optional<std::string> LibraryFileProblem(std::uint64_t size, const ReadFileBytes& read);

}  // namespace virelo
