/*
 * Checks that the built program carries its version record as an ELF note. One test parses the
 * file itself: ProgramFile loads it whole, finds the note section through the section headers and
 * splits it into notes, and Entries cuts the description into strings to compare with the expected
 * record. The other runs readelf in a shell and searches its text for the same entries. A read
 * outside the file adds a test failure and yields a zeroed or empty value, so parsing goes on to
 * its end.
 */
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* ProgramPath = ZENTREL_PROGRAM;
constexpr std::string_view NoteSection = ".note.zentrel.version";

// The order counts for the note test, which compares element by element; the readelf test finds an
// entry wherever it stands.
const std::vector<std::string> RecordEntries = {
    "Fixed.FileVersion=1.0.1.7",
    "Fixed.ProductVersion=1.0.1.7",
    "Fixed.FileFlagsMask=0x3F",
    "Fixed.FileFlags=0x0",
    "Fixed.FileOS=Linux",
    "Fixed.FileType=Application",
    "StringFileInfo.040904E4.FileDescription=Pings IP Addresses",
    "StringFileInfo.040904E4.FileVersion=1.0.1.7",
    "StringFileInfo.040904E4.InternalName=",
    "StringFileInfo.040904E4.LegalTrademarks=",
    "StringFileInfo.040904E4.OriginalFilename=",
    "StringFileInfo.040904E4.ProductName=Zentrel",
    "StringFileInfo.040904E4.ProductVersion=1.0.0.0",
    "StringFileInfo.040904E4.Comments=Better not use hostnames!!!",
    "VarFileInfo.Translation=0x0409 1252",
};

// The owner is kept without its closing NUL, the description with all its NULs, which Entries
// needs as separators.
struct Note {
    std::string owner;
    std::uint32_t type;
    std::string description;
};

// The program file, read as an ELF file of the machine's own class.
class ProgramFile {
public:
    // A file that cannot be opened leaves no bytes, and IsElf64 then answers false.
    explicit ProgramFile(const char* path) {
        std::ifstream file(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(file), {});
    }

    template <class T>
    T At(std::size_t offset) const {
        T value{};
        // Subtracting from the size, once offset is known to be within it, avoids the overflow
        // that offset + sizeof(T) could have.
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) {
            ADD_FAILURE() << "read past the end of the file at " << offset;
            return value;
        }
        // Copied because offset need not be aligned for T.
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return value;
    }

    // The view points into bytes_ and must not outlive this object.
    std::string_view Bytes(std::size_t offset, std::size_t size) const {
        if (offset > bytes_.size() || bytes_.size() - offset < size) {
            ADD_FAILURE() << "read past the end of the file at " << offset;
            return {};
        }
        return {bytes_.data() + offset, size};
    }

    bool IsElf64() const {
        // The size comes first, since the other two conditions read the header's bytes.
        return bytes_.size() >= sizeof(Elf64_Ehdr) &&
               std::memcmp(bytes_.data(), ELFMAG, SELFMAG) == 0 && bytes_[EI_CLASS] == ELFCLASS64;
    }

    // The section of this name, or an empty header when there is none.
    Elf64_Shdr Section(std::string_view name) const {
        const auto header = At<Elf64_Ehdr>(0);
        // A section's sh_name is an offset into this section's text, not into the file.
        const Elf64_Shdr names = SectionHeader(header, header.e_shstrndx);
        for (std::size_t i = 0; i < header.e_shnum; ++i) {
            const Elf64_Shdr section = SectionHeader(header, i);
            if (Text(names.sh_offset + section.sh_name) == name) {
                return section;
            }
        }
        // Its sh_type is 0, SHT_NULL, so a caller's check for SHT_NOTE fails.
        return {};
    }

    std::vector<Note> Notes(const Elf64_Shdr& section) const {
        std::vector<Note> notes;
        std::size_t at = section.sh_offset;
        const std::size_t end = section.sh_offset + section.sh_size;
        // Owner and description are each padded to 4 bytes: a size of 5 takes up 8, a size of 8
        // stays 8.
        const auto padded = [](std::size_t size) { return (size + 3) & ~std::size_t{3}; };
        while (at + sizeof(Elf64_Nhdr) <= end) {
            const auto header = At<Elf64_Nhdr>(at);
            at += sizeof(Elf64_Nhdr);
            std::string_view owner = Bytes(at, header.n_namesz);
            at += padded(header.n_namesz);
            const std::string_view description = Bytes(at, header.n_descsz);
            at += padded(header.n_descsz);
            // n_namesz counts the NUL: "Zentrel" is stored as 8 bytes.
            if (!owner.empty() && owner.back() == '\0') {
                owner.remove_suffix(1);
            }
            notes.push_back({std::string(owner), header.n_type, std::string(description)});
        }
        // Differs when bytes too few for a header are left over, or when a note's sizes run past
        // the section.
        EXPECT_EQ(at, end) << "notes do not fill their section";
        return notes;
    }

private:
    // The NUL-terminated text at offset.
    std::string_view Text(std::size_t offset) const {
        // An offset past the end asks for 0 bytes instead of a wrapped, huge count, and Bytes
        // reports it.
        const std::string_view rest =
            Bytes(offset, bytes_.size() - std::min(offset, bytes_.size()));
        const std::size_t end = rest.find('\0');
        if (end == std::string_view::npos) {
            ADD_FAILURE() << "unterminated text at " << offset;
            return {};
        }
        return rest.substr(0, end);
    }

    Elf64_Shdr SectionHeader(const Elf64_Ehdr& header, std::size_t index) const {
        return At<Elf64_Shdr>(header.e_shoff + index * header.e_shentsize);
    }

    std::vector<char> bytes_;
};

// Each NUL ends an entry, so "a\0b\0" gives "a" and "b" with no empty third; text after the last
// NUL is an entry too.
std::vector<std::string> Entries(std::string_view description) {
    std::vector<std::string> entries;
    while (!description.empty()) {
        const std::size_t end = description.find('\0');
        entries.emplace_back(description.substr(0, end));
        description.remove_prefix(end == std::string_view::npos ? description.size() : end + 1);
    }
    return entries;
}

// Collects standard output only, hence the 2>&1 in the callers' commands; the exit status is not
// looked at.
std::string Output(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
        output.append(buffer, n);
    }
    return output;
}

TEST(VersionRecord, ProgramFileCarriesItAsANote) {
    const ProgramFile program(ProgramPath);
    // Stops the test here, as Section reads the bytes as 64-bit ELF structures.
    ASSERT_TRUE(program.IsElf64()) << ProgramPath;
    const Elf64_Shdr section = program.Section(NoteSection);
    ASSERT_EQ(section.sh_type, static_cast<Elf64_Word>(SHT_NOTE))
        << "no note section " << NoteSection;
    const std::vector<Note> notes = program.Notes(section);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].owner, "Zentrel");
    EXPECT_EQ(notes[0].type, static_cast<std::uint32_t>(NT_VERSION));
    EXPECT_THAT(Entries(notes[0].description), testing::ElementsAreArray(RecordEntries));
}

TEST(VersionRecord, ReadelfShowsIt) {
    const std::string strings =
        Output("readelf -p " + std::string(NoteSection) + " '" + ProgramPath + "' 2>&1");
    for (const std::string& entry : RecordEntries) {
        // The newline pins the end of the value: "InternalName=" matches only when nothing follows
        // the equals sign.
        EXPECT_THAT(strings, testing::HasSubstr(entry + "\n"));
    }
    EXPECT_THAT(Output(std::string("readelf -n '") + ProgramPath + "' 2>&1"),
                testing::ContainsRegex("Zentrel +0x[0-9a-f]+\\s+NT_VERSION \\(version\\)"));
}

}  // namespace
