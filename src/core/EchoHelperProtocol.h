#pragma once

#include <poll.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/Exceptions.h"

// The messages between the program and zentrel-echo-helper over their SOCK_SEQPACKET pair.
// Addresses are in network byte order, as in sin_addr.s_addr.
//
// Helper to program, first: the hello, a 4-byte errno value in host order (both ends run on
// the same host): 0 once the helper holds its raw socket and nothing else, or why it could
// not. Then any number of echo messages: the source address and the ICMP message; and, for a
// request that it took but could not send, that request back as it came.
// Program to helper: requests of exactly HelperRequestSize bytes.

// The descriptor on which the helper finds its end of the pair.
inline constexpr int HelperSocketFd = 3;

struct HelperRequest {
    std::uint32_t destination;
    std::uint16_t identifier;
    std::uint16_t sequence;
};

// Destination as it is in memory, then identifier and sequence big-endian, as in the packet.
inline constexpr std::size_t HelperRequestSize = 8;

// A request the helper does not send; the message says why, for its log.
class ERequestRefused : public Exception {
public:
    using Exception::Exception;
    std::string_view ClassName() const override { return "ERequestRefused"; }
};

std::array<std::uint8_t, HelperRequestSize> EncodeHelperRequest(const HelperRequest& request);
// A request of the right size to a destination that may be probed (IsProbeableDestination);
// throws ERequestRefused for anything else.
HelperRequest ParseHelperRequest(std::span<const std::uint8_t> message);

struct HelperEcho {
    std::uint32_t source;
    std::span<const std::uint8_t> icmp;
};

std::vector<std::uint8_t> EncodeHelperEcho(std::uint32_t source,
                                           std::span<const std::uint8_t> icmp);
// Empty for a message too short to hold the source and an ICMP header, which includes a
// request sent back.
std::optional<HelperEcho> ParseHelperEcho(std::span<const std::uint8_t> message);
// The request sent back in message, or empty for a message of another kind.
std::optional<HelperRequest> ParseUnsent(std::span<const std::uint8_t> message);

// poll() for both ends: it looks again and again for 50 microseconds before it sleeps, so
// that a request and its answer, which cross the pair in a few microseconds, do not wait for
// a sleeping process to wake up, which takes several times that; a run sends its next request
// as soon as the last one is answered.
int PollSpinning(std::span<pollfd> fds, int timeoutMs);
