#include "core/list/AddressStore.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <limits>
#include <span>

#include "core/Exceptions.h"
#include "core/list/StableArray.h"

namespace {

// The changed marks as one word, first row in the high half and last row in the low half, so
// that many writers widen the range with one compare-and-swap. Empty: first above last.
constexpr std::uint64_t NoMarks = std::uint64_t{std::numeric_limits<std::uint32_t>::max()} << 32;

std::uint64_t Widened(std::uint64_t range, std::int32_t first, std::int32_t last) {
    const auto wideFirst =
        std::min(static_cast<std::uint32_t>(range >> 32), static_cast<std::uint32_t>(first));
    const auto wideLast =
        std::max(static_cast<std::uint32_t>(range), static_cast<std::uint32_t>(last));
    return std::uint64_t{wideFirst} << 32 | wideLast;
}

}  // namespace

// The rows from one clear to the next.
struct AddressStore::Rows {
    // Written by the GUI thread; what lies below count is published and never changes again,
    // marks apart.
    StableArray<char, 64 * 1024> text;
    // Where each row's text ends in text, in five bytes: lists beyond a terabyte of text are
    // refused.
    StableArray<std::uint32_t, 1024> endLow;
    StableArray<std::uint8_t, 1024> endHigh;
    StableArray<std::int8_t, 1024> marks;  // through std::atomic_ref only
    std::uint64_t textEnd = 0;             // GUI thread only

    // Apart from the arrays' pointers, which every reader loads: the GUI thread writes these.
    alignas(64) std::atomic<std::int32_t> count{0};
    std::atomic<bool> cleared{false};
    // Apart again: every worker writes this one.
    alignas(64) std::atomic<std::uint64_t> changedMarks{NoMarks};

    std::uint64_t End(std::size_t row) const {
        return std::uint64_t{endHigh[row]} << 32 | endLow[row];
    }
    std::string_view Text(std::size_t row) const {
        const std::uint64_t end = End(row);
        const std::uint64_t begin = decltype(text)::PlacedBegin(row == 0 ? 0 : End(row - 1), end);
        if (begin == end) {
            return {};  // an empty text may lie where no block has been made
        }
        return {&text[begin], static_cast<std::size_t>(end - begin)};
    }
    void StoreMark(std::int32_t row, Mark mark) {
        std::atomic_ref(marks[static_cast<std::size_t>(row)])
            .store(static_cast<std::int8_t>(mark), std::memory_order_relaxed);
        RecordMarks(row, row);
    }
    void RecordMarks(std::int32_t first, std::int32_t last) {
        std::uint64_t seen = changedMarks.load();
        for (std::uint64_t wide; (wide = Widened(seen, first, last)) != seen;) {
            if (changedMarks.compare_exchange_weak(seen, wide)) {
                break;
            }
        }
    }
};

struct AddressStore::Wake {
    std::function<void()> call;  // set before any worker view is made, never again
    std::atomic<bool> pending{false};
#ifndef NDEBUG
    std::function<void()> lookPause;  // GUI thread only
#endif

    // Changes are recorded before the wake-up and the look clears pending before it collects
    // them, both sequentially consistent: a change the look missed finds pending cleared.
    void Raise() {
        if (call && !pending.load() && !pending.exchange(true)) {
            call();
        }
    }
    // The look's first step: a change from here on wakes the GUI side again.
    void Lower() {
#ifndef NDEBUG
        if (lookPause) {
            lookPause();
        }
#endif
        pending.store(false);
    }
};

AddressStore::AddressStore() : wake_(std::make_shared<Wake>()), rows_(std::make_shared<Rows>()) {}

AddressStore::~AddressStore() {
    rows_->cleared.store(true, std::memory_order_release);
}

void AddressStore::SetWake(std::function<void()> wake) {
    gui_.AssertOwner();
    assert(!wake_->call && "the wake-up is set once");
    wake_->call = std::move(wake);
}

void AddressStore::AppendRow(std::string_view text, Mark mark) {
    gui_.AssertOwner();
    Rows& rows = *rows_;
    const auto row = static_cast<std::size_t>(rows.count.load(std::memory_order_relaxed));
    if (row >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw Exception("The address list is full");
    }
    const std::size_t begin = decltype(rows.text)::PlaceInOneBlock(rows.textEnd, text.size());
    const std::uint64_t end = begin + text.size();
    if (begin == decltype(rows.text)::MaxSize || end >> 40 != 0) {
        throw Exception("The address list is full");
    }
    // Growing may run out of memory; nothing is published before every part is in place, so
    // a failed append leaves the rows as they were.
    rows.text.Grow(end);
    rows.endLow.Grow(row + 1);
    rows.endHigh.Grow(row + 1);
    rows.marks.Grow(row + 1);
    if (!text.empty()) {
        std::copy(text.begin(), text.end(), &rows.text[begin]);
    }
    rows.endLow[row] = static_cast<std::uint32_t>(end);
    rows.endHigh[row] = static_cast<std::uint8_t>(end >> 32);
    std::atomic_ref(rows.marks[row])
        .store(static_cast<std::int8_t>(mark), std::memory_order_relaxed);
    rows.textEnd = end;
    rows.count.store(static_cast<std::int32_t>(row + 1), std::memory_order_release);
    wake_->Raise();
}

void AddressStore::SetRowMark(std::int32_t index, Mark mark) {
    gui_.AssertOwner();
    rows_->StoreMark(index, mark);
    wake_->Raise();
}

void AddressStore::ResetMarks() {
    gui_.AssertOwner();
    const std::int32_t count = RowCount();
    if (count == 0) {
        return;
    }
    rows_->marks.ForEachSpan(
        static_cast<std::size_t>(count), [](std::int8_t* marks, std::size_t size) {
            for (std::int8_t& mark : std::span(marks, size)) {
                std::atomic_ref(mark).store(MarkNotProbed, std::memory_order_relaxed);
            }
        });
    rows_->RecordMarks(0, count - 1);
    wake_->Raise();
}

void AddressStore::Clear() {
    gui_.AssertOwner();
    auto fresh = std::make_shared<Rows>();
    rows_->cleared.store(true, std::memory_order_release);
    // The old rows go with the last view that holds them, maybe on a worker's thread.
    rows_ = std::move(fresh);
}

std::int32_t AddressStore::RowCount() const {
    gui_.AssertOwner();
    return rows_->count.load(std::memory_order_relaxed);
}

std::string_view AddressStore::RowText(std::int32_t index) const {
    gui_.AssertOwner();
    return rows_->Text(static_cast<std::size_t>(index));
}

Mark AddressStore::RowMark(std::int32_t index) const {
    gui_.AssertOwner();
    return static_cast<Mark>(std::atomic_ref(rows_->marks[static_cast<std::size_t>(index)])
                                 .load(std::memory_order_relaxed));
}

AddressStore::Changes AddressStore::TakeChanges() {
    gui_.AssertOwner();
    wake_->Lower();
    const std::uint64_t marks = rows_->changedMarks.exchange(NoMarks);
    const auto first = static_cast<std::uint32_t>(marks >> 32);
    const auto last = static_cast<std::uint32_t>(marks);
    if (first > last) {
        return {RowCount(), 0, -1};
    }
    return {RowCount(), static_cast<std::int32_t>(first), static_cast<std::int32_t>(last)};
}

#ifndef NDEBUG
void AddressStore::SetLookPause(std::function<void()> pause) {
    gui_.AssertOwner();
    wake_->lookPause = std::move(pause);
}
#endif

AddressStore::WorkerView AddressStore::ForWorker() const {
    gui_.AssertOwner();
    return WorkerView(rows_, wake_);
}

AddressStore::WorkerView::WorkerView(std::shared_ptr<Rows> rows, std::shared_ptr<Wake> wake)
    : rows_(std::move(rows)), wake_(std::move(wake)) {}
AddressStore::WorkerView::WorkerView(WorkerView&&) noexcept = default;
AddressStore::WorkerView& AddressStore::WorkerView::operator=(WorkerView&&) noexcept = default;
AddressStore::WorkerView::~WorkerView() = default;

std::int32_t AddressStore::WorkerView::RowCount() {
    if (rows_ && rows_->cleared.load(std::memory_order_acquire)) {
        rows_.reset();
    }
    return rows_ ? rows_->count.load(std::memory_order_acquire) : 0;
}

std::optional<std::string> AddressStore::WorkerView::RowProbeText(std::int32_t index) const {
    if (!rows_ || rows_->cleared.load(std::memory_order_acquire) || index < 0 ||
        index >= rows_->count.load(std::memory_order_acquire)) {
        return std::nullopt;
    }
    const std::string_view text = rows_->Text(static_cast<std::size_t>(index));
    std::string probe;
    probe.reserve(text.size() + 2);
    probe.append(text).append("\r\n");
    return probe;
}

bool AddressStore::WorkerView::MarkProbedRow(std::int32_t index, Mark mark) {
    if (!rows_ || rows_->cleared.load(std::memory_order_acquire) || index < 0 ||
        index >= rows_->count.load(std::memory_order_acquire)) {
        return false;
    }
    rows_->StoreMark(index, mark);
    wake_->Raise();
    return true;
}
