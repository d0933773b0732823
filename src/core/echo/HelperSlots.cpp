/*
 * Keeps a fixed table of outstanding requests and a first-come queue of those that found no free
 * slot. Admit fills a slot or queues the request; Answer, Expire and Unsent free slots. Freeing
 * does not move the queue on: the caller must then call TakeWaiting, and send what it returns,
 * until it comes back empty.
 */
#include "core/echo/HelperSlots.h"

#include <algorithm>
#include <vector>

#include "core/echo/EchoConstants.h"

HelperSlots::Slot* HelperSlots::FreeSlot() {
    const auto free =
        std::find_if(slots_.begin(), slots_.end(), [](const Slot& slot) { return !slot.taken; });
    return free == slots_.end() ? nullptr : &*free;
}

void HelperSlots::Take(Slot& slot, const HelperRequest& request, Clock::time_point now) {
    // The slot must be free: overwriting a taken one would lose its request and leave outstanding_
    // one too high.
    slot = {request, now + HelperRequestLife, true};
    ++outstanding_;
}

void HelperSlots::Free(Slot& slot) {
    // Only the mark is cleared; the request stays readable until the slot is taken again.
    slot.taken = false;
    --outstanding_;
}

HelperSlots::Admission HelperSlots::Admit(const HelperRequest& request, Clock::time_point now) {
    // Those that wait come first, so that a slot that came free meanwhile is theirs.
    Slot* slot = waiting_.empty() ? FreeSlot() : nullptr;
    if (slot == nullptr) {
        waiting_.push_back(request);
        return Admission::Waits;
    }
    Take(*slot, request, now);
    return Admission::SendNow;
}

std::optional<HelperRequest> HelperSlots::TakeWaiting(Clock::time_point now) {
    Slot* slot = waiting_.empty() ? nullptr : FreeSlot();
    if (slot == nullptr) {
        return std::nullopt;
    }
    // Copied, since pop_front destroys the queue's own element.
    const HelperRequest request = waiting_.front();
    waiting_.pop_front();
    Take(*slot, request, now);
    return request;
}

void HelperSlots::Unsent(const HelperRequest& request) {
    // The one just taken has the latest life of the slots of that request.
    Slot* newest = nullptr;
    for (Slot& slot : slots_) {
        if (slot.taken && slot.request == request && (!newest || slot.until >= newest->until)) {
            newest = &slot;
        }
    }
    if (newest != nullptr) {
        Free(*newest);
    }
}

bool HelperSlots::Answer(std::uint16_t identifier, std::uint16_t sequence,
                         std::uint32_t destination, Clock::time_point now) {
    // Of requests alike, the answer is the oldest one's.
    Slot* oldest = nullptr;
    for (Slot& slot : slots_) {
        // The exact opposite of the test in Expire: at the very moment until is reached, a request
        // can expire but no longer be answered.
        if (slot.taken && now < slot.until &&
            slot.request == HelperRequest{destination, identifier, sequence} &&
            (oldest == nullptr || slot.until < oldest->until)) {
            oldest = &slot;
        }
    }
    if (oldest == nullptr) {
        return false;
    }
    Free(*oldest);
    return true;
}

std::optional<HelperRequest> HelperSlots::Expire(Clock::time_point now) {
    // Frees one request per call, in slot order rather than by age, so the caller repeats it until
    // it returns empty.
    for (Slot& slot : slots_) {
        if (slot.taken && slot.until <= now) {
            Free(slot);
            return slot.request;
        }
    }
    return std::nullopt;
}

std::optional<HelperSlots::Clock::time_point> HelperSlots::NextExpiry() const {
    std::optional<Clock::time_point> next;
    for (const Slot& slot : slots_) {
        // Taken slots count even when their life is over, so the result may lie in the past until
        // Expire has freed them.
        if (slot.taken && (!next || slot.until < *next)) {
            next = slot.until;
        }
    }
    return next;
}

std::optional<HelperSlots::IdentifierRange> HelperSlots::OutstandingIdentifiers() const {
    std::vector<std::uint16_t> identifiers;
    identifiers.reserve(Count);
    for (const Slot& slot : slots_) {
        if (slot.taken) {
            identifiers.push_back(slot.request.identifier);
        }
    }
    if (identifiers.empty()) {
        return std::nullopt;
    }
    std::sort(identifiers.begin(), identifiers.end());
    // Duplicates must go: two equal neighbours would give a gap of 0, which is read below as the
    // full circle.
    identifiers.erase(std::unique(identifiers.begin(), identifiers.end()), identifiers.end());
    // On the circle of identifiers, the range starts after the widest gap between neighbours.
    std::size_t start = 0;
    std::uint32_t widestGap = 0;
    // For 1, 65,534 and 65,535 the gaps before each are 2, 65,533 and 1. The widest precedes
    // 65,534, so the range starts there and counts 65,536 - 65,533 + 1 = 4: 65,534, 65,535, 0 and
    // 1.
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
        const std::uint16_t previous =
            identifiers[(i + identifiers.size() - 1) % identifiers.size()];
        const auto gap = static_cast<std::uint16_t>(identifiers[i] - previous);
        // One identifier alone leaves a gap of 65,536 around the circle.
        const std::uint32_t around = gap == 0 ? EchoNumberCount : gap;
        if (around > widestGap) {
            widestGap = around;
            start = i;
        }
    }
    return IdentifierRange{identifiers[start], EchoNumberCount - widestGap + 1};
}
