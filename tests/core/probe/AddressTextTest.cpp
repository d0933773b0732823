/*
 * Tests AddressTextToIP against a table in which each row gives either the four octets expected or
 * the part that the EConvertError must quote. Converts and Fails build the rows, and each row
 * becomes a test of its own. Together the rows fix the rules: the first three full stops separate
 * the parts, blanks and control bytes around a part are trimmed, the first part to fail from the
 * left is the one reported, and an octet is the low 8 bits of its part's value.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/Exceptions.h"
#include "core/probe/AddressText.h"
#include "support/Printable.h"

namespace {

using namespace std::string_view_literals;
using Octets = std::array<int, 4>;

// The views point into string literals, which outlive every test; a row built from a temporary
// string would dangle.
struct AddressCase {
    std::string_view text;
    std::optional<Octets> octets;  // empty: the conversion fails, quoting `quoted`
    // Holds the failing part after trimming, without the quote marks. It is empty in rows that
    // convert but also in rows whose failing part is empty, so octets, not this field, tells the
    // two kinds apart.
    std::string_view quoted;
    const char* note;
};

// Octets are given in the order of the text, each from 0 to 255 after the cut to 8 bits: 1000 is 3
// * 256 + 232, so it is expected as 232, and -2 as 254.
constexpr AddressCase Converts(std::string_view text, Octets octets, const char* note) {
    return {text, octets, {}, note};
}

// The quoted part is empty when a full stop is missing: "10.0.1" has none after its third part, so
// '' is expected rather than '1'. Texts with a NUL inside need the sv suffix, since a view made
// from a plain literal ends at the first NUL.
constexpr AddressCase Fails(std::string_view text, std::string_view quoted, const char* note) {
    return {text, std::nullopt, quoted, note};
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AddressCase. Without it, a failing row would be shown as raw bytes.
void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << '"' << Printable(c.text) << "\" (" << c.note << ')';
}

// clang-format off
constexpr AddressCase kCases[] = {
    Converts("192.168.1.10", {192, 168, 1, 10}, "plain address"),
    Converts(" 10 . 0 . 0 . 1 ", {10, 0, 0, 1}, "blanks around every part are trimmed"),
    Converts("1.2.3.4\t", {1, 2, 3, 4}, "trailing tab"),
    Converts("010.001.000.009", {10, 1, 0, 9}, "leading zeros stay decimal"),
    Converts("10.0.0.256", {10, 0, 0, 0}, "low 8 bits of 256"),
    Converts("10.0.0.300", {10, 0, 0, 44}, "low 8 bits of 300"),
    Converts("1000.2.3.4", {232, 2, 3, 4}, "low 8 bits of 1000"),
    Converts("10.0.0.-1", {10, 0, 0, 255}, "negative: two's complement"),
    Converts("-1.-2.-3.-4", {255, 254, 253, 252}, "negative in every part"),
    Converts("+10.+0.+0.+1", {10, 0, 0, 1}, "plus sign"),
    Converts("-0.0.0.0", {0, 0, 0, 0}, "minus zero"),
    Converts("$C0.$A8.0x01.x0A", {192, 168, 1, 10}, "hex prefixes $, 0x, x"),
    Converts("0XFF.X10.$ff.0x0", {255, 16, 255, 0}, "hex prefixes 0X, X; lower-case digits"),
    Converts("0x1FF.0.0.1", {255, 0, 0, 1}, "hex beyond 255"),
    Converts("$FFFFFFFF.0.0.1", {255, 0, 0, 1}, "eight hex digits, negative"),
    Converts("2147483647.0.0.1", {255, 0, 0, 1}, "greatest decimal"),
    Converts("-2147483648.0.0.1", {0, 0, 0, 1}, "least decimal"),
    Fails("2147483648.0.0.1", "2147483648", "decimal above the range"),
    Fails("-2147483649.0.0.1", "-2147483649", "decimal below the range"),
    Fails("$100000000.0.0.1", "$100000000", "nine significant hex digits"),
    Fails("-$10.0.0.1", "-$10", "sign before $"),
    Fails("-0x10.0.0.1", "-0x10", "sign before 0x"),
    Fails("$.0.0.1", "$", "$ without a digit"),
    Fails("0x.0.0.1", "0x", "0x without a digit"),
    Fails("+.1.2.3", "+", "sign alone"),
    Fails("- 1.2.3.4", "- 1", "sign then blank"),
    Fails("1 0.0.0.1", "1 0", "blank inside a part"),
    Fails("1e2.0.0.1", "1e2", "exponent"),
    Fails("10.0.0.1 x", "1 x", "trailing garbage in part 4"),
    Fails("1.2.3.4.5", "4.5", "a fourth full stop stays in part 4"),
    Fails("1.2.3.4.", "4.", "a full stop at the end stays in part 4"),
    Fails("10.0.1", "", "two full stops: part 3 empty"),
    Fails("10", "", "no full stop"),
    Fails("", "", "empty text"),
    Fails("1..2.3", "", "part 2 empty"),
    Fails(".1.2.3", "", "part 1 empty"),
    Fails("localhost", "", "host name without a full stop"),
    Fails("alpha.beta.gamma.delta", "alpha", "dotted host name: the first part fails first"),

    Fails("abc.1", "abc", "a part fails before the next full stop is missed"),
    Fails("1.x", "", "a missing full stop fails before the part after it is read"),
    Fails("1.2.3.ff", "ff", "hex digits need a prefix"),
    Fails("+-1.0.0.0", "+-1", "two signs"),
    Fails("0x-1.0.0.0", "0x-1", "sign after the prefix"),
    Fails("1.2.3.$-1", "$-1", "sign after $, in part 4"),
    Fails("0x 1.0.0.0", "0x 1", "blank after the prefix"),
    Fails("1.2.3.0x", "0x", "prefix without a digit in part 4"),
    Fails("1.2.3. ", "", "part 4 of blanks only"),
    Converts("$80000000.0.0.1", {0, 0, 0, 1}, "eight digits from 8 up: octet of the last two"),
    Converts("$0000000012345678.0.0.1", {0x78, 0, 0, 1}, "leading zero digits beyond eight"),
    Converts("0000000000002147483647.0.0.1", {255, 0, 0, 1}, "leading zeros beyond the range"),
    Fails("4294967295.0.0.0", "4294967295", "fits 32 bits unsigned, not signed"),
    Fails("99999999999999999999.0.0.0", "99999999999999999999", "far above the range"),
    Fails("18446744073709551616.0.0.1", "18446744073709551616", "2^64, which wraps to 0"),
    Fails("-18446744073709551617.0.0.1", "-18446744073709551617", "2^64 + 1 negative, wraps to -1"),
    Fails("$10000000000000001.0.0.1", "$10000000000000001", "hex 2^64 + 1, wraps to 1"),
    Converts("\x01\x1f" "1.2.3.4\x20", {1, 2, 3, 4}, "control bytes at both ends are trimmed"),
    Fails("1.2.3.4\x7f", "4\x7f", "DEL is not trimmed"),
    Fails("1.2.3.4\xa0", "4\xa0", "a byte above 127 is not trimmed"),
    Fails("\x81.1.2.3", "\x81", "every full stop separates, even after a lead byte"),
    Converts("1.2\0.3.4"sv, {1, 2, 3, 4}, "NUL at the end of a part is trimmed"),
    Fails("1.2\0 3.3.4"sv, "2\0 3"sv, "NUL inside a part is quoted as it is"),
};
// clang-format on

class AddressTextTest : public testing::TestWithParam<AddressCase> {};

// Each text is converted bare and with the CR LF of a row's probe text: the outcome is the same.
TEST_P(AddressTextTest, ConvertsOrQuotesTheFirstFailingPart) {
    const AddressCase& c = GetParam();
    // The copies take the view's full length, so a NUL inside the text survives. The added CR LF
    // lands at the end of the last part and has to be trimmed away there.
    for (const std::string& text : {std::string(c.text), std::string(c.text) + "\r\n"}) {
        SCOPED_TRACE(Printable(text));
        if (c.octets) {
            const std::uint32_t address = AddressTextToIP(text);
            std::array<unsigned char, 4> inMemory;
            std::memcpy(inMemory.data(), &address, sizeof address);
            for (std::size_t k = 0; k < 4; ++k) {
                EXPECT_EQ(inMemory[k], (*c.octets)[k]) << "octet " << k + 1;
            }
        } else {
            try {
                AddressTextToIP(text);
                // Reached only when nothing was thrown. The failure is not fatal, so the text with
                // CR LF is still tried after the bare one.
                ADD_FAILURE() << "converted";
            } catch (const EConvertError& e) {
                // The whole message is compared, so a wrong part or a wrong wording fails alike;
                // an empty part gives "'' is not a valid integer value".
                const std::string expected =
                    "'" + std::string(c.quoted) + "' is not a valid integer value";
                EXPECT_EQ(e.Message(), expected);
            }
        }
    }
}

// Tests are numbered by their row's place in the table, so a row inserted in the middle shifts the
// numbers of those after it.
INSTANTIATE_TEST_SUITE_P(Texts, AddressTextTest, testing::ValuesIn(kCases));

}  // namespace
