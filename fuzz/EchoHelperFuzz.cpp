// What zentrel-echo-helper reads while it holds its raw socket, over arbitrary bytes: the
// parent's requests, and the raw socket's datagrams that it sorts for the parent. A request is
// taken only at its one size and to a destination that may be probed, and reads back as it
// came; the traffic passed on lies within the datagram and is an echo reply or an error.
// And its bookkeeping (HelperSlots) over any order of requests, answers and the clock, held
// against a plain model: never more than its slots outstanding, an answer frees one slot and
// only an outstanding request's, the ones that wait go in order, the identifier range holds
// every outstanding identifier.
//
// Input: one byte, 0 for a request, 1 for a raw datagram, 2 for the bookkeeping (modulo 3),
// then the bytes; for the bookkeeping, steps of an operation byte and its arguments.
// The seeds: requests to loopback, broadcast and multicast and of the wrong sizes; a raw echo
// reply and a "host unreachable" quoting a request, as captured on loopback.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <span>
#include <vector>

#include "core/echo/EchoHelperProtocol.h"
#include "core/echo/HelperSlots.h"
#include "core/echo/IcmpPacket.h"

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

// The steps' bytes, read from the front; zeros once they run out.
class Steps {
public:
    explicit Steps(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool Done() const { return at_ >= bytes_.size(); }
    std::uint8_t Byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
    // Few distinct values, so that requests meet each other's numbers.
    HelperRequest Request() {
        const std::uint8_t a = Byte();
        const std::uint8_t b = Byte();
        return {0x0100007fu + (a & 3u) * 0x01000000u,
                static_cast<std::uint16_t>(0xfffe + (a >> 2 & 7)),
                static_cast<std::uint16_t>(b & 7)};
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

void FuzzBookkeeping(std::span<const std::uint8_t> bytes) {
    using Clock = HelperSlots::Clock;
    struct Held {
        HelperRequest request;
        Clock::time_point until;
    };
    HelperSlots slots;
    std::vector<Held> outstanding;
    std::deque<HelperRequest> waiting;
    Clock::time_point now{std::chrono::hours(1)};
    Steps steps(bytes);
    const auto take = [&](const HelperRequest& request) {
        outstanding.push_back({request, now + HelperRequestLife});
    };
    while (!steps.Done()) {
        switch (steps.Byte() % 6) {
            case 0: {
                const HelperRequest request = steps.Request();
                const bool free = waiting.empty() && outstanding.size() < HelperSlots::Count;
                const auto admitted = slots.Admit(request, now);
                Check((admitted == HelperSlots::Admission::SendNow) == free);
                if (free) {
                    take(request);
                    // The kernel may refuse it.
                    if (steps.Byte() % 4 == 0) {
                        slots.Unsent(request);
                        outstanding.pop_back();
                    }
                } else {
                    waiting.push_back(request);
                }
                break;
            }
            case 1: {
                const auto next = slots.TakeWaiting(now);
                const bool expected = !waiting.empty() && outstanding.size() < HelperSlots::Count;
                Check(next.has_value() == expected);
                if (next) {
                    Check(*next == waiting.front());
                    waiting.pop_front();
                    take(*next);
                }
                break;
            }
            case 2: {
                const HelperRequest answer = steps.Request();
                const bool freed =
                    slots.Answer(answer.identifier, answer.sequence, answer.destination, now);
                // The oldest of the requests it answers.
                auto match = outstanding.end();
                for (auto held = outstanding.begin(); held != outstanding.end(); ++held) {
                    if (held->request == answer && now < held->until &&
                        (match == outstanding.end() || held->until < match->until)) {
                        match = held;
                    }
                }
                Check(freed == (match != outstanding.end()));
                if (freed) {
                    outstanding.erase(match);
                }
                break;
            }
            case 3: {
                const auto ended = slots.Expire(now);
                const auto match =
                    std::find_if(outstanding.begin(), outstanding.end(), [&](const Held& held) {
                        return ended && held.request == *ended && held.until <= now;
                    });
                const bool anyEnded =
                    std::any_of(outstanding.begin(), outstanding.end(),
                                [&](const Held& held) { return held.until <= now; });
                Check(ended.has_value() == anyEnded);
                if (ended) {
                    Check(match != outstanding.end());
                    outstanding.erase(match);
                }
                break;
            }
            case 4:
                now += std::chrono::milliseconds(steps.Byte() * 10);
                break;
            default:
                break;
        }
        Check(outstanding.size() <= HelperSlots::Count);
        Check(slots.AnyOutstanding() == !outstanding.empty());
        const auto range = slots.OutstandingIdentifiers();
        const auto next = slots.NextExpiry();
        Check(range.has_value() == !outstanding.empty() && next.has_value() == range.has_value());
        for (const Held& held : outstanding) {
            Check(range->Contains(held.request.identifier));
            Check(*next <= held.until);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            FuzzRequest(bytes);
            break;
        case 1:
            FuzzDatagram(bytes);
            break;
        default:
            FuzzBookkeeping(bytes);
            break;
    }
    return 0;
}
