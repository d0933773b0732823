#include <gtest/gtest.h>

#include <bitset>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "core/echo/EchoIds.h"

namespace {

constexpr std::size_t Span = 65536;

EchoIds NewHandle() {
    return EchoIds::ForNewHandle().value();
}

TEST(EchoIds, IdentifiersComeRoundOnlyAfter65536Handles) {
    const std::uint16_t first = NewHandle().Identifier();
    auto seen = std::make_unique<std::bitset<Span>>();
    seen->set(first);
    for (std::size_t i = 1; i < Span; ++i) {
        const std::uint16_t identifier = NewHandle().Identifier();
        ASSERT_FALSE(seen->test(identifier)) << "handle " << i << " after the first";
        seen->set(identifier);
    }
    EXPECT_EQ(NewHandle().Identifier(), first);
}

TEST(EchoIds, SequenceNumbersCarryOnAcrossHandles) {
    EchoIds first = NewHandle();
    const std::uint16_t start = first.NextSequence();
    EchoIds second = NewHandle();
    EXPECT_EQ(second.NextSequence(), static_cast<std::uint16_t>(start + 1))
        << "a new handle started its count again";
    // Requests of handles side by side, in turn.
    auto seen = std::make_unique<std::bitset<Span>>();
    seen->set(start);
    seen->set(static_cast<std::uint16_t>(start + 1));
    for (std::size_t i = 2; i < Span; ++i) {
        const std::uint16_t sequence = (i % 2 == 0 ? first : second).NextSequence();
        ASSERT_FALSE(seen->test(sequence)) << "request " << i << " after the first";
        seen->set(sequence);
    }
}

TEST(EchoIds, HandlesOpenedAtOnceOnManyThreadsGetDistinctIdentifiers) {
    constexpr int Threads = 4;
    constexpr int PerThread = 10000;
    std::vector<std::vector<std::uint16_t>> taken(Threads);
    {
        std::vector<std::jthread> openers;
        for (auto& identifiers : taken) {
            openers.emplace_back([&identifiers] {
                for (int i = 0; i < PerThread; ++i) {
                    identifiers.push_back(NewHandle().Identifier());
                }
            });
        }
    }
    auto seen = std::make_unique<std::bitset<Span>>();
    for (const auto& identifiers : taken) {
        for (const std::uint16_t identifier : identifiers) {
            ASSERT_FALSE(seen->test(identifier)) << "identifier " << identifier << " twice";
            seen->set(identifier);
        }
    }
}

// Each process starts its identifiers and sequence numbers at a random point of its own, so
// that two copies of the program that ask one host meet only by chance. Four fresh processes
// with one start for all is the sign of a fixed one: by chance, each check below fails once
// in 2^48 runs.
TEST(EchoIds, EachProcessStartsAtAPointOfItsOwn) {
    std::set<unsigned> identifiers;
    std::set<unsigned> sequences;
    for (int process = 0; process < 4; ++process) {
        FILE* output = popen(ZENTREL_ECHO_IDS_START, "r");
        ASSERT_NE(output, nullptr) << std::strerror(errno);
        unsigned identifier = 0;
        unsigned sequence = 0;
        const int read = std::fscanf(output, "%u %u", &identifier, &sequence);
        ASSERT_EQ(pclose(output), 0) << ZENTREL_ECHO_IDS_START " failed";
        ASSERT_EQ(read, 2);
        identifiers.insert(identifier);
        sequences.insert(sequence);
    }
    EXPECT_GT(identifiers.size(), 1u)
        << "every process's first identifier was " << *identifiers.begin();
    EXPECT_GT(sequences.size(), 1u)
        << "every process's first sequence number was " << *sequences.begin();
}

}  // namespace
