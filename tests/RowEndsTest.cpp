#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/RowEnds.h"

namespace {

// 8-bit ends step over their width every few rows, as 32-bit ones do after 4 GiB of text.
using SmallEnds = RowEnds<std::uint8_t>;

void ExpectEnds(const SmallEnds& ends, const std::vector<std::uint64_t>& expected) {
    ASSERT_EQ(ends.Size(), expected.size());
    for (std::size_t row = 0; row < expected.size(); ++row) {
        EXPECT_EQ(ends.End(row), expected[row]) << "row " << row;
        EXPECT_EQ(ends.Begin(row), row == 0 ? 0 : expected[row - 1]) << "row " << row;
    }
}

}  // namespace

TEST(RowEnds, KeepEveryEndWhileTheHighPartSteps) {
    // Text lengths: empty rows on a step, a row ending exactly on one, a row that steps over
    // several at once, rows that end short of the next.
    const std::vector<std::uint64_t> lengths{0, 255, 1, 0, 0, 256, 1000, 3, 252, 1, 0, 511, 7};
    SmallEnds ends;
    std::vector<std::uint64_t> expected;
    std::uint64_t end = 0;
    for (const std::uint64_t length : lengths) {
        end += length;
        ends.PushBack(end);
        expected.push_back(end);
    }
    ExpectEnds(ends, expected);

    // Cut back to the rows before a step, then grow again, first by a row short of the step.
    for (const std::size_t keep :
         {std::size_t{7}, std::size_t{5}, std::size_t{2}, std::size_t{0}}) {
        ends.Truncate(keep);
        expected.resize(keep);
        ExpectEnds(ends, expected);
        end = expected.empty() ? 0 : expected.back();
        for (const std::uint64_t length : {0u, 300u, 256u, 1u}) {
            end += length;
            ends.PushBack(end);
            expected.push_back(end);
        }
        ExpectEnds(ends, expected);
    }

    ends.Release();
    EXPECT_EQ(ends.Size(), 0u);
    ends.PushBack(5);
    ExpectEnds(ends, {5});
}
