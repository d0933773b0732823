#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The bytes of echo traffic: building a request and judging what a socket received against
// the request in flight. Pure functions over bytes; no I/O. Addresses are in network byte
// order, as in sin_addr.s_addr.

inline constexpr std::uint8_t EchoReplyType = 0;
inline constexpr std::uint8_t EchoRequestType = 8;
// The errors that say our request was dropped on its way: destination unreachable, time
// exceeded, parameter problem.
inline constexpr std::array<std::uint8_t, 3> EndingErrorTypes{3, 11, 12};

enum class EchoSocketKind {
    Ping,  // SOCK_DGRAM: datagrams start at the ICMP header; the kernel owns the identifier
    Raw,   // SOCK_RAW: datagrams start at the IP header; every ICMP packet of the host arrives
    // zentrel-echo-helper's messages: the ICMP message that its raw socket received, an
    // answer to one of this process's outstanding requests by identifier, sequence and
    // destination, its checksum not yet ours to trust
    Helper,
};

// The request in flight.
struct EchoRequest {
    EchoSocketKind kind;
    std::uint32_t destination;
    std::uint16_t identifier;
    std::uint16_t sequence;
};

enum class EchoVerdict {
    Unrelated,  // not about this request: keep waiting
    Reply,      // the echo reply to this request
    Error,      // an ICMP error about this request: no reply will come
};

struct EchoJudgement {
    EchoVerdict verdict;
    std::size_t dataSize;  // payload bytes echoed back, for a reply
};

// A message of the socket's error queue (IP_RECVERR): the sock_extended_err's origin and
// type, the address the kernel names with it (the destination of the packet in error) and
// the bytes it quotes, which start at the ICMP header of that packet.
struct QueuedIcmpError {
    std::uint8_t origin;
    std::uint8_t type;
    std::uint32_t destination;
    std::span<const std::uint8_t> quoted;
};

// The Internet checksum (RFC 1071) as a big-endian 16-bit value; 0 over a message whose
// checksum field is right.
std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes);

// Whether the checksum of an ICMP message holds. Ones' complement has two zeros, and a sender
// may write either as the checksum (RFC 1624): over a message whose every other word is 0, a
// checksum field of 0x0000 holds as well as 0xffff. Linux answers an all-zero echo request so.
bool ChecksumHolds(std::span<const std::uint8_t> icmp);

// An echo request message (ICMP header and payload), checksum included.
std::vector<std::uint8_t> BuildEchoRequest(std::uint16_t identifier, std::uint16_t sequence,
                                           std::span<const std::uint8_t> payload);

// False for the addresses that are never probed: 0.0.0.0/8 (Linux answers those from the
// local host), the limited broadcast 255.255.255.255 and multicast 224.0.0.0/4.
bool IsProbeableDestination(std::uint32_t destination);

// A datagram of the receive queue: exactly the bytes the receive call returned, sent by
// source.
EchoJudgement JudgeDatagram(const EchoRequest& request, std::span<const std::uint8_t> datagram,
                            std::uint32_t source);

// What a datagram of a socket of that kind says about an echo: an echo reply, or an ICMP
// error of the kinds that end a wait, quoting an echo request.
struct EchoTraffic {
    std::span<const std::uint8_t> icmp;  // the datagram's ICMP message
    std::uint16_t identifier;            // of the echo reply or of the quoted request
    std::uint16_t sequence;
    // For an error, the destination of the request it quotes; empty for an echo reply, which
    // is about a request to its source.
    std::optional<std::uint32_t> quotedDestination;
};
std::optional<EchoTraffic> EchoTrafficOf(EchoSocketKind kind,
                                         std::span<const std::uint8_t> datagram);

EchoVerdict JudgeQueuedError(const EchoRequest& request, const QueuedIcmpError& error);

// What zentrel-echo-helper's raw socket received that may answer one of its requests, judged
// by what the helper sends, 28 bytes with no payload and no IP options: an echo reply of
// exactly an ICMP header, or an error of the kinds that end a wait that quotes exactly such a
// request (a 20-byte IP header of total length 28, protocol ICMP, an echo request). Either with
// its checksum right. Anything else answers no request of the helper's.
struct WireAnswer {
    bool error;  // else an echo reply
    std::uint8_t type;
    std::uint8_t code;
    std::uint32_t wire;         // the request's identifier << 16 | sequence
    std::uint32_t destination;  // the reply's source, or the destination the error quotes
};
std::optional<WireAnswer> WireAnswerOf(std::span<const std::uint8_t> packet, std::uint32_t source);
