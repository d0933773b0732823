#pragma once

#include <cstdint>

// A small ICMP echo service over Linux ICMP sockets: an unprivileged ping socket where the
// system allows one (net.ipv4.ping_group_range), else a raw socket when this process may open
// one (CAP_NET_RAW), else the raw socket of zentrel-echo-helper (EchoHelperLink.h), which
// sends only echo requests without payload and with the system's options.
//
// Every reply belongs to its request. A reply counts only when it comes from the request's
// destination and carries the request's identifier and sequence number, and those come from
// EchoIds: within the process, a pair is used again only after 65,536 more handles have been
// opened and 65,536 more requests sent. So a late reply to an earlier request, of this handle
// or of another one, this run's or an earlier run's, never answers a later request while fewer
// handles or fewer requests lie between the two. On a ping socket the kernel sets the
// identifier, one per socket in turn, and passes the socket only replies that carry it.
//
// Threading contract: a handle belongs to the thread that uses it; different handles may be
// used on different threads at once.

struct IcmpHandleState;
using IcmpHandle = IcmpHandleState*;

// Options of one echo request; a null pointer means the system's defaults. A Ttl of 0 cannot
// be sent.
struct IpOptionInformation {
    std::uint8_t Ttl;
    std::uint8_t Tos;
};

// What IcmpSendEcho stores at the start of the reply buffer for a reply.
struct IcmpEchoReply {
    std::uint32_t Address;        // the replying host, network byte order
    std::uint32_t Status;         // IP_SUCCESS for an echo reply
    std::uint32_t RoundTripTime;  // milliseconds
    std::uint16_t DataSize;       // payload bytes echoed back
    std::uint16_t Reserved;
};
inline constexpr std::uint32_t IP_SUCCESS = 0;

// An echo handle, or nullptr with errno set when no kind of session may be opened.
IcmpHandle IcmpCreateFile();

// Sends one echo request to Destination (network byte order) and waits up to Timeout
// milliseconds for its reply. Through the helper, a request that finds the helper's slots
// taken waits for one first, and its Timeout counts from its send; the helper ends the wait
// after HelperRequestLife (EchoHelperProtocol.h) on its own clock, a longer Timeout
// notwithstanding. Returns the number of replies stored in ReplyBuffer: 1 for a
// genuine echo reply from Destination to this request, 0 otherwise (timeout, an ICMP error
// such as "host unreachable", a send failure, an address that cannot be probed, a reply buffer
// too small for an IcmpEchoReply).
std::uint32_t IcmpSendEcho(IcmpHandle IcmpHandle, std::uint32_t DestinationAddress,
                           const void* RequestData, std::uint16_t RequestSize,
                           const IpOptionInformation* RequestOptions, void* ReplyBuffer,
                           std::uint32_t ReplySize, std::uint32_t Timeout);

// Releases the handle; false for a null handle.
bool IcmpCloseHandle(IcmpHandle IcmpHandle);

// True when the handle sends through a raw socket of its own.
bool IcmpUsesRawSocket(IcmpHandle IcmpHandle);
// True when the handle sends through zentrel-echo-helper.
bool IcmpUsesHelper(IcmpHandle IcmpHandle);
