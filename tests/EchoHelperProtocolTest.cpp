#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/EchoHelperProtocol.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::uint8_t octets[] = {a, b, c, d};
    std::uint32_t address;
    std::memcpy(&address, octets, sizeof address);
    return address;
}

TEST(HelperRequest, TravelsWithTheNumbersBigEndian) {
    const HelperRequest request{Address(127, 0, 0, 2), 0x1234, 0xfe01};
    const auto message = EncodeHelperRequest(request);
    EXPECT_EQ(Bytes(message.begin(), message.end()), (Bytes{127, 0, 0, 2, 0x12, 0x34, 0xfe, 0x01}));
    const HelperRequest parsed = ParseHelperRequest(message);
    EXPECT_EQ(parsed.destination, request.destination);
    EXPECT_EQ(parsed.identifier, request.identifier);
    EXPECT_EQ(parsed.sequence, request.sequence);
    // Sent back unsent, it is told from an echo message by its size.
    const auto unsent = ParseUnsent(message);
    ASSERT_TRUE(unsent);
    EXPECT_EQ(unsent->sequence, request.sequence);
    EXPECT_FALSE(ParseHelperEcho(message));
}

struct RefusedCase {
    const char* note;
    Bytes message;
    const char* log;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in RefusedCase's namespace.
// Failures then show the note instead of raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.note;
}

class RefusedRequest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedRequest, IsRefusedWithItsReason) {
    try {
        ParseHelperRequest(GetParam().message);
        // Reached only if nothing was thrown. An exception of another type passes the catch below
        // and fails the test as well.
        FAIL() << "accepted";
    } catch (const ERequestRefused& refused) {
        EXPECT_STREQ(refused.what(), GetParam().log);
    }
}

// The first two rows miss the 8 bytes by one on either side; the others have the right size and
// are refused for their destination, which the reason names.
INSTANTIATE_TEST_SUITE_P(
    Requests, RefusedRequest,
    ::testing::ValuesIn(std::vector<RefusedCase>{
        {"one byte short", {127, 0, 0, 1, 0, 1, 0}, "request of 7 bytes"},
        {"one byte over", {127, 0, 0, 1, 0, 1, 0, 1, 0}, "request of 9 bytes"},
        {"limited broadcast", {255, 255, 255, 255, 0, 1, 0, 1}, "request to 255.255.255.255"},
        {"multicast, lowest", {224, 0, 0, 1, 0, 1, 0, 1}, "request to 224.0.0.1"},
        {"multicast, highest", {239, 255, 255, 255, 0, 1, 0, 1}, "request to 239.255.255.255"},
        {"this network", {0, 0, 0, 0, 0, 1, 0, 1}, "request to 0.0.0.0"},
    }));

TEST(HelperEcho, CarriesSourceAndMessage) {
    const Bytes icmp{0, 0, 0xff, 0xff, 0x12, 0x34, 0, 1};
    const Bytes message = EncodeHelperEcho(Address(127, 0, 0, 9), icmp);
    const auto echo = ParseHelperEcho(message);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->source, Address(127, 0, 0, 9));
    EXPECT_EQ(Bytes(echo->icmp.begin(), echo->icmp.end()), icmp);
    EXPECT_FALSE(ParseUnsent(message));
    EXPECT_FALSE(ParseHelperEcho(Bytes(message.begin(), message.end() - 1)))
        << "shorter than source and ICMP header";
}

}  // namespace
