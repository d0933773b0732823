/*
 * Moves each request through a fixed table of slots, with a queue for those that find none free.
 * Admit and TakeWaiting fill a slot through Take; Unsent, a reply in Answer, and Expire empty it
 * through Free. Slots are found by their wire number, so Take keeps it unique among taken ones.
 * Nothing advances by itself: Expire and TakeWaiting handle one request per call, so the caller
 * repeats them until they return empty.
 */
#include "core/echo/HelperSlots.h"

#include <algorithm>
#include <utility>

HelperSlots::HelperSlots(std::function<std::uint32_t()> drawWire)
    : drawWire_(std::move(drawWire)) {}

HelperSlots::Slot* HelperSlots::FreeSlot() {
    const auto free =
        std::find_if(slots_.begin(), slots_.end(), [](const Slot& slot) { return !slot.taken; });
    return free == slots_.end() ? nullptr : &*free;
}

HelperSlots::Slot* HelperSlots::Outstanding(std::uint32_t wire) {
    const auto found = std::find_if(slots_.begin(), slots_.end(), [wire](const Slot& slot) {
        return slot.taken && slot.wire == wire;
    });
    return found == slots_.end() ? nullptr : &*found;
}

HelperSlots::Sending HelperSlots::Take(Slot& slot, const HelperRequest& request,
                                       Clock::time_point now) {
    // A draw that meets an outstanding request's numbers moves on to the next free ones:
    // at most Count steps.
    std::uint32_t wire = drawWire_();
    while (Outstanding(wire) != nullptr) {
        // The carry may run from the sequence into the identifier, 0x0001FFFF to 0x00020000, and
        // the top value wraps to 0.
        ++wire;
    }
    // Overwriting the whole slot also clears the answered mark of its last request.
    slot = {request, wire, now + HelperRequestLife, true, false};
    ++outstanding_;
    return {request, wire};
}

// The slot must be taken, or the count would go wrong. The other fields stay, and Expire reads
// them afterwards.
void HelperSlots::Free(Slot& slot) {
    slot.taken = false;
    --outstanding_;
}

std::optional<HelperSlots::Sending> HelperSlots::Admit(const HelperRequest& request,
                                                       Clock::time_point now) {
    // Those that wait come first, so that a slot that came free meanwhile is theirs.
    Slot* slot = waiting_.empty() ? FreeSlot() : nullptr;
    if (slot == nullptr) {
        // Queued whatever the length: WaitingLimit holds only if the caller asks WaitingFull
        // first.
        waiting_.push_back(request);
        return std::nullopt;
    }
    return Take(*slot, request, now);
}

std::optional<HelperSlots::Sending> HelperSlots::TakeWaiting(Clock::time_point now) {
    Slot* slot = waiting_.empty() ? nullptr : FreeSlot();
    if (slot == nullptr) {
        return std::nullopt;
    }
    const HelperRequest request = waiting_.front();
    waiting_.pop_front();
    return Take(*slot, request, now);
}

void HelperSlots::Unsent(std::uint32_t wire) {
    if (Slot* slot = Outstanding(wire)) {
        Free(*slot);
    }
}

std::optional<HelperRequest> HelperSlots::Answer(AnswerKind kind, std::uint32_t wire,
                                                 std::uint32_t destination, Clock::time_point now) {
    Slot* slot = Outstanding(wire);
    // A life ending exactly now is over here and in Expire alike, so no request is both answered
    // and expired unanswered.
    if (slot == nullptr || slot->answered || now >= slot->until ||
        slot->request.destination != destination) {
        return std::nullopt;
    }
    const HelperRequest request = slot->request;
    if (kind == AnswerKind::Reply) {
        Free(*slot);
    } else {
        slot->answered = true;
    }
    return request;
}

std::optional<HelperSlots::Ended> HelperSlots::Expire(Clock::time_point now) {
    for (Slot& slot : slots_) {
        if (slot.taken && slot.until <= now) {
            Free(slot);
            return Ended{slot.request, slot.wire, slot.answered};
        }
    }
    return std::nullopt;
}

std::optional<HelperSlots::Clock::time_point> HelperSlots::NextExpiry() const {
    std::optional<Clock::time_point> next;
    for (const Slot& slot : slots_) {
        // Answered slots count too, as only Expire frees them.
        if (slot.taken && (!next || slot.until < *next)) {
            next = slot.until;
        }
    }
    return next;
}

std::vector<std::uint32_t> HelperSlots::Awaited() const {
    std::vector<std::uint32_t> wires;
    for (const Slot& slot : slots_) {
        if (slot.taken && !slot.answered) {
            wires.push_back(slot.wire);
        }
    }
    std::sort(wires.begin(), wires.end());
    return wires;
}
