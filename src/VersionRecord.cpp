// The program file's version record, carried as an ELF note so that standard tools show it:
//
//   readelf -p .note.zentrel.version zentrel   the entries, one "key=value" a line
//   readelf -n zentrel                         the note: owner "Zentrel", type NT_VERSION
//
// The entries follow the layout of a Windows version resource: the fixed part, the string block
// "040904E4" (English, United States; code page 1252) and the translation entry. The program
// never reads its own record.

#include <elf.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

struct Entry {
    std::string_view key;
    std::string_view value;
};

constexpr Entry Entries[] = {
    {"Fixed.FileVersion", ZENTREL_VERSION},
    {"Fixed.ProductVersion", ZENTREL_VERSION},
    {"Fixed.FileFlagsMask", "0x3F"},
    {"Fixed.FileFlags", "0x0"},
    // The Windows record names 32-bit Windows here; the ELF header tells class and machine.
    {"Fixed.FileOS", "Linux"},
    {"Fixed.FileType", "Application"},
    {"StringFileInfo.040904E4.FileDescription", "Pings IP Addresses"},
    {"StringFileInfo.040904E4.FileVersion", ZENTREL_VERSION},
    {"StringFileInfo.040904E4.InternalName", ""},
    {"StringFileInfo.040904E4.LegalTrademarks", ""},
    {"StringFileInfo.040904E4.OriginalFilename", ""},
    {"StringFileInfo.040904E4.ProductName", "Zentrel"},
    {"StringFileInfo.040904E4.ProductVersion", "1.0.0.0"},
    {"StringFileInfo.040904E4.Comments", "Better not use hostnames!!!"},
    {"VarFileInfo.Translation", "0x0409 1252"},
};

constexpr std::size_t PaddedToWord(std::size_t size) {
    return (size + 3) & ~std::size_t{3};
}

// Each entry as "key=value" ending in a NUL.
constexpr std::size_t TextSize = [] {
    std::size_t size = 0;
    for (const Entry& entry : Entries) {
        size += entry.key.size() + 1 + entry.value.size() + 1;
    }
    return size;
}();

constexpr std::string_view Owner{"Zentrel\0", 8};

// An ELF note: the sizes, the type, then owner and description, each padded to 4 bytes.
struct Note {
    std::uint32_t ownerSize;
    std::uint32_t textSize;
    std::uint32_t type;
    std::array<char, PaddedToWord(Owner.size())> owner;
    std::array<char, PaddedToWord(TextSize)> text;
};

constexpr Note MakeNote() {
    Note note{static_cast<std::uint32_t>(Owner.size()),
              static_cast<std::uint32_t>(TextSize),
              NT_VERSION,
              {},
              {}};
    Owner.copy(note.owner.data(), Owner.size());
    char* out = note.text.data();
    for (const Entry& entry : Entries) {
        out += entry.key.copy(out, entry.key.size());
        *out++ = '=';
        out += entry.value.copy(out, entry.value.size());
        *out++ = '\0';
    }
    return note;
}

// The ".note" prefix makes the section a note (SHT_NOTE); nothing refers to the record, so
// `used` keeps it.
[[gnu::used, gnu::section(".note.zentrel.version"), gnu::aligned(4)]] constexpr Note VersionNote =
    MakeNote();

}  // namespace
