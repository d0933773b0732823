#include "core/echo/IcmpPacket.h"

#include <time.h>  // before linux/errqueue.h, which needs struct timespec

#include <linux/errqueue.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "core/echo/EchoConstants.h"

namespace {

constexpr std::size_t MinIpHeaderSize = 20;
constexpr std::uint8_t IpProtocolIcmp = 1;

// What the kernel has already done for each kind of socket, and so what is left to check.
struct KindRules {
    bool ipHeader;    // datagrams carry the IP header
    bool checksum;    // the ICMP checksum is ours to verify
    bool identifier;  // the identifier tells our packets from other sockets'
};

constexpr KindRules RulesOf(EchoSocketKind kind) {
    switch (kind) {
        case EchoSocketKind::Raw:
            return {true, true, true};
        case EchoSocketKind::Helper:
            // The helper takes off the IP header and passes only answers to our outstanding
            // requests; they are checked again here as our own raw socket's would be.
            return {false, true, true};
        case EchoSocketKind::Ping:
            break;
    }
    // A ping socket gets only packets that passed icmp_rcv's checksum test, demultiplexed by
    // the identifier the kernel wrote into our request in place of ours.
    return {false, false, false};
}

std::uint16_t Read16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void Write16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

std::uint32_t Read32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(Read16(bytes, at)) << 16 | Read16(bytes, at + 2);
}

std::uint32_t ReadAddress(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint32_t address;
    std::memcpy(&address, bytes.data() + at, sizeof address);
    return address;
}

bool IsEndingError(std::uint8_t type) {
    return std::find(EndingErrorTypes.begin(), EndingErrorTypes.end(), type) !=
           EndingErrorTypes.end();
}

struct IpHeader {
    std::size_t length;
    std::uint16_t totalLength;
    std::uint8_t protocol;
    std::uint32_t destination;
};

// The header at the start of bytes, when bytes hold all of it.
std::optional<IpHeader> ReadIpHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < MinIpHeaderSize || bytes[0] >> 4 != 4) {
        return std::nullopt;
    }
    const std::size_t length = (bytes[0] & 0x0f) * 4u;
    if (length < MinIpHeaderSize || length > bytes.size()) {
        return std::nullopt;
    }
    return IpHeader{length, Read16(bytes, 2), bytes[9], ReadAddress(bytes, 16)};
}

// The ICMP message of a received IP packet.
std::optional<std::span<const std::uint8_t>> IcmpOfPacket(std::span<const std::uint8_t> packet) {
    const auto ip = ReadIpHeader(packet);
    if (!ip || ip->protocol != IpProtocolIcmp || ip->totalLength < ip->length ||
        ip->totalLength > packet.size()) {
        return std::nullopt;
    }
    return packet.subspan(ip->length, ip->totalLength - ip->length);
}

bool IsEchoRequest(std::span<const std::uint8_t> icmp) {
    return icmp.size() >= IcmpHeaderSize && icmp[0] == EchoRequestType && icmp[1] == 0;
}

bool QuotesRequest(const EchoRequest& request, std::span<const std::uint8_t> quotedIcmp) {
    return IsEchoRequest(quotedIcmp) &&
           (!RulesOf(request.kind).identifier || Read16(quotedIcmp, 4) == request.identifier) &&
           Read16(quotedIcmp, 6) == request.sequence;
}

// An ICMP error carries the IP header of the packet in error and at least 8 bytes after it;
// the quoted total length is the original packet's, not what was quoted.
bool ErrorAboutRequest(const EchoRequest& request, std::span<const std::uint8_t> quoted) {
    const auto ip = ReadIpHeader(quoted);
    return ip && ip->protocol == IpProtocolIcmp && ip->destination == request.destination &&
           QuotesRequest(request, quoted.subspan(ip->length));
}

}  // namespace

bool ChecksumHolds(std::span<const std::uint8_t> icmp) {
    const std::uint16_t checksum = InternetChecksum(icmp);
    return checksum == 0 || checksum == 0xffff;
}

std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        sum += Read16(bytes, i);
    }
    if (bytes.size() % 2 != 0) {
        sum += static_cast<std::uint32_t>(bytes.back()) << 8;
    }
    while (sum > 0xffff) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

std::vector<std::uint8_t> BuildEchoRequest(std::uint16_t identifier, std::uint16_t sequence,
                                           std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> message(IcmpHeaderSize + payload.size());
    message[0] = EchoRequestType;
    Write16(message, 4, identifier);
    Write16(message, 6, sequence);
    std::copy(payload.begin(), payload.end(), message.begin() + IcmpHeaderSize);
    Write16(message, 2, InternetChecksum(message));
    return message;
}

bool IsProbeableDestination(std::uint32_t destination) {
    std::array<std::uint8_t, 4> octets;
    std::memcpy(octets.data(), &destination, octets.size());
    return octets[0] != 0 && (octets[0] & 0xf0) != 224 && destination != 0xffffffffu;
}

EchoJudgement JudgeDatagram(const EchoRequest& request, std::span<const std::uint8_t> datagram,
                            std::uint32_t source) {
    constexpr EchoJudgement Unrelated{EchoVerdict::Unrelated, 0};
    const KindRules rules = RulesOf(request.kind);
    std::span<const std::uint8_t> icmp = datagram;
    if (rules.ipHeader) {
        const auto message = IcmpOfPacket(datagram);
        if (!message) {
            return Unrelated;
        }
        icmp = *message;
    }
    if (icmp.size() < IcmpHeaderSize || (rules.checksum && !ChecksumHolds(icmp))) {
        return Unrelated;
    }
    const std::uint8_t type = icmp[0];
    const std::uint8_t code = icmp[1];
    if (type == EchoReplyType) {
        const bool ours = code == 0 && source == request.destination &&
                          (!rules.identifier || Read16(icmp, 4) == request.identifier) &&
                          Read16(icmp, 6) == request.sequence;
        return ours ? EchoJudgement{EchoVerdict::Reply, icmp.size() - IcmpHeaderSize} : Unrelated;
    }
    if (IsEndingError(type) && ErrorAboutRequest(request, icmp.subspan(IcmpHeaderSize))) {
        return {EchoVerdict::Error, 0};
    }
    return Unrelated;
}

EchoVerdict JudgeQueuedError(const EchoRequest& request, const QueuedIcmpError& error) {
    const bool ours = error.origin == SO_EE_ORIGIN_ICMP && IsEndingError(error.type) &&
                      error.destination == request.destination &&
                      QuotesRequest(request, error.quoted);
    return ours ? EchoVerdict::Error : EchoVerdict::Unrelated;
}

std::optional<EchoTraffic> EchoTrafficOf(EchoSocketKind kind,
                                         std::span<const std::uint8_t> datagram) {
    const auto icmp = RulesOf(kind).ipHeader ? IcmpOfPacket(datagram) : std::optional(datagram);
    if (!icmp || icmp->size() < IcmpHeaderSize) {
        return std::nullopt;
    }
    std::span<const std::uint8_t> echo = *icmp;
    std::optional<std::uint32_t> quotedDestination;
    if ((*icmp)[0] != EchoReplyType || (*icmp)[1] != 0) {
        const auto quoted = icmp->subspan(IcmpHeaderSize);
        const auto ip = ReadIpHeader(quoted);
        if (!IsEndingError((*icmp)[0]) || !ip || ip->protocol != IpProtocolIcmp ||
            !IsEchoRequest(quoted.subspan(ip->length))) {
            return std::nullopt;
        }
        echo = quoted.subspan(ip->length);
        quotedDestination = ip->destination;
    }
    return EchoTraffic{*icmp, Read16(echo, 4), Read16(echo, 6), quotedDestination};
}

std::optional<WireAnswer> WireAnswerOf(std::span<const std::uint8_t> packet, std::uint32_t source) {
    constexpr std::size_t RequestSize = MinIpHeaderSize + IcmpHeaderSize;
    const auto icmp = IcmpOfPacket(packet);
    if (!icmp || icmp->size() < IcmpHeaderSize || !ChecksumHolds(*icmp)) {
        return std::nullopt;
    }
    const std::uint8_t type = (*icmp)[0];
    const std::uint8_t code = (*icmp)[1];
    if (type == EchoReplyType) {
        if (code != 0 || icmp->size() != IcmpHeaderSize) {
            return std::nullopt;
        }
        return WireAnswer{false, type, code, Read32(*icmp, 4), source};
    }
    const auto quoted = icmp->subspan(IcmpHeaderSize);
    if (!IsEndingError(type) || quoted.size() < RequestSize || quoted[0] != 0x45 ||
        Read16(quoted, 2) != RequestSize || quoted[9] != IpProtocolIcmp ||
        !IsEchoRequest(quoted.subspan(MinIpHeaderSize))) {
        return std::nullopt;
    }
    return WireAnswer{true, type, code, Read32(quoted, MinIpHeaderSize + 4),
                      ReadAddress(quoted, 16)};
}
