/*
 * The state of a run comes from two sources: the model's signals, which move rowsDone_, and the
 * worker count, which a timer polls to find the end. RunStarted sets the state and starts the
 * timer; LookAtWorkers stops it once no worker is left.
 */
#include "platform/list/RunProgress.h"

#include <QAbstractItemModel>
#include <algorithm>

#include "core/list/Marks.h"
#include "platform/list/MarkRole.h"
#include "platform/vcl/Thread.h"

namespace {

constexpr int WorkerLookMs = 250;

}  // namespace

RunProgress::RunProgress(const QAbstractItemModel& model, QObject* parent)
    : QObject(parent), model_(model) {
    workers_.setInterval(WorkerLookMs);
    connect(&workers_, &QTimer::timeout, this, &RunProgress::LookAtWorkers);
    connect(&model_, &QAbstractItemModel::dataChanged, this, &RunProgress::MarksChanged);
    for (auto structure : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        connect(&model_, structure, this, &RunProgress::Changed);
    }
    connect(&model_, &QAbstractItemModel::modelReset, this, [this] {
        rowsDone_ = 0;
        emit Changed();
    });
}

int RunProgress::Rows() const {
    return model_.rowCount();
}

void RunProgress::RunStarted() {
    running_ = true;
    rowsDone_ = 0;
    workers_.start();
    emit Changed();
    emit Began();
}

void RunProgress::MarksChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                               const QList<int>& roles) {
    if (!IsMarkChange(topLeft, roles)) {
        return;
    }
    // Marks that arrive while workers run begin a run even if nobody called RunStarted; with no
    // worker left, late marks begin none.
    if (!running_ && TThread::Running() > 0) {
        RunStarted();
    }
    // The run marks its rows in order; marks of no probe (Reset's) are no row done. Only a Reset
    // walks its whole range here, which it has just changed anyway.
    int row = std::min(bottomRight.row(), Rows() - 1);
    // Finds the last probed row of the range. If rows 4 to 9 changed and 8 and 9 are not probed,
    // it stops at 7 and rowsDone_ becomes at least 8. With none probed, row ends above the range
    // and the count stays.
    while (row >= topLeft.row() && !KindOf(model_.index(row, 0).data(MarkRole).toInt()).probed) {
        --row;
    }
    if (running_ && row >= topLeft.row()) {
        rowsDone_ = std::max(rowsDone_, row + 1);
    }
    emit Changed();
}

void RunProgress::LookAtWorkers() {
    if (TThread::Running() > 0) {
        return;
    }
    // The state is settled before the signals, so a directly connected listener already reads
    // Running() as false. rowsDone_ keeps its value until the next start or model reset.
    workers_.stop();
    running_ = false;
    emit Changed();
    emit Ended();
}
