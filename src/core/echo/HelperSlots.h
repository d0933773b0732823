#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "core/echo/EchoHelperProtocol.h"

// zentrel-echo-helper's account of its parent's requests: which are outstanding and until
// when, which wait for a slot, and what the kernel filter must pass. No I/O: the caller passes
// the time, sends, and tells the parent.
//
// At most Count requests are outstanding, each for HelperRequestLife from its send, so the
// parent makes the helper send at most Count per life, whatever answers. Only an echo reply
// from the request's destination ends a request early and frees its slot; an ICMP error about
// it ends the parent's wait but keeps the slot until the life ends, so that errors, which
// anyone on the path may forge, never raise the rate. A request that finds every slot taken
// waits, in order of arrival, and is sent when one comes free; so a local limit slows a run
// but never fails a request.
//
// On the wire a request carries an identifier and sequence number drawn at random for it
// (Wire), not the parent's, which only the answers bring back: so only a box that sees the
// request can answer it, and an answer counts only for the one request that carried them.
//
// Threading contract: one thread owns the object (the helper has one).
class HelperSlots {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t Count = 64;
    // Beyond this many waiting, the helper leaves further requests in its socket until some
    // are sent: the runs of a parent have one request each at a time.
    static constexpr std::size_t WaitingLimit = 4096;

    // drawWire gives a random identifier << 16 | sequence for each request sent.
    explicit HelperSlots(std::function<std::uint32_t()> drawWire);

    // A request that has taken a slot, with the numbers it is to carry on the wire.
    struct Sending {
        HelperRequest request;
        std::uint32_t wire;  // identifier << 16 | sequence, unlike any other outstanding
    };
    // A new request: it takes a free slot, whose life starts at now, or waits for one (empty).
    std::optional<Sending> Admit(const HelperRequest& request, Clock::time_point now);
    // The oldest waiting request, which has now taken a slot that came free; empty when none
    // waits or no slot is free.
    std::optional<Sending> TakeWaiting(Clock::time_point now);
    // The request, just admitted, was not sent: its slot is free again.
    void Unsent(std::uint32_t wire);

    enum class AnswerKind { Reply, Error };
    // The parent's request that an answer with those wire numbers is about, when it is
    // outstanding, not yet answered, to that destination (the reply's source or the error's
    // quoted destination) and its life not ended by now. A reply frees the slot; an error
    // leaves it taken, answered.
    std::optional<HelperRequest> Answer(AnswerKind kind, std::uint32_t wire,
                                        std::uint32_t destination, Clock::time_point now);
    // Frees the slot of one request whose life has ended by now and gives it back, with
    // whether an error answered it already; empty when there is none.
    struct Ended {
        HelperRequest request;
        std::uint32_t wire;
        bool answered;
    };
    std::optional<Ended> Expire(Clock::time_point now);

    // When the next life ends; empty when nothing is outstanding.
    std::optional<Clock::time_point> NextExpiry() const;
    bool AnyOutstanding() const { return outstanding_ != 0; }
    bool WaitingFull() const { return waiting_.size() >= WaitingLimit; }
    // The wire numbers of the requests that an answer may still come for, ascending: what the
    // kernel filter passes while the helper sleeps, and nothing else.
    std::vector<std::uint32_t> Awaited() const;

private:
    struct Slot {
        HelperRequest request;
        std::uint32_t wire = 0;
        Clock::time_point until;
        bool taken = false;
        bool answered = false;
    };

    Slot* FreeSlot();
    Slot* Outstanding(std::uint32_t wire);
    Sending Take(Slot& slot, const HelperRequest& request, Clock::time_point now);
    void Free(Slot& slot);

    std::function<std::uint32_t()> drawWire_;
    std::array<Slot, Count> slots_{};
    std::size_t outstanding_ = 0;
    std::deque<HelperRequest> waiting_;
};

// The longest a request of the parent waits for a slot: no more than WaitingLimit wait, and
// every slot comes free within a life. Doubled, for a parent slow to take the helper's
// messages.
inline constexpr auto HelperLongestWait =
    2 * (HelperSlots::WaitingLimit / HelperSlots::Count + 1) * HelperRequestLife;
