#pragma once

#include <QList>
#include <QObject>
#include <cstdint>
#include <vector>

class QAbstractItemModel;
class QModelIndex;

// How many rows of the list carry each mark, kept from the model's own signals: a change
// costs in proportion to the rows it touches, not to the list. While it counts, it keeps one
// byte a row, the mark last seen. Only mark changes count (IsMarkChange).
//
// Threading contract: lives on the GUI thread, with the model it watches.
struct MarkCounts {
    int replied = 0;
    int noReply = 0;
};

class MarkTally : public QObject {
    Q_OBJECT
public:
    MarkTally(const QAbstractItemModel& model, QObject* parent);

    // Counting starts from the whole list; stopped, the tally holds nothing.
    void SetCounting(bool counting);
    int Replied() const { return replied_; }
    int NoReply() const { return noReply_; }
    // The marks of the first rows alone, the whole list's beyond its end; in proportion to the
    // rows.
    MarkCounts Within(int rows) const;

private:
    void Count(int first, int last, int sign);
    void Changed(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                 const QList<int>& roles);
    void Inserted(const QModelIndex& parent, int first, int last);
    void Removing(const QModelIndex& parent, int first, int last);
    void Reset();

    const QAbstractItemModel& model_;
    bool counting_ = false;
    std::vector<std::int8_t> marks_;
    int replied_ = 0;
    int noReply_ = 0;
};
