/*
 * Checks address texts through DisagreementWithReference, where an empty answer means agreement,
 * first with stored files from the fuzz folders and then with 40,000 generated texts. Both
 * generating loops draw from one generator through pick, so an added part, byte or draw changes
 * every text that follows it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/AddressTextReference.h"

namespace {

// Binary mode keeps CR, LF and NUL as they are stored. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(AddressTextReference, AgreesOnTheFuzzSeedsAndKeptRegressions) {
    const std::filesystem::path fuzz(ZENTREL_FUZZ_DIR);
    const auto seeds = fuzz / "corpus" / "address_text_fuzz";
    ASSERT_TRUE(std::filesystem::is_directory(seeds)) << seeds;
    for (const auto& dir : {seeds, fuzz / "regressions" / "address_text_fuzz"}) {
        // Only the regressions folder can be skipped here: the assertion above has already ended
        // the test if the seeds are missing.
        if (!std::filesystem::is_directory(dir)) {
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            EXPECT_EQ(DisagreementWithReference(ReadBytes(entry.path())), "") << entry.path();
        }
    }
}

// In the list of parts, "\x01" and "5" have no comma between them and form one part; in a single
// literal, the 5 would be read as another digit of the hex escape.
TEST(AddressTextReference, AgreesOnTextsBuiltFromWhatTheRulesTurnOn) {
    // Parts near every limit and form of the number syntax, joined by "." in any count.
    const std::vector<std::string> parts{"",
                                         "0",
                                         "1",
                                         "00012",
                                         "127",
                                         "255",
                                         "256",
                                         "1000",
                                         "-1",
                                         "-256",
                                         "+7",
                                         "-0",
                                         "2147483647",
                                         "2147483648",
                                         "-2147483648",
                                         "-2147483649",
                                         "99999999999",
                                         "$7f",
                                         "$",
                                         "0x",
                                         "0X1fF",
                                         "x0A",
                                         "X10",
                                         "$FFFFFFFF",
                                         "$100000000",
                                         "0x000000001",
                                         "$80000000",
                                         "-$10",
                                         "-0x10",
                                         "+",
                                         "-",
                                         "- 1",
                                         "1 0",
                                         " 7 ",
                                         "\t8\r",
                                         "1e2",
                                         "ab",
                                         "\x80",
                                         "\xC3\xA9",
                                         "0x-1",
                                         "$+1",
                                         "\x01"
                                         "5",
                                         "5\x7f",
                                         "x0x1",
                                         "0.5"};
    // The fixed seed makes a failing text come up again on the next run with the same standard
    // library.
    std::mt19937 random(20240229);
    // Gives an index from 0 to n - 1; n must be at least 1, since 0 - 1 would wrap to the greatest
    // size_t.
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    for (int i = 0; i < 20000; ++i) {
        std::string text = pick(4) == 0 ? " " : "";
        // One to six parts, so that texts with too few and too many full stops come up beside
        // those with four parts.
        const std::size_t count = 1 + pick(6);
        for (std::size_t k = 0; k < count; ++k) {
            // Parts "1", "" and "0x" give "1..0x": the first part gets no full stop before it.
            text += (k > 0 ? "." : "") + parts[pick(parts.size())];
        }
        ASSERT_EQ(DisagreementWithReference(text), "");
    }

    // Short texts of the bytes that matter, in any order.
    std::string bytes = "..0123456789afAFxX$+- \t\r\n\x7f\x80\xff";
    // Appended on its own, because a string built from a literal ends at the first NUL.
    bytes += '\0';
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        // The length is drawn once, from 0 to 20, so the empty text is tried too.
        for (std::size_t length = pick(21); length > 0; --length) {
            text += bytes[pick(bytes.size())];
        }
        ASSERT_EQ(DisagreementWithReference(text), "");
    }
}
