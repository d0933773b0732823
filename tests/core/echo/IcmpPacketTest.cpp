/*
 * Feeds hand-built packets to the functions that decide what a received ICMP message means for an
 * echo request, and to those that build requests and checksums. Small builders nest: Echo or
 * IcmpError makes an ICMP message, Ip wraps it, and With, Flipped, Prefix and their like damage a
 * copy. Functions return the tables of cases, and one parameterized test per table compares each
 * result with the expected one. The socket kind decides the layout throughout: a raw socket's
 * datagram begins with an IP header, while a ping socket's and the helper's begin with the ICMP
 * header.
 */
#include <gtest/gtest.h>

#include <time.h>  // before linux/errqueue.h, which needs struct timespec

#include <linux/errqueue.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <span>
#include <vector>

#include "core/echo/IcmpPacket.h"

// Must stand outside the unnamed namespace: GoogleTest finds it through the argument's type, and
// EchoVerdict is declared outside it. The names are indexed by the enumerator's value, so they
// must follow the enum's order.
void PrintTo(EchoVerdict verdict, std::ostream* os) {
    static constexpr const char* Names[] = {"Unrelated", "Reply", "Error"};
    *os << Names[static_cast<int>(verdict)];
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// The numbers of the request in flight. Cases about something else are made by a step of one, Id +
// 1 or Seq - 1.
constexpr std::uint16_t Id = 0x4d2a;
constexpr std::uint16_t Seq = 7;
// Larger than any buffer; the test takes the smaller of this and the buffer's size, so it stands
// for a datagram received in full.
constexpr std::size_t Whole = std::numeric_limits<std::size_t>::max();

// The octets are copied in the order they have on the wire, so that Ip can place the result in a
// header without swapping.
std::uint32_t Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::uint8_t octets[] = {a, b, c, d};
    std::uint32_t address;
    std::memcpy(&address, octets, sizeof address);
    return address;
}

const std::uint32_t Us = Address(192, 0, 2, 1);
const std::uint32_t Peer = Address(192, 0, 2, 2);
const std::uint32_t Stranger = Address(192, 0, 2, 3);
// Errors come from an address that is neither ours nor the peer's, so they can match only by what
// they quote.
const std::uint32_t Router = Address(198, 51, 100, 1);

// Writes big-endian and keeps the low 16 bits: 0x4d2a becomes 0x4d, 0x2a.
void Put16(Bytes& bytes, std::size_t at, std::size_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

// To be called last, after all other bytes are set. The field is cleared first because the sum
// runs over it as well.
void SetChecksum(Bytes& icmp) {
    Put16(icmp, 2, 0);
    Put16(icmp, 2, InternetChecksum(icmp));
}

// An echo message; the payload counts up from 0.
Bytes Echo(std::uint8_t type, std::uint16_t id, std::uint16_t seq, std::size_t payload = 0,
           std::uint8_t code = 0) {
    Bytes icmp(8 + payload);
    icmp[0] = type;
    icmp[1] = code;
    Put16(icmp, 4, id);
    Put16(icmp, 6, seq);
    for (std::size_t i = 0; i < payload; ++i) {
        // The cast wraps the count at 256.
        icmp[8 + i] = static_cast<std::uint8_t>(i);
    }
    SetChecksum(icmp);
    return icmp;
}

// An IP packet around body; header words beyond 5 are options (NOPs).
Bytes Ip(std::uint32_t source, std::uint32_t destination, const Bytes& body,
         std::uint8_t protocol = 1, std::size_t headerWords = 5) {
    const std::size_t header = headerWords * 4;
    // The fill value 1 is the IP option for no operation. The lines below overwrite all of the
    // first 20 bytes, so with 6 header words it survives only in bytes 20 to 23.
    Bytes packet(header + body.size(), 1);
    // Version 4 in the high nibble, the header's length in 4-byte words in the low one: 0x45
    // without options, 0x46 with one word of them.
    packet[0] = static_cast<std::uint8_t>(0x40 | headerWords);
    packet[1] = 0;
    Put16(packet, 2, packet.size());
    Put16(packet, 4, 0x1111);
    Put16(packet, 6, 0);
    packet[8] = 64;
    packet[9] = protocol;
    // The header checksum stays 0 and wrong, and packets built so still count as replies: the
    // functions under test do not judge it.
    Put16(packet, 10, 0);
    std::memcpy(&packet[12], &source, 4);
    std::memcpy(&packet[16], &destination, 4);
    std::copy(body.begin(), body.end(), packet.begin() + header);
    return packet;
}

// Bytes 4 to 7 stay zero, and the quote starts at byte 8. Its checksum is computed over the quote
// as given, so a damaged quote still travels in an intact error.
Bytes IcmpError(std::uint8_t type, std::uint8_t code, const Bytes& quoted) {
    Bytes icmp(8 + quoted.size());
    icmp[0] = type;
    icmp[1] = code;
    std::copy(quoted.begin(), quoted.end(), icmp.begin() + 8);
    SetChecksum(icmp);
    return icmp;
}

// Like the helpers after it, this takes its argument by value, so one base packet serves many
// cases. Length fields and checksums inside keep their old values, which is what the cut cases
// rely on.
Bytes Prefix(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

Bytes With(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
}

// Changing a single bit always breaks the Internet checksum of the message that holds it.
Bytes Flipped(Bytes bytes, std::size_t at) {
    bytes[at] ^= 0x01;
    return bytes;
}

// The length field still gives the old size, so the new bytes lie outside the packet unless
// WithTotalLength says otherwise.
Bytes Appended(Bytes bytes, std::size_t count) {
    bytes.resize(bytes.size() + count, 0xee);
    return bytes;
}

Bytes WithTotalLength(Bytes packet, std::size_t totalLength) {
    Put16(packet, 2, totalLength);
    return packet;
}

// Reads the address from the header, so that a case's source argument agrees with its packet.
std::uint32_t SourceOf(const Bytes& packet) {
    std::uint32_t source;
    std::memcpy(&source, &packet[12], sizeof source);
    return source;
}

EchoRequest InFlight(EchoSocketKind kind) {
    return {kind, Peer, Id, Seq};
}

// Indexed by the enumerator's value, so the order must be that of EchoSocketKind.
const char* KindName(EchoSocketKind kind) {
    static constexpr const char* Names[] = {"ping", "raw", "helper"};
    return Names[static_cast<int>(kind)];
}

// The ICMP message of an IP packet with a 20-byte header, as the helper passes it on.
Bytes IcmpOf(const Bytes& packet) {
    // The 20 is fixed: a packet with IP options would leave some of them in front of the message.
    return Bytes(packet.begin() + 20, packet.end());
}

// ---- Datagrams of the receive queue

struct DatagramCase {
    const char* note;
    EchoSocketKind kind;
    Bytes buffer;
    // The sender's address as given beside the datagram. For the kinds without an IP header it is
    // the only trace of who answered.
    std::uint32_t source;
    EchoVerdict verdict;
    // Payload bytes after the 8-byte ICMP header; compared only when the verdict is Reply.
    std::size_t dataSize;
    std::size_t received;   // how many bytes of buffer the receive call returned
    std::uint16_t id = Id;  // of the request in flight
    std::uint16_t seq = Seq;
};

void PrintTo(const DatagramCase& c, std::ostream* os) {
    *os << KindName(c.kind) << ": " << c.note;
}

std::vector<DatagramCase> DatagramCases() {
    using enum EchoVerdict;
    constexpr auto Ping = EchoSocketKind::Ping;
    constexpr auto Raw = EchoSocketKind::Raw;
    std::vector<DatagramCase> cases;
    // One message for two kinds: bare for the ping socket, wrapped in an IP header for the raw
    // one, with the same verdict expected from both.
    const auto both = [&](const char* note, const Bytes& icmp, std::uint32_t source,
                          EchoVerdict verdict, std::size_t dataSize = 0) {
        cases.push_back({note, Ping, icmp, source, verdict, dataSize, Whole});
        cases.push_back({note, Raw, Ip(source, Us, icmp), source, verdict, dataSize, Whole});
    };
    const auto ping = [&](const char* note, const Bytes& icmp, EchoVerdict verdict,
                          std::size_t dataSize = 0, std::size_t received = Whole) {
        cases.push_back({note, Ping, icmp, Peer, verdict, dataSize, received});
    };
    // Takes a whole IP packet, for the cases where the header itself, the protocol or the
    // identifier makes the difference.
    const auto raw = [&](const char* note, const Bytes& packet, EchoVerdict verdict,
                         std::size_t dataSize = 0, std::size_t received = Whole) {
        cases.push_back({note, Raw, packet, SourceOf(packet), verdict, dataSize, received});
    };
    // The sizes the cases below count with: this one has 20 + 8 = 28 bytes, and the two with 56
    // bytes of payload have 84.
    const Bytes reply = Ip(Peer, Us, Echo(0, Id, Seq));
    const Bytes longReply = Ip(Peer, Us, Echo(0, Id, Seq, 56));
    const Bytes request = Ip(Us, Peer, Echo(8, Id, Seq, 56));
    // What routers quote: the IP header and the first 8 bytes after it.
    const auto quote = [](const Bytes& packet) { return Prefix(packet, 28); };
    const auto unreachable = [](const Bytes& quoted) {
        return Ip(Router, Us, IcmpError(3, 1, quoted));
    };

    both("our reply", Echo(0, Id, Seq), Peer, Reply);
    both("our reply with the payload echoed", Echo(0, Id, Seq, 56), Peer, Reply, 56);
    both("stale: the reply to the request before", Echo(0, Id, Seq - 1), Peer, Unrelated);
    both("a reply from another host", Echo(0, Id, Seq), Stranger, Unrelated);
    both("an echo request, as our own one seen on loopback", Echo(8, Id, Seq), Peer, Unrelated);
    both("an echo reply with a code other than 0", Echo(0, Id, Seq, 0, 1), Peer, Unrelated);
    // This case and the next are a pair: a raw socket sees the replies to all sockets and must
    // compare the identifier, while a ping socket must not, because the number in its packets is
    // the kernel's.
    raw("another socket's reply: other identifier", Ip(Peer, Us, Echo(0, Id + 1, Seq)), Unrelated);
    ping("other identifier: the kernel put its own into our request", Echo(0, Id + 1, Seq), Reply);

    ping("shorter than an ICMP header", Prefix(Echo(0, Id, Seq), 7), Unrelated);
    raw("cut inside the IP header", reply, Unrelated, 0, 19);
    // The total length is set to match the cut, here and in the next case, so that the missing
    // ICMP bytes are the only thing wrong.
    raw("the IP header alone", WithTotalLength(Prefix(reply, 20), 20), Unrelated);
    raw("an ICMP header of 7 bytes", WithTotalLength(Prefix(reply, 27), 27), Unrelated);
    // 15 words are 60 bytes. Without a bound on the header's length the message would be read past
    // the end of the datagram.
    raw("IHL 15 points past the 28 received bytes", With(reply, 0, 0x4f), Unrelated);
    raw("IHL 4 is shorter than any IP header", With(reply, 0, 0x44), Unrelated);
    // Only the version nibble differs; the length nibble is still 5.
    raw("IP version 6", With(reply, 0, 0x65), Unrelated);
    raw("IP options: the ICMP message starts at byte 24", Ip(Peer, Us, Echo(0, Id, Seq), 1, 6),
        Reply);
    // One byte more than the 28 received is already too many.
    raw("total length beyond the received bytes", WithTotalLength(reply, 29), Unrelated);
    raw("total length shorter than the IP header", WithTotalLength(reply, 19), Unrelated);
    // 38 bytes arrive and the header claims 28. Both the data size and the checksum must stop at
    // 28, since the ten added bytes would spoil the sum.
    raw("bytes past the total length are no payload", WithTotalLength(Appended(reply, 10), 28),
        Reply, 0);
    raw("a UDP datagram", Ip(Peer, Us, Echo(0, Id, Seq), 17), Unrelated);
    // Byte 23 is the low byte of the ICMP checksum, 20 + 3.
    raw("bad checksum", Flipped(reply, 23), Unrelated);
    // Byte 40 lies in the payload, which starts at 28, so the sum has to run over the payload too.
    raw("a payload byte changed on the way", Flipped(longReply, 40), Unrelated);

    // The receive buffer still holds an earlier full reply and this datagram is shorter:
    // the bytes past what the receive call returned must not count.
    raw("28 of 84 bytes received into a buffer holding a whole reply", longReply, Unrelated, 0, 28);
    // The checksum in these 8 bytes was made for all 64 and does not hold for them alone. The
    // verdict is a reply all the same: a ping socket's messages are not judged by checksum here.
    // The data size comes from the received length.
    ping("8 bytes received into a buffer holding a 64-byte reply", Echo(0, Id, Seq, 56), Reply, 0,
         8);

    raw("host unreachable quoting our request", unreachable(quote(request)), Error);
    raw("time exceeded quoting our request", Ip(Router, Us, IcmpError(11, 0, quote(request))),
        Error);
    raw("parameter problem quoting our request", Ip(Router, Us, IcmpError(12, 0, quote(request))),
        Error);
    raw("an error quoting all of our request", unreachable(request), Error);
    // Options make the quoted IP header 24 bytes long, so 32 bytes are needed to reach the end of
    // the quoted ICMP header, and the identifier has to be looked for 4 bytes further on.
    raw("an error quoting our request with IP options",
        unreachable(Prefix(Ip(Us, Peer, Echo(8, Id, Seq, 56), 1, 6), 32)), Error);
    raw("an error quoting the request before",
        unreachable(quote(Ip(Us, Peer, Echo(8, Id, Seq - 1)))), Unrelated);
    raw("an error quoting another socket's request",
        unreachable(quote(Ip(Us, Peer, Echo(8, Id + 1, Seq)))), Unrelated);
    raw("an error quoting a request to another host",
        unreachable(quote(Ip(Us, Stranger, Echo(8, Id, Seq)))), Unrelated);
    raw("an error quoting a UDP datagram", unreachable(quote(Ip(Us, Peer, Echo(8, Id, Seq), 17))),
        Unrelated);
    // 24 bytes end after the quoted checksum. The identifier and the sequence number would be
    // bytes 24 to 27, so there is nothing to match.
    raw("an error quoting 4 bytes of our ICMP header", unreachable(Prefix(request, 24)), Unrelated);
    // The quoted header claims 60 bytes of a 28-byte quote. It is damaged before the error is
    // built, so the outer checksum holds and only the bound on the quote can refuse it.
    raw("an error whose quoted IHL points past the quote",
        unreachable(With(quote(request), 0, 0x4f)), Unrelated);
    // A redirect tells of a better route while the packet is still forwarded, so the reply may yet
    // come.
    raw("a redirect quoting our request", Ip(Router, Us, IcmpError(5, 1, quote(request))),
        Unrelated);
    raw("an error with a bad checksum", Flipped(unreachable(quote(request)), 22), Unrelated);

    // Reuses the raw packets with the IP header removed. Identifier and checksum must be judged as
    // on a raw socket.
    const auto helper = [&](const char* note, const Bytes& packet, EchoVerdict verdict) {
        cases.push_back(
            {note, EchoSocketKind::Helper, IcmpOf(packet), SourceOf(packet), verdict, 0, Whole});
    };
    helper("our reply", reply, Reply);
    helper("another handle's reply: other identifier", Ip(Peer, Us, Echo(0, Id + 1, Seq)),
           Unrelated);
    helper("a reply from another host", Ip(Stranger, Us, Echo(0, Id, Seq)), Unrelated);
    helper("bad checksum", Flipped(reply, 23), Unrelated);
    helper("host unreachable quoting our request", unreachable(quote(request)), Error);
    helper("an error quoting another handle's request",
           unreachable(quote(Ip(Us, Peer, Echo(8, Id + 1, Seq)))), Unrelated);

    // Identifier and sequence 0: every word of the reply is 0, and its checksum is either of
    // ones' complement's two zeros, 0xffff as computed or 0x0000 as Linux sends it.
    const Bytes zeroReply = Echo(0, 0, 0);
    // With type, code, identifier and sequence 0 the words sum to 0, and the complement stored is
    // 0xffff. This copy holds 0x0000 instead.
    const Bytes zeroChecksum = With(With(zeroReply, 2, 0), 3, 0);
    // The two kinds whose checksum is judged.
    for (const auto kind : {EchoSocketKind::Raw, EchoSocketKind::Helper}) {
        const auto datagram = [kind](const Bytes& icmp) {
            return kind == EchoSocketKind::Raw ? Ip(Peer, Us, icmp) : icmp;
        };
        // The last two values replace the default identifier and sequence with 0, since the
        // request in flight must match the reply.
        cases.push_back({"an all-zero reply, checksum 0xffff", kind, datagram(zeroReply), Peer,
                         Reply, 0, Whole, 0, 0});
        cases.push_back({"an all-zero reply, checksum 0x0000", kind, datagram(zeroChecksum), Peer,
                         Reply, 0, Whole, 0, 0});
        // Sequence 1 makes the sum 1 and the right checksum 0xfffe. A zero in its place is simply
        // wrong and must not pass as a field left empty.
        cases.push_back({"checksum 0x0000 over a reply that is not all zero", kind,
                         datagram(With(With(Echo(0, 0, 1), 2, 0), 3, 0)), Peer, Unrelated, 0, Whole,
                         0, 1});
    }
    return cases;
}

class JudgeDatagramTest : public ::testing::TestWithParam<DatagramCase> {};

TEST_P(JudgeDatagramTest, Classifies) {
    const DatagramCase& c = GetParam();
    // Only the received part is handed over, while the buffer may hold older bytes behind it.
    const std::span<const std::uint8_t> datagram(c.buffer.data(),
                                                 std::min(c.received, c.buffer.size()));
    const EchoJudgement judgement = JudgeDatagram({c.kind, Peer, c.id, c.seq}, datagram, c.source);
    EXPECT_EQ(judgement.verdict, c.verdict);
    // For the other verdicts the data size is left open.
    if (c.verdict == EchoVerdict::Reply) {
        EXPECT_EQ(judgement.dataSize, c.dataSize);
    }
}

INSTANTIATE_TEST_SUITE_P(Packets, JudgeDatagramTest, ::testing::ValuesIn(DatagramCases()));

// ---- What the helper passes on: a raw socket's echo traffic and its identifier

struct TrafficCase {
    // No request in flight appears here: EchoTrafficOf only finds out which echo a message is
    // about and leaves it to its caller to compare the numbers.
    const char* note;
    EchoSocketKind kind;
    Bytes datagram;
    bool echo;  // carries an echo reply or an ending error quoting an echo request
    std::uint16_t identifier;
    std::uint16_t sequence;
};

void PrintTo(const TrafficCase& c, std::ostream* os) {
    *os << KindName(c.kind) << ": " << c.note;
}

std::vector<TrafficCase> TrafficCases() {
    constexpr auto Raw = EchoSocketKind::Raw;
    const Bytes request = Ip(Us, Peer, Echo(8, Id, Seq, 56));
    // Cuts the quote to 28 bytes, the IP header and the first 8 bytes after it, so callers pass
    // whole packets.
    const auto unreachable = [](const Bytes& quoted) {
        return Ip(Router, Us, IcmpError(3, 1, Prefix(quoted, 28)));
    };
    return {
        {"an echo reply", Raw, Ip(Peer, Us, Echo(0, Id, Seq)), true, Id, Seq},
        {"an error: the quoted request's numbers", Raw, unreachable(request), true, Id, Seq},
        {"time exceeded", Raw, Ip(Router, Us, IcmpError(11, 0, Prefix(request, 28))), true, Id,
         Seq},
        {"an echo request", Raw, Ip(Peer, Us, Echo(8, Id, Seq)), false, 0, 0},
        {"an echo reply with code 1", Raw, Ip(Peer, Us, Echo(0, Id, Seq, 0, 1)), false, 0, 0},
        {"a redirect", Raw, Ip(Router, Us, IcmpError(5, 1, Prefix(request, 28))), false, 0, 0},
        {"an error quoting a UDP datagram", Raw, unreachable(Ip(Us, Peer, Echo(8, Id, Seq), 17)),
         false, 0, 0},
        {"an error quoting an echo reply", Raw, unreachable(Ip(Us, Peer, Echo(0, Id, Seq))), false,
         0, 0},
        {"an error quoting 4 bytes of the request", Raw,
         Ip(Router, Us, IcmpError(3, 1, Prefix(request, 24))), false, 0, 0},
        {"a UDP datagram", Raw, Ip(Peer, Us, Echo(0, Id, Seq), 17), false, 0, 0},
        {"cut inside the ICMP header", Raw, WithTotalLength(Prefix(request, 27), 27), false, 0, 0},
        {"the helper's message: a reply", EchoSocketKind::Helper, Echo(0, Id, Seq), true, Id, Seq},
        {"the helper's message: an error", EchoSocketKind::Helper, IcmpOf(unreachable(request)),
         true, Id, Seq},
    };
}

class EchoTrafficTest : public ::testing::TestWithParam<TrafficCase> {};

TEST_P(EchoTrafficTest, FindsTheEchoItIsAbout) {
    const TrafficCase& c = GetParam();
    const auto traffic = EchoTrafficOf(c.kind, c.datagram);
    ASSERT_EQ(traffic.has_value(), c.echo);
    if (traffic) {
        EXPECT_EQ(traffic->identifier, c.identifier);
        EXPECT_EQ(traffic->sequence, c.sequence);
        // The result must hold the ICMP message to its last byte, quote included, with nothing of
        // the outer IP header. The raw cases that carry an echo have no options, so 20 is right
        // for them.
        const std::size_t header = c.kind == EchoSocketKind::Raw ? 20 : 0;
        EXPECT_EQ(Bytes(traffic->icmp.begin(), traffic->icmp.end()),
                  Bytes(c.datagram.begin() + header, c.datagram.end()));
    }
}

INSTANTIATE_TEST_SUITE_P(Packets, EchoTrafficTest, ::testing::ValuesIn(TrafficCases()));

// ---- What the helper takes for an answer to a request of its own: 28 bytes, no payload

struct WireCase {
    const char* note;
    // A whole IP packet, since WireAnswerOf reads the IP header as well.
    Bytes packet;
    bool answer;
    bool error;
};

void PrintTo(const WireCase& c, std::ostream* os) {
    *os << c.note;
}

// A request of the helper's own is exactly 28 bytes: a 20-byte header without options and 8 bytes
// of ICMP. Whatever shows another shape is refused: a reply with a payload, a quoted header of 24
// bytes, or a quote cut to 28 bytes whose length field still says 84.
std::vector<WireCase> WireCases() {
    const Bytes request = Ip(Us, Peer, Echo(8, Id, Seq));
    const auto error = [](std::uint8_t type, const Bytes& quoted) {
        return Ip(Router, Us, IcmpError(type, 1, quoted));
    };
    Bytes badChecksum = Ip(Peer, Us, Echo(0, Id, Seq));
    // Flips a bit in the high byte of the ICMP checksum.
    badChecksum[22] ^= 1;
    return {
        {"an echo reply of a header", Ip(Peer, Us, Echo(0, Id, Seq)), true, false},
        {"an echo reply with a payload", Ip(Peer, Us, Echo(0, Id, Seq, 8)), false, false},
        {"an echo reply with code 1", Ip(Peer, Us, Echo(0, Id, Seq, 0, 1)), false, false},
        {"a reply with its checksum wrong", badChecksum, false, false},
        {"host unreachable quoting the request", error(3, request), true, true},
        {"time exceeded quoting the request", error(11, request), true, true},
        {"parameter problem quoting the request", error(12, request), true, true},
        {"a redirect quoting the request", error(5, request), false, false},
        {"an error quoting a request of 84 bytes",
         error(11, Prefix(Ip(Us, Peer, Echo(8, Id, Seq, 56)), 28)), false, false},
        {"an error quoting a request with IP options",
         error(3, Ip(Us, Peer, Echo(8, Id, Seq), 1, 6)), false, false},
        {"an error quoting a UDP datagram", error(3, Ip(Us, Peer, Echo(8, Id, Seq), 17)), false,
         false},
        {"an error quoting an echo reply", error(3, Ip(Us, Peer, Echo(0, Id, Seq))), false, false},
        {"an error quoting 27 bytes", error(3, Prefix(request, 27)), false, false},
    };
}

class WireAnswerTest : public ::testing::TestWithParam<WireCase> {};

TEST_P(WireAnswerTest, IsTakenOnlyForWhatTheHelperSends) {
    const WireCase& c = GetParam();
    const auto answer = WireAnswerOf(c.packet, Peer);
    ASSERT_EQ(answer.has_value(), c.answer);
    if (answer) {
        EXPECT_EQ(answer->error, c.error);
        // The wire number is the identifier in the upper 16 bits and the sequence in the lower:
        // 0x4d2a and 7 give 0x4d2a0007.
        EXPECT_EQ(answer->wire, std::uint32_t{Id} << 16 | Seq);
        EXPECT_EQ(answer->destination, Peer) << "the reply's source, the error's quoted one";
        // Byte 20 is the ICMP type, directly after a header without options.
        EXPECT_EQ(answer->type, c.packet[20]);
    }
}

INSTANTIATE_TEST_SUITE_P(Packets, WireAnswerTest, ::testing::ValuesIn(WireCases()));

// ---- Messages of the error queue

struct QueuedCase {
    const char* note;
    EchoSocketKind kind;
    // Where the kernel says the error arose; only SO_EE_ORIGIN_ICMP can end a wait.
    std::uint8_t origin;
    std::uint8_t type;
    // The address the failed request went to, given beside the quote because the quote has no IP
    // header to read it from.
    std::uint32_t destination;
    // Starts at the ICMP header of the request, for both kinds.
    Bytes quoted;
    EchoVerdict verdict;
};

void PrintTo(const QueuedCase& c, std::ostream* os) {
    *os << KindName(c.kind) << ": " << c.note;
}

std::vector<QueuedCase> QueuedCases() {
    using enum EchoVerdict;
    constexpr std::uint8_t Icmp = SO_EE_ORIGIN_ICMP;
    std::vector<QueuedCase> cases;
    // Unlike the datagrams above, queued errors have one layout for both kinds, so the same bytes
    // serve twice.
    const auto both = [&](const char* note, std::uint8_t origin, std::uint8_t type,
                          std::uint32_t destination, const Bytes& quoted, EchoVerdict verdict) {
        for (const auto kind : {EchoSocketKind::Ping, EchoSocketKind::Raw}) {
            cases.push_back({note, kind, origin, type, destination, quoted, verdict});
        }
    };
    both("host unreachable about our request", Icmp, 3, Peer, Echo(8, Id, Seq), Error);
    both("time exceeded about our request", Icmp, 11, Peer, Echo(8, Id, Seq), Error);
    both("an error quoting our payload too", Icmp, 3, Peer, Echo(8, Id, Seq, 56), Error);
    both("an error about the request before", Icmp, 3, Peer, Echo(8, Id, Seq - 1), Unrelated);
    both("an error about a request to another host", Icmp, 3, Stranger, Echo(8, Id, Seq),
         Unrelated);
    both("a local error, not from the network", SO_EE_ORIGIN_LOCAL, 0, Peer, Echo(8, Id, Seq),
         Unrelated);
    both("a redirect", Icmp, 5, Peer, Echo(8, Id, Seq), Unrelated);
    both("fewer quoted bytes than an ICMP header", Icmp, 3, Peer, Prefix(Echo(8, Id, Seq), 7),
         Unrelated);
    // The identifier again separates the kinds: the raw socket must compare it, and for the ping
    // socket in the next case it proves nothing.
    cases.push_back({"an error about another socket's request", EchoSocketKind::Raw, Icmp, 3, Peer,
                     Echo(8, Id + 1, Seq), Unrelated});
    cases.push_back({"other identifier: the kernel matched the error to us by its own",
                     EchoSocketKind::Ping, Icmp, 3, Peer, Echo(8, Id + 1, Seq), Error});
    return cases;
}

class JudgeQueuedErrorTest : public ::testing::TestWithParam<QueuedCase> {};

TEST_P(JudgeQueuedErrorTest, Classifies) {
    const QueuedCase& c = GetParam();
    const QueuedIcmpError error{c.origin, c.type, c.destination, c.quoted};
    EXPECT_EQ(JudgeQueuedError(InFlight(c.kind), error), c.verdict);
}

INSTANTIATE_TEST_SUITE_P(Packets, JudgeQueuedErrorTest, ::testing::ValuesIn(QueuedCases()));

// ---- Building requests, checksums, destinations

TEST(InternetChecksum, MatchesRfc1071) {
    // Traced for the single byte 0x01: it is taken as the word 0x0100, whose complement is 0xfeff.
    // Taken as the low byte it would give 0xfffe.
    const struct {
        Bytes bytes;
        std::uint16_t checksum;
        const char* note;
    } cases[] = {
        {{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}, 0x220d, "the RFC's example"},
        {{0x01}, 0xfeff, "an odd last byte is the high byte"},
        // 0x1ffff folds to 0x10000, whose carry needs a second fold.
        {{0xff, 0xff, 0xff, 0xff, 0x00, 0x01}, 0xfffe, "a carry out of the first fold"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InternetChecksum(c.bytes), c.checksum) << c.note;
    }
}

// The one check of a message's checksum, for the program and for the helper alike.
TEST(ChecksumHolds, TakesEitherZeroAndNothingElse) {
    // Summed with the checksum in place, an intact message gives 0xffff, as in 0xfffd + 1 + 1. A
    // sum of 0 arises only when every word is 0, and that message is accepted as well.
    const struct {
        Bytes message;
        bool holds;
    } cases[] = {
        {{0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00}, true},  // an all-zero reply, 0xffff
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, true},  // the same, the other zero
        {{0x00, 0x00, 0xff, 0xfe, 0x00, 0x00, 0x00, 0x00}, false},
        {{0x00, 0x00, 0xff, 0xfd, 0x00, 0x01, 0x00, 0x01}, true},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01}, false},  // only all-zero words take 0
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChecksumHolds(c.message), c.holds) << ::testing::PrintToString(c.message);
    }
}

TEST(BuildEchoRequest, LaysOutHeaderAndPayload) {
    const Bytes payload{0xaa, 0xbb, 0xcc};
    // The words 0x0800, 0x1234, 0x0102, 0xaabb and 0xcc00, the last padded with a zero, add up to
    // 0x191f1. Folding the carry gives 0x91f2, and the complement is 0x6e0d.
    EXPECT_EQ(BuildEchoRequest(0x1234, 0x0102, payload),
              (Bytes{0x08, 0x00, 0x6e, 0x0d, 0x12, 0x34, 0x01, 0x02, 0xaa, 0xbb, 0xcc}));
    EXPECT_EQ(BuildEchoRequest(0xffff, 0xffff, {}),
              (Bytes{0x08, 0x00, 0xf7, 0xff, 0xff, 0xff, 0xff, 0xff}));
}

struct DestinationCase {
    // In network byte order, as Address makes it. A test of the first octet that forgot this would
    // look at the last one on a little-endian host.
    std::uint32_t address;
    bool probeable;
    const char* note;
};

void PrintTo(const DestinationCase& c, std::ostream* os) {
    *os << c.note;
}

class DestinationTest : public ::testing::TestWithParam<DestinationCase> {};

TEST_P(DestinationTest, IsProbeableOrNot) {
    EXPECT_EQ(IsProbeableDestination(GetParam().address), GetParam().probeable);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, DestinationTest,
    ::testing::Values(DestinationCase{Address(0, 0, 0, 0), false, "0.0.0.0, answered locally"},
                      DestinationCase{Address(0, 1, 2, 3), false, "in 0.0.0.0/8"},
                      DestinationCase{Address(0, 255, 255, 255), false, "top of 0.0.0.0/8"},
                      DestinationCase{Address(1, 0, 0, 0), true, "just above 0.0.0.0/8"},
                      DestinationCase{Address(127, 0, 0, 1), true, "loopback"},
                      DestinationCase{Address(223, 255, 255, 255), true, "just below multicast"},
                      DestinationCase{Address(224, 0, 0, 1), false, "all hosts multicast"},
                      DestinationCase{Address(239, 255, 255, 255), false, "top of multicast"},
                      DestinationCase{Address(240, 0, 0, 1), true, "just above multicast"},
                      DestinationCase{Address(255, 255, 255, 254), true, "below the broadcast"},
                      DestinationCase{Address(255, 255, 255, 255), false, "limited broadcast"}));

}  // namespace
