#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/ThreadCheck.h"
#include "core/list/Marks.h"

// The rows of the address list: each row an address text (the exact bytes it was loaded with)
// and a result mark.
//
// Threading contract. The store belongs to the thread that made it, the GUI thread: only
// there may its own operations run, and debug builds assert so. A ping run gets a WorkerView
// instead, which counts, reads probe texts and marks the rows it read, on the run's thread.
//
// Why a worker never holds up the GUI thread: nothing here takes a lock. The rows from one
// clear to the next are append-only and never move (StableArray): the GUI thread writes a row,
// then publishes it with a release store of the count, and a worker reads only below the
// count it loaded. Clear flags the old rows cleared and starts new ones; the old rows live on
// while a worker view still holds them, and the last holder frees them, so nobody waits for a
// reader to leave. Marks are bytes stored atomically.
//
// What changed is recorded for the GUI side to collect with TakeChanges: the row count and
// the range of rows whose marks changed since the last look. The wake-up, set once before
// any worker view is made, tells that side to look: it is called by whichever thread made a
// change, outside every lock, and at most once between two looks.
class AddressStore {
    struct Rows;
    struct Wake;

public:
    class WorkerView;
    struct Changes {
        std::int32_t rowCount;
        // The rows whose marks changed; none when first > last.
        std::int32_t firstMark;
        std::int32_t lastMark;
        bool operator==(const Changes&) const = default;
    };

    AddressStore();
    ~AddressStore();
    AddressStore(const AddressStore&) = delete;
    AddressStore& operator=(const AddressStore&) = delete;

    // GUI thread only, all of them.
    void SetWake(std::function<void()> wake);
    void AppendRow(std::string_view text, Mark mark);
    void SetRowMark(std::int32_t index, Mark mark);
    // Every mark back to MarkNotProbed, recorded as one change of every row.
    void ResetMarks();
    // Deletes every row; the views that workers hold see no row any more.
    void Clear();
    std::int32_t RowCount() const;
    std::string_view RowText(std::int32_t index) const;
    Mark RowMark(std::int32_t index) const;
    Changes TakeChanges();
    // The rows as a run sees them from now on, for the run's own thread.
    WorkerView ForWorker() const;
#ifndef NDEBUG
    // Debug builds: TakeChanges calls pause just before it clears the wake-up, so that a test
    // can make a worker's change land there.
    void SetLookPause(std::function<void()> pause);
#endif

private:
    ThreadCheck gui_;
    std::shared_ptr<Wake> wake_;
    std::shared_ptr<Rows> rows_;
};

// What a ping run may do with the rows, from its own thread: count them, read a probe text,
// mark a row it read. Once the list is cleared the view shows no row and drops every mark,
// even for an index that a new row has taken since.
class AddressStore::WorkerView {
public:
    WorkerView(WorkerView&&) noexcept;
    WorkerView& operator=(WorkerView&&) noexcept;
    ~WorkerView();

    // The rows at this moment; 0 once the list has been cleared, when the view lets go of
    // the old rows.
    std::int32_t RowCount();
    // The row's address text followed by CR LF; empty when the row is not there.
    std::optional<std::string> RowProbeText(std::int32_t index) const;
    // False, and nothing stored, when the row has gone.
    bool MarkProbedRow(std::int32_t index, Mark mark);

private:
    friend class AddressStore;
    WorkerView(std::shared_ptr<Rows> rows, std::shared_ptr<Wake> wake);

    std::shared_ptr<Rows> rows_;
    std::shared_ptr<Wake> wake_;
};
