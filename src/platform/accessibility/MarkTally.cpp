/*
 * Keeps running totals of replied and unanswered rows in step with a list model, so that reading
 * them needs no walk over the list. marks_ holds the mark each row was last counted with, and a
 * change takes the old marks out of the totals before the new ones go in. While counting is off
 * the model's signals are ignored, and turning it on reads the whole model afresh.
 */
#include "platform/accessibility/MarkTally.h"

#include <QAbstractItemModel>
#include <algorithm>
#include <cstdint>

#include "core/list/Marks.h"
#include "platform/list/MarkRole.h"

// One byte a row holds every mark.
static_assert(std::ranges::all_of(MarkKinds, [](const MarkKind& kind) {
    return kind.mark >= INT8_MIN && kind.mark <= INT8_MAX;
}));

namespace {

// What a mark adds to the counts.
MarkCounts Counted(std::int32_t mark) {
    const MarkKind& kind = KindOf(mark);
    // A mark whose kind is neither probed nor replied adds to neither count.
    return {kind.replied, kind.probed && !kind.replied};
}

}  // namespace

MarkTally::MarkTally(const QAbstractItemModel& model, QObject* parent)
    : QObject(parent), model_(model) {
    connect(&model_, &QAbstractItemModel::dataChanged, this, &MarkTally::Changed);
    connect(&model_, &QAbstractItemModel::rowsInserted, this, &MarkTally::Inserted);
    connect(&model_, &QAbstractItemModel::rowsAboutToBeRemoved, this, &MarkTally::Removing);
    connect(&model_, &QAbstractItemModel::modelReset, this, &MarkTally::Reset);
}

void MarkTally::SetCounting(bool counting) {
    counting_ = counting;
    Reset();
}

// Takes the marks of rows first to last out of the counts (sign -1), or reads them from the
// model and puts them in (sign +1).
void MarkTally::Count(int first, int last, int sign) {
    for (int row = first; row <= last; ++row) {
        auto& mark = marks_[static_cast<std::size_t>(row)];
        if (sign > 0) {
            mark = static_cast<std::int8_t>(model_.index(row, 0).data(MarkRole).toInt());
        }
        const MarkCounts counted = Counted(mark);
        replied_ += sign * counted.replied;
        noReply_ += sign * counted.noReply;
    }
}

MarkCounts MarkTally::Within(int rows) const {
    // While counting is off marks_ is empty, so any number of rows gives zeros from here.
    if (static_cast<std::size_t>(rows) >= marks_.size()) {
        return {replied_, noReply_};
    }
    MarkCounts counts;
    for (auto mark = marks_.begin(); mark != marks_.begin() + rows; ++mark) {
        const MarkCounts counted = Counted(*mark);
        counts.replied += counted.replied;
        counts.noReply += counted.noReply;
    }
    return counts;
}

void MarkTally::Changed(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                        const QList<int>& roles) {
    if (counting_ && IsMarkChange(topLeft, roles)) {
        // The model already holds the new marks, so the old ones come out by the stored bytes
        // first: a row going from no reply to replied takes noReply_ from 3 to 2, then replied_
        // from 9 to 10.
        Count(topLeft.row(), bottomRight.row(), -1);
        Count(topLeft.row(), bottomRight.row(), +1);
    }
}

void MarkTally::Inserted(const QModelIndex&, int first, int last) {
    if (counting_) {
        // The bytes below shift down to match the model's rows; the placeholders were never
        // counted, so only the +1 pass follows.
        marks_.insert(marks_.begin() + first, static_cast<std::size_t>(last - first + 1),
                      MarkNotProbed);
        Count(first, last, +1);
    }
}

void MarkTally::Removing(const QModelIndex&, int first, int last) {
    if (counting_) {
        // Must come before the erase, which drops the bytes this pass subtracts.
        Count(first, last, -1);
        marks_.erase(marks_.begin() + first, marks_.begin() + last + 1);
    }
}

void MarkTally::Reset() {
    marks_.clear();
    replied_ = 0;
    noReply_ = 0;
    if (counting_) {
        marks_.resize(static_cast<std::size_t>(model_.rowCount()), MarkNotProbed);
        Count(0, model_.rowCount() - 1, +1);
    }
}
