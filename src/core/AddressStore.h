#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/Marks.h"
#include "core/RowEnds.h"

// The rows of the address list: each row an address text (the exact bytes it was loaded with)
// and a result mark.
//
// Threading contract. The rows belong to the GUI thread: it alone appends and clears, under
// the writer lock, and it reads texts and marks without a lock, since nobody else changes the
// structure. Ping workers may call RowCount, RowProbeText and SetRowMark(RowRef) from any
// thread; those take the reader lock. Marks are written through atomic references, so several
// workers and the GUI thread may set them at once.
class AddressStore {
public:
    // A row as one worker saw it: a mark for it is dropped once the list has been cleared,
    // even if new rows have taken its index since.
    struct RowRef {
        std::uint64_t generation;
        std::int32_t index;
    };
    struct ProbeRow {
        RowRef ref;
        std::string text;  // the address text followed by CR LF
    };
    // Called on the thread that changed marks, first and last row inclusive.
    using MarksChanged = std::function<void(std::int32_t first, std::int32_t last)>;

    // GUI thread.
    void AppendRow(std::string_view text, Mark mark);
    void Clear();
    std::string_view RowText(std::int32_t index) const;
    Mark RowMark(std::int32_t index) const;
    void SetRowMark(std::int32_t index, Mark mark);
    // The handler runs under the reader lock; replacing it waits for calls under way.
    void SetMarksChangedHandler(MarksChanged handler);

    // Any thread.
    std::int32_t RowCount() const;
    // Empty when the row is no longer there.
    std::optional<ProbeRow> RowProbeText(std::int32_t index) const;
    // False, and nothing stored, when the row has gone.
    bool SetRowMark(RowRef row, Mark mark);

private:
    void StoreMark(std::int32_t index, Mark mark);

    mutable std::shared_mutex lock_;
    std::vector<char> text_;                  // every row's text, back to back
    RowEnds<std::uint32_t> textEnd_;          // where each row's text ends in text_
    mutable std::vector<std::int8_t> marks_;  // accessed through std::atomic_ref only
    std::uint64_t generation_ = 0;            // counts the clears
    MarksChanged marksChanged_;
};
