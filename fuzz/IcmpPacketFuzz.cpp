// The judging of what an ICMP socket received, over arbitrary bytes: a raw socket's datagram,
// a ping socket's datagram, or a message of either's error queue. Every verdict that ends a
// wait is checked again here, by the rules written out from the start, so that no reply and no
// error is taken unless it is about the request in flight.
//
// Input: a 16-byte header, then the received bytes.
//   0      what was received: 0 raw datagram, 1 ping datagram, 2 raw error queue message,
//          3 ping error queue message (modulo 4)
//   1-4    the request's destination, network byte order
//   5-8    its identifier and sequence number, big-endian as on the wire
//   9-12   the datagram's source, or the address the error queue message names
//   13-14  the error queue message's origin and ICMP type
//   15     unused
// The seeds are packets captured in a network namespace on loopback: the replies to a raw and a
// ping socket, our own request as a raw socket sees it, and "host unreachable" for 127.0.0.2
// routed to a link where nobody answered, as a raw datagram and from both error queues.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "core/echo/IcmpPacket.h"

namespace {

constexpr std::size_t HeaderSize = 16;
constexpr std::uint8_t OriginIcmp = 2;  // SO_EE_ORIGIN_ICMP

std::uint16_t Big16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

std::uint32_t Address(const std::uint8_t* bytes) {
    std::uint32_t address;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

[[noreturn]] void Wrong(const char* what) {
    std::fprintf(stderr, "accepted %s\n", what);
    std::abort();
}

bool SumsToAllOnes(std::span<const std::uint8_t> message) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < message.size(); ++i) {
        sum += i % 2 == 0 ? message[i] * 256u : message[i];
    }
    while (sum >> 16 != 0) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return sum == 0xffff;
}

// The IP header's length when bytes start with a whole IPv4 header carrying ICMP.
std::size_t IcmpIpHeaderLength(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 20 || bytes[0] >> 4 != 4 || bytes[9] != 1) {
        return 0;
    }
    const std::size_t length = (bytes[0] & 0xf) * 4u;
    return length >= 20 && length <= bytes.size() ? length : 0;
}

// An echo request header with our sequence number, and our identifier where the socket does
// not own it.
bool IsOurRequest(const EchoRequest& request, std::span<const std::uint8_t> icmp) {
    return icmp.size() >= 8 && icmp[0] == 8 && icmp[1] == 0 &&
           Big16(&icmp[6]) == request.sequence &&
           (request.kind == EchoSocketKind::Ping || Big16(&icmp[4]) == request.identifier);
}

void CheckDatagram(const EchoRequest& request, std::span<const std::uint8_t> datagram,
                   std::uint32_t source) {
    const EchoJudgement judgement = JudgeDatagram(request, datagram, source);
    if (judgement.verdict == EchoVerdict::Unrelated) {
        return;
    }
    std::span<const std::uint8_t> icmp = datagram;
    if (request.kind == EchoSocketKind::Raw) {
        const std::size_t header = IcmpIpHeaderLength(datagram);
        const std::size_t total = header == 0 ? 0 : Big16(&datagram[2]);
        if (header == 0 || total < header || total > datagram.size()) {
            Wrong("a datagram that is no whole IPv4 ICMP packet");
        }
        icmp = datagram.subspan(header, total - header);
        // Ones' complement has two zeros: over an all-zero message a checksum field of 0x0000
        // is as right as 0xffff.
        const bool allZero = std::all_of(icmp.begin(), icmp.end(), [](auto b) { return b == 0; });
        if (!SumsToAllOnes(icmp) && !allZero) {
            Wrong("an ICMP message with a wrong checksum");
        }
    }
    if (icmp.size() < 8) {
        Wrong("an ICMP message shorter than its header");
    }
    if (judgement.verdict == EchoVerdict::Reply) {
        if (icmp[0] != 0 || icmp[1] != 0) {
            Wrong("as a reply a message that is no echo reply");
        }
        if (source != request.destination) {
            Wrong("a reply from another host");
        }
        if (Big16(&icmp[6]) != request.sequence) {
            Wrong("a reply to another request");
        }
        if (request.kind == EchoSocketKind::Raw && Big16(&icmp[4]) != request.identifier) {
            Wrong("a reply to another socket's request");
        }
        if (judgement.dataSize != icmp.size() - 8) {
            Wrong("a reply with the wrong data size");
        }
        return;
    }
    // An error quotes the IP header of our request and the start of its ICMP message.
    if (icmp[0] != 3 && icmp[0] != 11 && icmp[0] != 12) {
        Wrong("as an error a message that is none of the errors that end a wait");
    }
    const std::span<const std::uint8_t> quoted = icmp.subspan(8);
    const std::size_t quotedHeader = IcmpIpHeaderLength(quoted);
    if (quotedHeader == 0 || Address(&quoted[16]) != request.destination ||
        !IsOurRequest(request, quoted.subspan(quotedHeader))) {
        Wrong("an error about another request");
    }
}

void CheckQueuedError(const EchoRequest& request, const QueuedIcmpError& error) {
    if (JudgeQueuedError(request, error) == EchoVerdict::Unrelated) {
        return;
    }
    if (error.origin != OriginIcmp || (error.type != 3 && error.type != 11 && error.type != 12)) {
        Wrong("a queued error that is none of the ICMP errors that end a wait");
    }
    if (error.destination != request.destination || !IsOurRequest(request, error.quoted)) {
        Wrong("a queued error about another request");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < HeaderSize) {
        return 0;
    }
    const int what = data[0] % 4;
    const EchoRequest request{what % 2 == 0 ? EchoSocketKind::Raw : EchoSocketKind::Ping,
                              Address(&data[1]), Big16(&data[5]), Big16(&data[7])};
    // The received bytes end where the input ends, so that a read past them is caught.
    const std::span<const std::uint8_t> received(data + HeaderSize, size - HeaderSize);
    if (what < 2) {
        CheckDatagram(request, received, Address(&data[9]));
    } else {
        CheckQueuedError(request, {data[13], data[14], Address(&data[9]), received});
    }
    return 0;
}
