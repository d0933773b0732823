#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <memory>

// An array that grows in blocks that never move: block b holds FirstBlock << b elements, so
// no element is ever copied and 22 blocks hold four million times FirstBlock. Other threads
// may read the elements below a count that the writer published after writing them, with no
// lock: growing only adds a block and never touches the ones in use.
//
// Threading contract: one writer (Grow, and the elements not published yet); the owner
// publishes and guards the count. Elements are left uninitialised, so that the pages of a
// block stay out of memory until they are written.
template <class T, std::size_t FirstBlock>
class StableArray {
public:
    static constexpr std::size_t Blocks = 22;
    static constexpr std::size_t MaxSize = ((std::size_t{1} << Blocks) - 1) * FirstBlock;

    T& operator[](std::size_t index) const {
        const std::size_t block = BlockOf(index);
        return blocks_[block][index - BlockBegin(block)];
    }

    // Makes every index below end usable; end is at most MaxSize. Throws std::bad_alloc,
    // keeping the blocks made before.
    void Grow(std::size_t end) {
        if (end == 0) {
            return;
        }
        for (const std::size_t last = BlockOf(end - 1); made_ <= last; ++made_) {
            blocks_[made_] = std::make_unique_for_overwrite<T[]>(FirstBlock << made_);
        }
    }

    // Where count elements that may start at position at the earliest lie within one block:
    // position itself, or the beginning of the first later block that holds them. MaxSize
    // when no block does.
    static std::size_t PlaceInOneBlock(std::size_t position, std::size_t count) {
        for (std::size_t block = BlockOf(position); block < Blocks; ++block) {
            const std::size_t begin = std::max(position, BlockBegin(block));
            if (begin + count <= BlockBegin(block + 1)) {
                return begin;
            }
        }
        return MaxSize;
    }
    // The beginning of elements that end at end and were placed by PlaceInOneBlock at after
    // at the earliest.
    static std::size_t PlacedBegin(std::size_t after, std::size_t end) {
        if (end == after) {
            return after;
        }
        const std::size_t block = BlockOf(end - 1);
        return BlockOf(after) == block ? after : BlockBegin(block);
    }

    // Calls visit(first, count) for each block in turn until count elements in all.
    template <class Visit>
    void ForEachSpan(std::size_t count, Visit visit) const {
        for (std::size_t block = 0; count > 0; ++block) {
            const std::size_t size = std::min(count, FirstBlock << block);
            visit(blocks_[block].get(), size);
            count -= size;
        }
    }

private:
    static constexpr std::size_t BlockBegin(std::size_t block) {
        return ((std::size_t{1} << block) - 1) * FirstBlock;
    }
    static std::size_t BlockOf(std::size_t index) {
        return static_cast<std::size_t>(std::bit_width(index / FirstBlock + 1)) - 1;
    }

    std::array<std::unique_ptr<T[]>, Blocks> blocks_;
    std::size_t made_ = 0;  // blocks made so far, always the first ones
};
