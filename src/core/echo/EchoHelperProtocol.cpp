/*
 * Turns requests, answers and notices into the byte messages that cross the socket pair, and back,
 * and waits on that pair. Messages carry no type tag, so the parsers tell them apart by length: 8
 * bytes are a request, 9 a notice, 12 or more an echo message. One decoder reads the 8 request
 * bytes for requests and notices alike. The functions share no state and can be called in any
 * order.
 */
#include "core/echo/EchoHelperProtocol.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "core/echo/EchoConstants.h"
#include "core/echo/IcmpPacket.h"

namespace {

// Copying the bytes out in memory order gives the octets in dotted order on a host of either
// endianness, since the address is in network order.
std::string AddressText(std::uint32_t address) {
    std::array<std::uint8_t, 4> octets;
    std::memcpy(octets.data(), &address, octets.size());
    return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." +
           std::to_string(octets[2]) + "." + std::to_string(octets[3]);
}

// Reads the first 8 bytes unchecked, so callers test the length first; the ninth byte of a notice
// is ignored. Bytes 4 and 5 of 0x12, 0x34 give identifier 0x1234.
HelperRequest DecodeRequest(std::span<const std::uint8_t> message) {
    HelperRequest request;
    std::memcpy(&request.destination, message.data(), sizeof request.destination);
    request.identifier = static_cast<std::uint16_t>(message[4] << 8 | message[5]);
    request.sequence = static_cast<std::uint16_t>(message[6] << 8 | message[7]);
    return request;
}

}  // namespace

std::array<std::uint8_t, HelperRequestSize> EncodeHelperRequest(const HelperRequest& request) {
    std::array<std::uint8_t, HelperRequestSize> message;
    std::memcpy(message.data(), &request.destination, sizeof request.destination);
    message[4] = static_cast<std::uint8_t>(request.identifier >> 8);
    message[5] = static_cast<std::uint8_t>(request.identifier);
    message[6] = static_cast<std::uint8_t>(request.sequence >> 8);
    message[7] = static_cast<std::uint8_t>(request.sequence);
    return message;
}

ReadRequest ReadHelperRequest(std::span<const std::uint8_t> message) {
    if (message.size() != HelperRequestSize) {
        return {std::nullopt, "request of " + std::to_string(message.size()) + " bytes"};
    }
    // Only after the length test, as decoding reads all 8 bytes.
    const HelperRequest request = DecodeRequest(message);
    if (!IsProbeableDestination(request.destination)) {
        return {std::nullopt, "request to " + AddressText(request.destination)};
    }
    return {request, {}};
}

HelperRequest ParseHelperRequest(std::span<const std::uint8_t> message) {
    ReadRequest read = ReadHelperRequest(message);
    if (!read.request) {
        throw ERequestRefused(std::move(read.refusal));
    }
    return *read.request;
}

HelperMessage EncodeHelperAnswer(const HelperRequest& request, bool error, std::uint8_t type,
                                 std::uint8_t code) {
    HelperMessage message;
    const std::uint32_t source = error ? 0 : request.destination;
    std::memcpy(message.bytes.data(), &source, sizeof source);
    const std::span icmp(message.bytes.data() + sizeof source,
                         message.bytes.size() - sizeof source);
    icmp[0] = type;
    icmp[1] = code;
    // Serves both cases: a reply takes just its identifier and sequence, from byte 4 on, while an
    // error quotes it whole.
    const auto echo = BuildEchoRequest(request.identifier, request.sequence, {});
    std::size_t icmpSize = IcmpHeaderSize;
    if (!error) {
        std::copy(echo.begin() + 4, echo.end(), icmp.begin() + 4);
    } else {
        // Version 4 with a 5-word header, total length 28 (20 + 8), and protocol 1, ICMP, at
        // offset 9. The bytes not written here stay zero from the message's initialization.
        constexpr std::uint8_t IpHeader[] = {0x45, 0, 0, 28, 0, 0, 0, 0, 0, 1};
        std::copy(std::begin(IpHeader), std::end(IpHeader), icmp.begin() + IcmpHeaderSize);
        std::memcpy(&icmp[IcmpHeaderSize + 16], &request.destination, sizeof request.destination);
        std::copy(echo.begin(), echo.end(), icmp.begin() + IcmpHeaderSize + 20);
        icmpSize = icmp.size();
    }
    // Summed last, over the finished message with its checksum field still zero. A reply covers 8
    // bytes and makes a message of 12; an error covers 36 and makes 40, the full room.
    const std::uint16_t checksum = InternetChecksum(icmp.first(icmpSize));
    icmp[2] = static_cast<std::uint8_t>(checksum >> 8);
    icmp[3] = static_cast<std::uint8_t>(checksum);
    message.size = sizeof source + icmpSize;
    return message;
}

std::optional<HelperEcho> ParseHelperEcho(std::span<const std::uint8_t> message) {
    HelperEcho echo;
    if (message.size() < sizeof echo.source + IcmpHeaderSize) {
        return std::nullopt;
    }
    std::memcpy(&echo.source, message.data(), sizeof echo.source);
    // A view into the caller's buffer, valid only as long as that is.
    echo.icmp = message.subspan(sizeof echo.source);
    return echo;
}

HelperMessage EncodeHelperNotice(const HelperRequest& request, HelperNotice notice) {
    HelperMessage message;
    const auto encoded = EncodeHelperRequest(request);
    std::copy(encoded.begin(), encoded.end(), message.bytes.begin());
    message.bytes[encoded.size()] = static_cast<std::uint8_t>(notice);
    message.size = HelperNoticeSize;
    return message;
}

std::optional<HelperNoticeMessage> ParseHelperNotice(std::span<const std::uint8_t> message) {
    // The upper bound keeps the cast below within the enumerators, so Expired must stay the last
    // of them.
    if (message.size() != HelperNoticeSize ||
        message.back() > static_cast<std::uint8_t>(HelperNotice::Expired)) {
        return std::nullopt;
    }
    return HelperNoticeMessage{DecodeRequest(message), static_cast<HelperNotice>(message.back())};
}

// The spin comes on top of timeoutMs, so even a timeout of 0 can take the whole spin time.
int PollSpinning(std::span<pollfd> fds, int timeoutMs) {
    const auto spinUntil = std::chrono::steady_clock::now() + HelperSpinTime;
    int ready;
    while ((ready = poll(fds.data(), fds.size(), 0)) == 0 &&
           std::chrono::steady_clock::now() < spinUntil) {
        sched_yield();
    }
    // A failed poll, -1, also ends the spin and is returned at once with its errno; only 0 goes on
    // to the sleeping poll.
    return ready != 0 ? ready : poll(fds.data(), fds.size(), timeoutMs);
}
