#pragma once

#include <QList>
#include <QObject>
#include <QTimer>

class QAbstractItemModel;
class QModelIndex;

// What the window can tell of the ping runs from the list alone: whether one goes on, how
// far the newest marks have come, and how many rows there are. A run ends without a word, so
// while one is believed to go on the worker count is looked at a few times a second. Only
// marks move the progress.
//
// Threading contract: lives on the GUI thread, with the model it watches.
class RunProgress : public QObject {
    Q_OBJECT
public:
    explicit RunProgress(const QAbstractItemModel& model, QObject* parent = nullptr);

    // A run was asked for; it may show its first mark only after a full echo timeout.
    void RunStarted();

    bool Running() const { return running_; }
    // Rows done by the run that set the newest marks: the row after the last one it marked.
    int RowsDone() const { return rowsDone_; }
    int Rows() const;

signals:
    // Something above changed, or the list's marks did; at most once a frame.
    void Changed();
    // A run began, or one ended and no other goes on; each after the Changed it brings.
    void Began();
    void Ended();

private:
    void MarksChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                      const QList<int>& roles);
    void LookAtWorkers();

    const QAbstractItemModel& model_;
    QTimer workers_;
    bool running_ = false;
    int rowsDone_ = 0;
};
