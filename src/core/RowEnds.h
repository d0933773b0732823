#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

// Where each row's text ends in one buffer that holds the texts back to back, in the width of
// Low per row. The bits above Low change seldom, so they are kept once per change, as the
// first row whose end reaches the new value, rather than in every row: a million rows take
// 4 MB with 32-bit ends, where 64-bit ones took 8, and the total stays unlimited.
//
// Threading contract: none of its own; the owner's lock guards it.
template <class Low>
class RowEnds {
public:
    std::size_t Size() const { return low_.size(); }

    std::uint64_t End(std::size_t row) const {
        const auto high = static_cast<std::uint64_t>(
            std::upper_bound(firstRowAtStep_.begin(), firstRowAtStep_.end(), row) -
            firstRowAtStep_.begin());
        return high << LowBits | low_[row];
    }
    std::uint64_t Begin(std::size_t row) const { return row == 0 ? 0 : End(row - 1); }

    // end is at least the end pushed last.
    void PushBack(std::uint64_t end) {
        while (firstRowAtStep_.size() < end >> LowBits) {
            firstRowAtStep_.push_back(low_.size());
        }
        low_.push_back(static_cast<Low>(end));
    }
    // Keeps the first rows only; never throws.
    void Truncate(std::size_t rows) {
        low_.resize(std::min(rows, low_.size()));
        firstRowAtStep_.erase(
            std::lower_bound(firstRowAtStep_.begin(), firstRowAtStep_.end(), rows),
            firstRowAtStep_.end());
    }
    // Empties it and gives the memory back.
    void Release() {
        std::vector<Low>().swap(low_);
        std::vector<std::size_t>().swap(firstRowAtStep_);
    }

private:
    static constexpr int LowBits = std::numeric_limits<Low>::digits;
    static_assert(!std::numeric_limits<Low>::is_signed && LowBits < 64);

    std::vector<Low> low_;
    // Entry k: the first row whose end is (k + 1) << LowBits or more.
    std::vector<std::size_t> firstRowAtStep_;
};
