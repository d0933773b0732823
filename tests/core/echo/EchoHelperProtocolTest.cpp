/*
 * Pins down the bytes that pass between the echo helper and its parent by encoding a message,
 * comparing it with literal bytes and parsing it back. Size tells the kinds apart: a request has 8
 * bytes, a notice the same 8 and one more, and an echo at least 12, a source address and an ICMP
 * header. Requests that must not be served are expected to end in an exception whose text is
 * compared word for word.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/echo/EchoHelperProtocol.h"
#include "core/echo/IcmpPacket.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the octets as they lie in memory, so the result is in network byte order on a host of
// either endianness.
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
}

TEST(HelperNotice, CarriesItsRequestAndIsToldFromAnEchoBySize) {
    const HelperRequest request{Address(192, 0, 2, 7), 0xbeef, 0x0102};
    for (const HelperNotice notice :
         {HelperNotice::Unsent, HelperNotice::Waiting, HelperNotice::Sent, HelperNotice::Expired}) {
        const HelperMessage encoded = EncodeHelperNotice(request, notice);
        // View() spans just the bytes in use, here the request's 8 and the notice's value.
        const Bytes message(encoded.View().begin(), encoded.View().end());
        EXPECT_EQ(message,
                  (Bytes{192, 0, 2, 7, 0xbe, 0xef, 0x01, 0x02, static_cast<std::uint8_t>(notice)}));
        const auto parsed = ParseHelperNotice(message);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->notice, notice);
        EXPECT_EQ(parsed->request.destination, request.destination);
        EXPECT_EQ(parsed->request.identifier, request.identifier);
        EXPECT_EQ(parsed->request.sequence, request.sequence);
        EXPECT_FALSE(ParseHelperEcho(message));
    }
    EXPECT_FALSE(ParseHelperNotice(Bytes{192, 0, 2, 7, 0xbe, 0xef, 0x01, 0x02, 4}))
        << "no such notice";
    EXPECT_FALSE(ParseHelperNotice(Bytes{192, 0, 2, 7, 0xbe, 0xef, 0x01, 0x02})) << "a request";
}

struct RefusedCase {
    const char* note;
    Bytes message;
    const char* log;
};

// GoogleTest finds this by the argument's type and names a failed case by its note instead of
// dumping the struct.
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.note;
}

class RefusedRequest : public ::testing::TestWithParam<RefusedCase> {};

// Only ERequestRefused is caught. Any other exception leaves the body, and GoogleTest reports it
// as a failure.
TEST_P(RefusedRequest, IsRefusedWithItsReason) {
    try {
        ParseHelperRequest(GetParam().message);
        FAIL() << "accepted";
    } catch (const ERequestRefused& refused) {
        EXPECT_STREQ(refused.what(), GetParam().log);
    }
}

// The address rows are well formed in size and numbers, so the address alone can be what refuses
// them.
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

// What the parent is told of an answer: its own request's numbers, the reply's source, the
// error's type, code and quoted destination, and nothing of what came besides, checksum right.
TEST(HelperEcho, IsRebuiltFromWhatTheProgramNeedsAlone) {
    const HelperRequest request{Address(192, 0, 2, 7), 0xbeef, 0x0102};
    // The expected checksum covers the 8 ICMP bytes and not the source before them: 0xbeef +
    // 0x0102 = 0xbff1, whose complement is 0x400e.
    const HelperMessage reply = EncodeHelperAnswer(request, false, 0, 0);
    EXPECT_EQ(Bytes(reply.View().begin(), reply.View().end()),
              (Bytes{192, 0, 2, 7, 0, 0, 0x40, 0x0e, 0xbe, 0xef, 0x01, 0x02}));
    const HelperMessage error = EncodeHelperAnswer(request, true, 11, 1);
    const auto echo = ParseHelperEcho(error.View());
    ASSERT_TRUE(echo);
    // An error carries no source: the address that matters is the quoted destination, read below.
    EXPECT_EQ(echo->source, 0u);
    // ICMP error header, quoted IP header, quoted ICMP header: 36 bytes.
    EXPECT_EQ(echo->icmp.size(), 8u + 20 + 8);
    // Summed with its own checksum in place, an intact message gives 0.
    EXPECT_EQ(InternetChecksum(echo->icmp), 0);
    const auto traffic = EchoTrafficOf(EchoSocketKind::Helper, echo->icmp);
    ASSERT_TRUE(traffic);
    EXPECT_EQ(echo->icmp[0], 11);
    EXPECT_EQ(echo->icmp[1], 1);
    EXPECT_EQ(traffic->quotedDestination, request.destination);
    EXPECT_EQ(traffic->identifier, request.identifier);
    EXPECT_EQ(traffic->sequence, request.sequence);
    EXPECT_FALSE(ParseHelperNotice(error.View()));
    EXPECT_FALSE(ParseHelperEcho(std::span(reply.bytes.data(), reply.size - 1)))
        << "shorter than source and ICMP header";
}

}  // namespace
