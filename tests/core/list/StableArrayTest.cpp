#include <gtest/gtest.h>

#include <vector>

#include "core/list/StableArray.h"

namespace {

// Blocks of 4, 8, 16, 32, ... elements, beginning at 0, 4, 12, 28, ...
using Small = StableArray<char, 4>;

}  // namespace

// A run lies in one block: where it was asked for, or at the beginning of the first later
// block that holds it; PlacedBegin finds its beginning again from where it ends.
TEST(StableArray, PlacesEachRunInOneBlockAndFindsItAgain) {
    struct Case {
        std::size_t position;
        std::size_t count;
        std::size_t placed;
        const char* note;
    };
    const Case cases[] = {
        {0, 4, 0, "fills the first block"},
        {3, 1, 3, "the last element of a block"},
        {1, 4, 4, "too long for the rest of the first block: the second"},
        {4, 0, 4, "an empty run stays where it is"},
        {5, 9, 12, "longer than the second block: the third"},
        {0, 17, 28, "longer than three blocks: the first that holds it"},
        {12, 16, 12, "a whole block from its beginning"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Small::PlaceInOneBlock(c.position, c.count), c.placed) << c.note;
        EXPECT_EQ(Small::PlacedBegin(c.position, c.placed + c.count), c.placed) << c.note;
    }
    EXPECT_EQ(Small::PlaceInOneBlock(0, (Small::MaxSize + 4) / 2 + 1), Small::MaxSize)
        << "longer than the last block";
}

TEST(StableArray, ElementsStayWhereTheyAreAsItGrows) {
    StableArray<int, 4> array;
    array.Grow(1);
    array[0] = -1;
    const int* first = &array[0];
    for (int i = 1; i < 100; ++i) {
        array.Grow(static_cast<std::size_t>(i) + 1);
        array[static_cast<std::size_t>(i)] = i;
    }
    EXPECT_EQ(&array[0], first);
    EXPECT_EQ(array[0], -1);
    EXPECT_EQ(array[99], 99);
    std::vector<std::size_t> spans;
    array.ForEachSpan(30, [&](int* elements, std::size_t count) {
        spans.push_back(count);
        const std::size_t block = spans.size() - 1;
        EXPECT_EQ(elements, &array[(std::size_t{4} << block) - 4]) << "block " << block;
    });
    EXPECT_EQ(spans, (std::vector<std::size_t>{4, 8, 16, 2}));
}
