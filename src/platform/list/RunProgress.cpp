/*
 * Derives the state of a run from two sources: mark changes in the model move the progress
 * forward, and a repeating timer notices that no worker is left. The timer ticks only while
 * running_ is set, so an idle list costs nothing.
 */
#include "platform/list/RunProgress.h"

#include <QAbstractItemModel>
#include <algorithm>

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
}

void RunProgress::MarksChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight) {
    if (topLeft.column() != 0) {
        return;
    }
    // Picks up a run that nobody announced, or that LookAtWorkers ended before its workers
    // appeared.
    if (!running_ && TThread::Running() > 0) {
        running_ = true;
        workers_.start();
    }
    if (running_) {
        // bottomRight is inclusive: a change ending at row 4 gives 5 rows done. Outside a run the
        // count stays.
        rowsDone_ = std::min(bottomRight.row() + 1, Rows());
    }
    emit Changed();
}

void RunProgress::LookAtWorkers() {
    if (TThread::Running() > 0) {
        return;
    }
    workers_.stop();
    running_ = false;
    emit Changed();
}
