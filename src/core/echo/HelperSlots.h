#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "core/echo/EchoHelperProtocol.h"

// zentrel-echo-helper's account of its parent's requests: which are outstanding and until
// when, which wait for a slot, and which identifiers its kernel filter must pass. No I/O: the
// caller passes the time, sends, and tells the parent.
//
// At most Count requests are outstanding, each for HelperRequestLife from its send, so the
// parent makes the helper send at most Count per life to hosts that do not answer. Only an
// answer that matches an outstanding request frees its slot, and only that one: an echo reply
// from the request's destination, or an error quoting its identifier, sequence and
// destination. A request that finds every slot taken waits, in order of arrival, and is sent
// when one comes free; so a local limit slows a run but never fails a request.
//
// Threading contract: one thread owns the object (the helper has one).
class HelperSlots {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t Count = 64;
    // Beyond this many waiting, the helper leaves further requests in its socket until some
    // are sent: the runs of a parent have one request each at a time.
    static constexpr std::size_t WaitingLimit = 4096;

    // Identifiers first, first + 1, ..., first + count - 1, counted modulo 65,536.
    struct IdentifierRange {
        std::uint16_t first;
        std::uint32_t count;  // 1 to 65,536
        bool Contains(std::uint16_t identifier) const {
            return static_cast<std::uint16_t>(identifier - first) < count;
        }
    };

    enum class Admission { SendNow, Waits };
    // A new request: it takes a free slot, whose life starts at now, or waits for one.
    Admission Admit(const HelperRequest& request, Clock::time_point now);
    // The oldest waiting request, which has now taken a slot that came free; empty when none
    // waits or no slot is free.
    std::optional<HelperRequest> TakeWaiting(Clock::time_point now);
    // The request, just admitted, was not sent: its slot is free again.
    void Unsent(const HelperRequest& request);
    // Frees the slot of the outstanding request that an answer is about, and says whether
    // there was one: destination is the echo reply's source or the error's quoted
    // destination. A request whose life has ended by now is not outstanding.
    bool Answer(std::uint16_t identifier, std::uint16_t sequence, std::uint32_t destination,
                Clock::time_point now);
    // Frees the slot of one request whose life has ended by now and gives it back; empty
    // when there is none.
    std::optional<HelperRequest> Expire(Clock::time_point now);

    // When the next life ends; empty when nothing is outstanding.
    std::optional<Clock::time_point> NextExpiry() const;
    bool AnyOutstanding() const { return outstanding_ != 0; }
    bool WaitingFull() const { return waiting_.size() >= WaitingLimit; }
    // The smallest range that holds the identifiers of every outstanding request; empty when
    // nothing is outstanding. A parent's identifiers come from one count, so this is short.
    std::optional<IdentifierRange> OutstandingIdentifiers() const;

private:
    struct Slot {
        HelperRequest request;
        Clock::time_point until;
        bool taken = false;
    };

    Slot* FreeSlot();
    void Take(Slot& slot, const HelperRequest& request, Clock::time_point now);
    void Free(Slot& slot);

    std::array<Slot, Count> slots_{};
    std::size_t outstanding_ = 0;
    std::deque<HelperRequest> waiting_;
};
