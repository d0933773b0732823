// What zentrel-echo-helper reads while it holds its raw socket, over arbitrary bytes: the
// parent's requests, and the raw socket's datagrams that it sorts for the parent. A request is
// taken only at its one size and to a destination that may be probed, and reads back as it
// came; an answer taken from a datagram is an echo reply or an error, and what the parent is
// told of it reads back as an answer to the parent's request.
// And its bookkeeping (HelperSlots) over any order of requests, answers and the clock, held
// against a plain model: never more than its slots outstanding, each with wire numbers of its
// own; a reply frees one slot and only an outstanding request's, an error frees none; the ones
// that wait go in order; the kernel filter's numbers are exactly those still awaited.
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
    const auto answer = WireAnswerOf(datagram, 0x0100007f);
    if (!answer) {
        return;
    }
    Check(answer->type == 0 || answer->type == 3 || answer->type == 11 || answer->type == 12);
    Check(answer->error == (answer->type != 0));
    // What the parent is told of it reads back as an answer to the parent's own request.
    const HelperRequest request{answer->destination, 0x1234, 0x5678};
    const HelperMessage message =
        EncodeHelperAnswer(request, answer->error, answer->type, answer->code);
    const auto echo = ParseHelperEcho(message.View());
    Check(echo && echo->source == (answer->error ? 0 : request.destination));
    const auto again = EchoTrafficOf(EchoSocketKind::Helper, echo->icmp);
    Check(again && again->identifier == request.identifier && again->sequence == request.sequence &&
          again->quotedDestination.has_value() == answer->error);
    Check(ChecksumHolds(echo->icmp));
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
        std::uint32_t wire;
        Clock::time_point until;
        bool answered;
    };
    Steps steps(bytes);
    // Few distinct wire numbers, so that draws meet outstanding ones.
    HelperSlots slots([&steps] { return std::uint32_t{steps.Byte()}; });
    std::vector<Held> outstanding;
    std::deque<HelperRequest> waiting;
    Clock::time_point now{std::chrono::hours(1)};
    const auto take = [&](const HelperSlots::Sending& sending) {
        for (const Held& held : outstanding) {
            Check(held.wire != sending.wire);
        }
        outstanding.push_back({sending.request, sending.wire, now + HelperRequestLife, false});
    };
    const auto heldOf = [&](std::uint32_t wire) {
        return std::find_if(outstanding.begin(), outstanding.end(),
                            [wire](const Held& held) { return held.wire == wire; });
    };
    while (!steps.Done()) {
        switch (steps.Byte() % 6) {
            case 0: {
                const HelperRequest request = steps.Request();
                const bool free = waiting.empty() && outstanding.size() < HelperSlots::Count;
                const auto sending = slots.Admit(request, now);
                Check(sending.has_value() == free);
                if (free) {
                    Check(sending->request == request);
                    take(*sending);
                    // The kernel may refuse it.
                    if (steps.Byte() % 4 == 0) {
                        slots.Unsent(sending->wire);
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
                    Check(next->request == waiting.front());
                    waiting.pop_front();
                    take(*next);
                }
                break;
            }
            case 2: {
                const bool error = steps.Byte() % 2 != 0;
                const std::uint32_t wire = steps.Byte();
                const HelperRequest about = steps.Request();
                const auto answered = slots.Answer(
                    error ? HelperSlots::AnswerKind::Error : HelperSlots::AnswerKind::Reply, wire,
                    about.destination, now);
                const auto held = heldOf(wire);
                const bool expected = held != outstanding.end() && !held->answered &&
                                      now < held->until &&
                                      held->request.destination == about.destination;
                Check(answered.has_value() == expected);
                if (expected) {
                    Check(*answered == held->request);
                    if (error) {
                        held->answered = true;
                    } else {
                        outstanding.erase(held);
                    }
                }
                break;
            }
            case 3: {
                const auto ended = slots.Expire(now);
                const auto match =
                    std::find_if(outstanding.begin(), outstanding.end(), [&](const Held& held) {
                        return ended && held.wire == ended->wire &&
                               held.request == ended->request && held.until <= now &&
                               held.answered == ended->answered;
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
        std::vector<std::uint32_t> awaited;
        const auto next = slots.NextExpiry();
        Check(next.has_value() == !outstanding.empty());
        for (const Held& held : outstanding) {
            if (!held.answered) {
                awaited.push_back(held.wire);
            }
            Check(*next <= held.until);
        }
        std::sort(awaited.begin(), awaited.end());
        Check(slots.Awaited() == awaited);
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
