#pragma once

#include <poll.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "core/echo/EchoConstants.h"

// The messages between the program and zentrel-echo-helper over their SOCK_SEQPACKET pair.
// Addresses are in network byte order, as in sin_addr.s_addr.
//
// Helper to program, first: the hello, a 4-byte errno value in host order (both ends run on
// the same host): 0 once the helper holds its raw socket and nothing else, or why it could
// not. Then any number of echo messages, each the answer to an outstanding request: the
// source address and an ICMP message (EncodeHelperAnswer); and notices about a request
// (HelperNotice), which carry the request as it came. A request that is answered at once costs one
// message each way; notices come only for the requests that the helper could not send, that waited
// for a slot, or that nothing answered within their life. The helper loses none of its messages:
// those that the program's end cannot take yet wait, in order, for it.
// Program to helper: requests of exactly HelperRequestSize bytes.

// The descriptor on which the helper finds its end of the pair, the first after standard
// error.
inline constexpr int HelperSocketFd = 3;

struct HelperRequest {
    std::uint32_t destination;
    std::uint16_t identifier;
    std::uint16_t sequence;
    bool operator==(const HelperRequest&) const = default;
};

// Destination as it is in memory, then identifier and sequence big-endian, as in the packet.
inline constexpr std::size_t HelperRequestSize = 8;

// How long the helper keeps a request outstanding, on its own clock from the moment it sends
// it: a run's wait. Answers that come later are dropped, and the parent is told none came.
inline constexpr std::chrono::milliseconds HelperRequestLife{EchoTimeoutMs};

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
// The same without an exception, for the helper's sandboxed loop: the request, or empty and
// why it was refused.
struct ReadRequest {
    std::optional<HelperRequest> request;
    std::string refusal;
};
ReadRequest ReadHelperRequest(std::span<const std::uint8_t> message);

struct HelperEcho {
    std::uint32_t source;
    std::span<const std::uint8_t> icmp;
};

// Any message of the helper's, in room of a fixed size: the helper keeps those that the
// parent's end cannot take yet, in order.
inline constexpr std::size_t HelperMessageRoom = 4 + IcmpHeaderSize + 20 + IcmpHeaderSize;
struct HelperMessage {
    std::array<std::uint8_t, HelperMessageRoom> bytes{};
    std::size_t size = 0;
    std::span<const std::uint8_t> View() const { return {bytes.data(), size}; }
};

// The echo message about an answer to request, rebuilt from what the program needs of it, so
// that it reads as a datagram of a raw socket of its own would, with the request's own
// numbers, and nothing else of what came. A reply: from the request's destination, an echo
// reply of an ICMP header alone. An error (type, code): from 0.0.0.0, the error quoting the
// 28 bytes of the request, a 20-byte IP header to its destination and its echo request.
HelperMessage EncodeHelperAnswer(const HelperRequest& request, bool error, std::uint8_t type,
                                 std::uint8_t code);
// Empty for a message too short to hold the source and an ICMP header, which includes a
// notice.
std::optional<HelperEcho> ParseHelperEcho(std::span<const std::uint8_t> message);

enum class HelperNotice : std::uint8_t {
    Unsent,   // the kernel refused to send it: no answer will come
    Waiting,  // every slot is taken: it is sent when one comes free, then Sent follows
    Sent,     // a request that had to wait is sent now; its life counts from here
    Expired,  // its life ended without an answer
};
inline constexpr std::size_t HelperNoticeSize = HelperRequestSize + 1;

struct HelperNoticeMessage {
    HelperRequest request;
    HelperNotice notice;
};

// The request as it came, then the notice's number.
HelperMessage EncodeHelperNotice(const HelperRequest& request, HelperNotice notice);
// The notice in message, or empty for a message of another kind.
std::optional<HelperNoticeMessage> ParseHelperNotice(std::span<const std::uint8_t> message);

// poll() for both ends: it looks again and again for a few microseconds before it sleeps, so
// that a request and its answer, which cross the pair in a few microseconds, do not wait for
// a sleeping process to wake up, which takes several times that; a run sends its next request
// as soon as the last one is answered. Only while a run is under way: the helper sleeps at
// once while nothing of its parent is outstanding or was answered within HelperSpinTime.
// Measured with ping_bench, the program and the helper each on a CPU of its own: without the
// spin a row through the helper took about twice as long as with it.
inline constexpr std::chrono::microseconds HelperSpinTime{50};
int PollSpinning(std::span<pollfd> fds, int timeoutMs);
