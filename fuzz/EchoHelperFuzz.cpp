// What zentrel-echo-helper reads while it holds its raw socket, over arbitrary bytes: the
// parent's requests, and the raw socket's datagrams that it sorts for the parent. A request is
// taken only at its one size and to a destination that may be probed, and reads back as it
// came; the traffic passed on lies within the datagram and is an echo reply or an error.
//
// Input: one byte, 0 for a request and 1 for a raw datagram (modulo 2), then the bytes.
// The seeds: requests to loopback, broadcast and multicast and of the wrong sizes; a raw echo
// reply and a "host unreachable" quoting a request, as captured on loopback.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "core/EchoHelperProtocol.h"
#include "core/IcmpPacket.h"

namespace {

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

void FuzzRequest(std::span<const std::uint8_t> message) {
    try {
        const HelperRequest request = ParseHelperRequest(message);
        Check(message.size() == HelperRequestSize);
        Check(IsProbeableDestination(request.destination));
        const auto again = EncodeHelperRequest(request);
        Check(std::memcmp(again.data(), message.data(), again.size()) == 0);
    } catch (const ERequestRefused&) {
        Check(message.size() != HelperRequestSize || message[0] == 0 || message[0] >= 224);
    }
}

void FuzzDatagram(std::span<const std::uint8_t> datagram) {
    const auto traffic = EchoTrafficOf(EchoSocketKind::Raw, datagram);
    if (!traffic) {
        return;
    }
    Check(traffic->icmp.data() >= datagram.data() &&
          traffic->icmp.data() + traffic->icmp.size() <= datagram.data() + datagram.size());
    Check(traffic->icmp.size() >= 8);
    const std::uint8_t type = traffic->icmp[0];
    Check(type == 0 || type == 3 || type == 11 || type == 12);
    // The helper's own message of it reads back to the same echo.
    const auto message = EncodeHelperEcho(0x0100007f, traffic->icmp);
    const auto echo = ParseHelperEcho(message);
    Check(echo && echo->source == 0x0100007f);
    const auto again = EchoTrafficOf(EchoSocketKind::Helper, echo->icmp);
    Check(again && again->identifier == traffic->identifier &&
          again->sequence == traffic->sequence);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        FuzzRequest(bytes);
    } else {
        FuzzDatagram(bytes);
    }
    return 0;
}
