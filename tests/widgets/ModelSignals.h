#pragma once

#include <QList>
#include <QModelIndex>
#include <QVariant>
#include <tuple>

// The first and last cell of a dataChanged signal as a QSignalSpy keeps it: first row, first
// column, last row, last column.
inline std::tuple<int, int, int, int> ChangedCells(const QList<QVariant>& signal) {
    const auto topLeft = signal[0].value<QModelIndex>();
    const auto bottomRight = signal[1].value<QModelIndex>();
    return {topLeft.row(), topLeft.column(), bottomRight.row(), bottomRight.column()};
}
