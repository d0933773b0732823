#include "core/AddressStore.h"

#include <atomic>
#include <limits>
#include <mutex>

#include "core/Exceptions.h"

void AddressStore::AppendRow(std::string_view text, Mark mark) {
    std::unique_lock guard(lock_);
    if (marks_.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw Exception("The address list is full");
    }
    // An append that runs out of memory leaves the rows as they were, so that a later row
    // neither starts with this one's bytes nor takes its text from another index.
    const std::size_t textSize = text_.size();
    try {
        text_.insert(text_.end(), text.begin(), text.end());
        textEnd_.PushBack(text_.size());
        marks_.push_back(static_cast<std::int8_t>(mark));
    } catch (...) {
        text_.resize(textSize);
        textEnd_.Truncate(marks_.size());
        throw;
    }
}

void AddressStore::Clear() {
    std::unique_lock guard(lock_);
    ++generation_;
    // Give the memory back: a cleared list of a million rows should not keep its megabytes.
    std::vector<char>().swap(text_);
    textEnd_.Release();
    std::vector<std::int8_t>().swap(marks_);
}

std::string_view AddressStore::RowText(std::int32_t index) const {
    const auto row = static_cast<std::size_t>(index);
    const std::uint64_t begin = textEnd_.Begin(row);
    return {text_.data() + begin, static_cast<std::size_t>(textEnd_.End(row) - begin)};
}

void AddressStore::StoreMark(std::int32_t index, Mark mark) {
    std::atomic_ref(marks_[static_cast<std::size_t>(index)])
        .store(static_cast<std::int8_t>(mark), std::memory_order_relaxed);
    if (marksChanged_) {
        marksChanged_(index, index);
    }
}

void AddressStore::SetRowMark(std::int32_t index, Mark mark) {
    std::shared_lock guard(lock_);
    StoreMark(index, mark);
}

void AddressStore::SetMarksChangedHandler(MarksChanged handler) {
    std::unique_lock guard(lock_);
    marksChanged_ = std::move(handler);
}

std::int32_t AddressStore::RowCount() const {
    std::shared_lock guard(lock_);
    return static_cast<std::int32_t>(marks_.size());
}

Mark AddressStore::RowMark(std::int32_t index) const {
    // No lock: only this thread moves the array, and workers store marks atomically.
    return static_cast<Mark>(
        std::atomic_ref(marks_[static_cast<std::size_t>(index)]).load(std::memory_order_relaxed));
}

std::optional<AddressStore::ProbeRow> AddressStore::RowProbeText(std::int32_t index) const {
    std::shared_lock guard(lock_);
    if (index < 0 || static_cast<std::size_t>(index) >= marks_.size()) {
        return std::nullopt;
    }
    ProbeRow row{{generation_, index}, {}};
    const std::string_view text = RowText(index);
    row.text.reserve(text.size() + 2);
    row.text.append(text).append("\r\n");
    return row;
}

bool AddressStore::SetRowMark(RowRef row, Mark mark) {
    std::shared_lock guard(lock_);
    if (row.generation != generation_ || row.index < 0 ||
        static_cast<std::size_t>(row.index) >= marks_.size()) {
        return false;
    }
    StoreMark(row.index, mark);
    return true;
}
