/*
 * Drives the helper's table of outstanding requests with made-up time points and a supplied source
 * of wire numbers, so neither a clock nor a socket is involved. Admit gives a request a slot and a
 * wire number, or leaves it waiting when all slots are taken. Answer matches by wire number and
 * address, Expire ends a life, and TakeWaiting moves the next waiting request into a slot that
 * came free.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/echo/HelperSlots.h"

namespace {

using namespace std::chrono_literals;
using Clock = HelperSlots::Clock;
using Kind = HelperSlots::AnswerKind;

std::uint32_t Address(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

// An arbitrary fixed instant; the tests move time by adding to it.
const Clock::time_point Start{1h};

// Slots whose wire numbers count up from 100, as if drawn so.
struct CountingSlots {
    std::uint32_t next = 100;
    // The lambda holds this, so the struct must stay where it was built: the slots of a copy would
    // go on drawing from the first object's counter.
    HelperSlots slots{[this] { return next++; }};
};

TEST(HelperSlots, AReplyFreesOneSlotAndOnlyOfTheRequestItAnswers) {
    CountingSlots counting;
    HelperSlots& slots = counting.slots;
    const HelperRequest silent{Address("192.0.2.2"), 7, 1};
    // Takes all slots but one with the same request. Equal requests are not merged; each gets a
    // slot and a number.
    for (std::size_t i = 0; i + 1 < HelperSlots::Count; ++i) {
        ASSERT_TRUE(slots.Admit(silent, Start));
    }
    const auto loopback = slots.Admit({Address("127.0.0.1"), 7, 1}, Start);
    ASSERT_TRUE(loopback);
    EXPECT_EQ(loopback->wire, 100 + HelperSlots::Count - 1) << "numbers of its own";
    EXPECT_FALSE(slots.Admit(silent, Start)) << "all slots taken";
    const std::uint32_t wire = loopback->wire;
    // Each of the next three answers has one thing wrong, and the TakeWaiting after them shows
    // that none of them freed a slot.
    EXPECT_FALSE(slots.Answer(Kind::Reply, wire, Address("192.0.2.9"), Start))
        << "from another host";
    EXPECT_FALSE(slots.Answer(Kind::Reply, 7u << 16 | 1, Address("127.0.0.1"), Start))
        << "the parent's numbers, not the wire's";
    EXPECT_FALSE(slots.Answer(Kind::Reply, wire + 1, Address("127.0.0.1"), Start))
        << "another request's numbers";
    EXPECT_FALSE(slots.TakeWaiting(Start));
    const auto answered = slots.Answer(Kind::Reply, wire, Address("127.0.0.1"), Start);
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, (HelperRequest{Address("127.0.0.1"), 7, 1}));
    EXPECT_FALSE(slots.Answer(Kind::Reply, wire, Address("127.0.0.1"), Start))
        << "answered already";
    // One slot came free, and the waiting request takes it.
    const auto next = slots.TakeWaiting(Start);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->request, silent);
    EXPECT_FALSE(slots.TakeWaiting(Start));
}

TEST(HelperSlots, AnErrorEndsTheWaitButKeepsTheSlotForTheLife) {
    CountingSlots counting;
    HelperSlots& slots = counting.slots;
    std::vector<std::uint32_t> wires;
    for (std::uint16_t sequence = 0; sequence < HelperSlots::Count; ++sequence) {
        wires.push_back(slots.Admit({Address("192.0.2.2"), 7, sequence}, Start)->wire);
    }
    for (const std::uint32_t wire : wires) {
        ASSERT_TRUE(slots.Answer(Kind::Error, wire, Address("192.0.2.2"), Start));
        EXPECT_FALSE(slots.Answer(Kind::Reply, wire, Address("192.0.2.2"), Start))
            << "an answer after the error";
    }
    EXPECT_TRUE(slots.Awaited().empty()) << "nothing more to hear of";
    EXPECT_FALSE(slots.Admit({Address("127.0.0.1"), 7, 99}, Start)) << "every slot still taken";
    // The life is half open: one nanosecond before its end the slot is still held, and exactly at
    // the end it can expire.
    EXPECT_FALSE(slots.TakeWaiting(Start + HelperRequestLife - 1ns));
    const auto ended = slots.Expire(Start + HelperRequestLife);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->answered) << "the parent was told already";
    EXPECT_TRUE(slots.TakeWaiting(Start + HelperRequestLife));
}

TEST(HelperSlots, ALifeEndsOnTheHelpersClockAndItsAnswerIsThenDropped) {
    CountingSlots counting;
    HelperSlots& slots = counting.slots;
    const HelperRequest request{Address("192.0.2.2"), 7, 1};
    slots.Admit(request, Start);
    EXPECT_EQ(slots.NextExpiry(), Start + HelperRequestLife);
    EXPECT_FALSE(slots.Expire(Start + HelperRequestLife - 1ns));
    const auto ended = slots.Expire(Start + HelperRequestLife);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->request, request);
    EXPECT_FALSE(ended->answered);
    EXPECT_FALSE(slots.AnyOutstanding());
    // The slot is not expired first here: Answer itself must compare the time with the life's end.
    const std::uint32_t wire = slots.Admit(request, Start)->wire;
    EXPECT_FALSE(slots.Answer(Kind::Reply, wire, request.destination, Start + HelperRequestLife))
        << "an answer as its life ends";
}

TEST(HelperSlots, WaitingRequestsGoInTheOrderTheyCame) {
    CountingSlots counting;
    HelperSlots& slots = counting.slots;
    for (std::uint16_t sequence = 0; sequence < HelperSlots::Count; ++sequence) {
        slots.Admit({Address("192.0.2.2"), 1, sequence}, Start);
    }
    for (std::uint16_t sequence = 100; sequence < 103; ++sequence) {
        ASSERT_FALSE(slots.Admit({Address("127.0.0.1"), 1, sequence}, Start));
    }
    for (std::uint16_t sequence = 100; sequence < 103; ++sequence) {
        // One call ends one slot, although all the first ones have run out by now. Were they all
        // ended at once, the next round would find nothing to expire.
        ASSERT_TRUE(slots.Expire(Start + HelperRequestLife));
        const auto next = slots.TakeWaiting(Start + HelperRequestLife);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->request.sequence, sequence);
    }
}

// The kernel filter passes exactly what an answer may still come for: drawn numbers that
// meet an outstanding request's move on, and each answer or end narrows the set.
TEST(HelperSlots, AwaitedAreExactlyTheOutstandingUnansweredWires) {
    // Traced: 5 is free; the second 5 is taken and moves on to 6; 9 is free; 6 is taken by then
    // and moves on to 7. A collision counts upwards and draws no new number, so four draws are
    // enough.
    std::vector<std::uint32_t> draws{5, 5, 9, 6};
    std::size_t drawn = 0;
    HelperSlots slots([&] { return draws[drawn++]; });
    const HelperRequest request{Address("192.0.2.2"), 1, 1};
    for (int i = 0; i < 4; ++i) {
        // Admitted 1 ms apart, so that at Start + HelperRequestLife only the first one, wire 5,
        // has reached its end.
        slots.Admit(request, Start + std::chrono::milliseconds(i));
    }
    EXPECT_EQ(slots.Awaited(), (std::vector<std::uint32_t>{5, 6, 7, 9}));
    slots.Answer(Kind::Reply, 6, request.destination, Start);
    // An error takes 9 out of the awaited set but not out of its slot, unlike the reply to 6
    // above.
    slots.Answer(Kind::Error, 9, request.destination, Start);
    EXPECT_EQ(slots.Awaited(), (std::vector<std::uint32_t>{5, 7}));
    slots.Expire(Start + HelperRequestLife);
    EXPECT_EQ(slots.Awaited(), (std::vector<std::uint32_t>{7}));
    slots.Unsent(7);
    EXPECT_EQ(slots.Awaited(), std::vector<std::uint32_t>{});
    EXPECT_TRUE(slots.AnyOutstanding()) << "the errored one keeps its slot";
}

}  // namespace
