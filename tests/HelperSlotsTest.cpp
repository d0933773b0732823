/*
 * Checks how HelperSlots limits the echo requests outstanding at once: Admit fills a slot or makes
 * the request wait, Answer and Expire free a slot, and TakeWaiting hands over a request that had
 * to wait. The tests pass the time points in themselves, so a life can end without any sleeping.
 * The parameterised cases check the range of identifiers in use, which may run on from 65535 to 0.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/echo/HelperSlots.h"

namespace {

using namespace std::chrono_literals;
using Clock = HelperSlots::Clock;

std::uint32_t Address(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

const Clock::time_point Start{1h};

TEST(HelperSlots, AnAnswerFreesOneSlotAndOnlyOfTheRequestItAnswers) {
    HelperSlots slots;
    const HelperRequest silent{Address("192.0.2.2"), 7, 1};
    // Fills all slots but one. Identical requests are not merged: each call takes a slot of its
    // own.
    for (std::size_t i = 0; i + 1 < HelperSlots::Count; ++i) {
        ASSERT_EQ(slots.Admit(silent, Start), HelperSlots::Admission::SendNow);
    }
    ASSERT_EQ(slots.Admit({Address("127.0.0.1"), 7, 1}, Start), HelperSlots::Admission::SendNow);
    EXPECT_EQ(slots.Admit(silent, Start), HelperSlots::Admission::Waits) << "all slots taken";
    EXPECT_FALSE(slots.Answer(7, 1, Address("192.0.2.9"), Start)) << "from another host";
    EXPECT_FALSE(slots.Answer(7, 2, Address("127.0.0.1"), Start)) << "another sequence";
    EXPECT_FALSE(slots.Answer(8, 1, Address("127.0.0.1"), Start)) << "another identifier";
    // None of the three near misses freed a slot, so the waiting request must stay where it is.
    EXPECT_FALSE(slots.TakeWaiting(Start));
    EXPECT_TRUE(slots.Answer(7, 1, Address("127.0.0.1"), Start));
    EXPECT_FALSE(slots.Answer(7, 1, Address("127.0.0.1"), Start)) << "answered already";
    // One slot came free, and the waiting request takes it.
    const auto next = slots.TakeWaiting(Start);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->destination, silent.destination);
    EXPECT_FALSE(slots.TakeWaiting(Start));
}

TEST(HelperSlots, ALifeEndsOnTheHelpersClockAndItsAnswerIsThenDropped) {
    HelperSlots slots;
    const HelperRequest request{Address("192.0.2.2"), 7, 1};
    slots.Admit(request, Start);
    EXPECT_EQ(slots.NextExpiry(), Start + HelperRequestLife);
    // A request still lives 1 ns before its end and is over at the exact end; Answer below keeps
    // the same limit.
    EXPECT_FALSE(slots.Expire(Start + HelperRequestLife - 1ns));
    const auto ended = slots.Expire(Start + HelperRequestLife);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->sequence, 1);
    EXPECT_FALSE(slots.AnyOutstanding());
    slots.Admit(request, Start);
    EXPECT_FALSE(slots.Answer(7, 1, request.destination, Start + HelperRequestLife))
        << "an answer as its life ends";
}

TEST(HelperSlots, WaitingRequestsGoInTheOrderTheyCame) {
    HelperSlots slots;
    for (std::uint16_t sequence = 0; sequence < HelperSlots::Count; ++sequence) {
        slots.Admit({Address("192.0.2.2"), 1, sequence}, Start);
    }
    for (std::uint16_t sequence = 100; sequence < 103; ++sequence) {
        ASSERT_EQ(slots.Admit({Address("127.0.0.1"), 1, sequence}, Start),
                  HelperSlots::Admission::Waits);
    }
    for (std::uint16_t sequence = 100; sequence < 103; ++sequence) {
        // Each call hands back one ended request, which makes room for one waiting request per
        // pass.
        ASSERT_TRUE(slots.Expire(Start + HelperRequestLife));
        const auto next = slots.TakeWaiting(Start + HelperRequestLife);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->sequence, sequence);
    }
}

struct RangeCase {
    const char* name;
    std::vector<std::uint16_t> identifiers;
    std::uint16_t first;
    // Wider than first, because a range over all 65536 identifiers would not fit in 16 bits.
    std::uint32_t count;
};

class OutstandingIdentifiers : public ::testing::TestWithParam<RangeCase> {};

TEST_P(OutstandingIdentifiers, AreTheSmallestRangeThatHoldsThem) {
    HelperSlots slots;
    std::uint16_t sequence = 0;
    for (const std::uint16_t identifier : GetParam().identifiers) {
        slots.Admit({Address("127.0.0.1"), identifier, sequence++}, Start);
    }
    const auto range = slots.OutstandingIdentifiers();
    ASSERT_TRUE(range);
    EXPECT_EQ(range->first, GetParam().first);
    EXPECT_EQ(range->count, GetParam().count);
}

// Repeated counts 10 too, though no request uses it. AcrossTheWrap holds 65534, 65535, 0 and 1,
// hence 4. TheShortWayRound takes the 536 numbers from 65000 to 65535 plus 0, which gives 537;
// going up from 0 to 65000 would take 65001.
INSTANTIATE_TEST_SUITE_P(
    Ranges, OutstandingIdentifiers,
    ::testing::Values(RangeCase{"One", {500}, 500, 1}, RangeCase{"Repeated", {9, 9, 11}, 9, 3},
                      RangeCase{"InARow", {12, 10, 11}, 10, 3},
                      RangeCase{"AcrossTheWrap", {65534, 1, 65535, 0}, 65534, 4},
                      RangeCase{"TheShortWayRound", {0, 65000}, 65000, 537}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

TEST(HelperSlots, NoIdentifiersWhileNothingIsOutstanding) {
    HelperSlots slots;
    EXPECT_FALSE(slots.OutstandingIdentifiers());
    EXPECT_FALSE(slots.NextExpiry());
}

}  // namespace
