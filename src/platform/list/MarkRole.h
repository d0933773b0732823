#pragma once

#include <QList>
#include <QModelIndex>
#include <Qt>

// The role in which the list's model holds a row's mark (a Mark) in its Result column.
constexpr int MarkRole = Qt::UserRole;

// Whether a change the model tells is one of marks: the Result column, with the mark among the
// roles changed. A caption or a repaint of the same cells is none.
inline bool IsMarkChange(const QModelIndex& topLeft, const QList<int>& roles) {
    return topLeft.column() == 0 && roles.contains(MarkRole);
}
