// The runs' progress, the tally of marks and the sentences a screen reader is told of the runs,
// on a model of the test's own: only changes of marks count, whatever else the model tells,
// and a run's end tells no more than was done. A worker held by the test stands for the run.
#include <gtest/gtest.h>

#include <QAbstractTableModel>
#include <QSignalSpy>
#include <QStringList>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "core/list/Marks.h"
#include "platform/accessibility/MarkTally.h"
#include "platform/accessibility/RunAnnouncements.h"
#include "platform/list/MarkRole.h"
#include "platform/list/RunProgress.h"
#include "platform/vcl/Thread.h"
#include "widgets/TestApplication.h"

namespace {

// Rows with a mark and a caption in the first column, changed as the test says.
class MarkList : public QAbstractTableModel {
public:
    explicit MarkList(int rows) : marks_(static_cast<std::size_t>(rows), MarkNotProbed) {}

    int rowCount(const QModelIndex& = {}) const override { return static_cast<int>(marks_.size()); }
    int columnCount(const QModelIndex& = {}) const override { return 2; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == MarkRole) {
            return marks_[static_cast<std::size_t>(index.row())];
        }
        return role == Qt::DisplayRole ? QStringLiteral("caption") : QVariant();
    }

    void SetMarks(int first, int last, Mark mark) {
        for (int row = first; row <= last; ++row) {
            marks_[static_cast<std::size_t>(row)] = mark;
        }
        Changed(first, last, {Qt::DecorationRole, MarkRole, Qt::AccessibleTextRole});
    }
    void Changed(int first, int last, const QList<int>& roles) {
        emit dataChanged(index(first, 0), index(last, 0), roles);
    }
    void Clear() {
        beginResetModel();
        marks_.clear();
        endResetModel();
    }

private:
    std::vector<int> marks_;
};

// A run that goes on until the test lets it end.
class HeldWorker : public TThread {
public:
    explicit HeldWorker(std::shared_future<void> end) : end_(std::move(end)) {}

protected:
    void Execute() override { end_.wait(); }

private:
    std::shared_future<void> end_;
};

class Run : public ::testing::Test {
protected:
    explicit Run(int rows = 4) : list_(rows) {
        EnsureApplication();
        tally_.SetCounting(true);
        QObject::connect(&said_, &RunAnnouncements::Said,
                         [this](const QString& sentence) { sentences_.append(sentence); });
    }
    ~Run() override { End(); }

    void Start() {
        end_.emplace();
        TThread::Create<HeldWorker>(end_->get_future().share())->Resume();
        progress_.RunStarted();
    }
    // The worker ends; the progress sees it within its look at the workers.
    void End() {
        if (end_) {
            end_->set_value();
            end_.reset();
            EXPECT_TRUE(WaitUntil([this] { return !progress_.Running(); }));
        }
    }

    MarkList list_;
    RunProgress progress_{list_};
    MarkTally tally_{list_, nullptr};
    RunAnnouncements said_{progress_, tally_, nullptr};
    QStringList sentences_;
    std::optional<std::promise<void>> end_;
};

TEST_F(Run, OnlyMarksMoveTheProgressTheTallyAndTheSentences) {
    Start();
    list_.SetMarks(0, 0, MarkReplied);
    ASSERT_EQ(progress_.RowsDone(), 1);
    const QSignalSpy changed(&progress_, &RunProgress::Changed);
    // On the last row, which a counted change would take for the run's end.
    const std::vector<QList<int>> notMarks = {
        {Qt::DisplayRole, Qt::EditRole},  // a caption
        {Qt::DecorationRole},             // a repaint
        {},
    };
    for (const QList<int>& roles : notMarks) {
        SCOPED_TRACE(roles.size());
        list_.Changed(3, 3, roles);
        EXPECT_EQ(progress_.RowsDone(), 1);
        EXPECT_EQ(tally_.Replied() + tally_.NoReply(), 1);
    }
    EXPECT_EQ(changed.count(), 0) << "a change that is no mark was told as progress";
    EXPECT_EQ(sentences_, QStringList{"Ping started: 4 rows, Ping progress in percent"});

    list_.SetMarks(1, 2, MarkNoReply);
    EXPECT_EQ(progress_.RowsDone(), 3);
    EXPECT_EQ(tally_.NoReply(), 2);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(Run, EndTellsTheOutcomeWithNoMoreThanWasDone) {
    struct Case {
        const char* name;
        int done;
        QString outcome;
    };
    const Case cases[] = {
        {"finished", 4, "Ping finished: 3 replied, 1 no reply"},
        // The last rows keep the marks of the run before; they are not this run's.
        {"halted", 2, "Ping halted: 2 of 4 rows, 1 replied, 1 no reply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list_.SetMarks(0, 3, MarkReplied);
        sentences_.clear();
        Start();
        list_.SetMarks(0, 0, MarkReplied);
        list_.SetMarks(1, 1, MarkNoReply);
        if (c.done == 4) {
            list_.SetMarks(2, 3, MarkReplied);
        }
        End();
        EXPECT_EQ(progress_.RowsDone(), c.done);
        EXPECT_EQ(sentences_,
                  QStringList({"Ping started: 4 rows, Ping progress in percent", c.outcome}));
    }
}

// A mark is a row done, a reply or none as its row of the marks' table says.
TEST_F(Run, EachMarkCountsAsItsTableRowSays) {
    for (const MarkKind& kind : MarkKinds) {
        SCOPED_TRACE(kind.words);
        list_.SetMarks(0, 3, MarkNotProbed);
        Start();
        list_.SetMarks(0, 1, kind.mark);
        const int counted = kind.probed ? 2 : 0;
        EXPECT_EQ(progress_.RowsDone(), counted);
        EXPECT_EQ(tally_.Replied(), kind.replied ? counted : 0);
        EXPECT_EQ(tally_.NoReply(), kind.replied ? 0 : counted);
        EXPECT_EQ(tally_.Within(1).replied + tally_.Within(1).noReply, counted / 2);
        End();
    }
}

TEST_F(Run, ResetAndClearDuringARunAreNoRowsDone) {
    Start();
    list_.SetMarks(0, 1, MarkReplied);
    list_.SetMarks(0, 3, MarkNotProbed);  // Reset
    EXPECT_EQ(progress_.RowsDone(), 2) << "marks taken back were counted as rows done";
    EXPECT_EQ(tally_.Replied(), 0);
    list_.Clear();
    EXPECT_EQ(progress_.Rows(), 0);
    EXPECT_EQ(progress_.RowsDone(), 0);
    End();
    EXPECT_EQ(sentences_, QStringList({"Ping started: 4 rows, Ping progress in percent",
                                       "Ping ended: the list is empty"}));
}

class EmptyList : public Run {
protected:
    EmptyList() : Run(0) {}
};

TEST_F(EmptyList, RunIsToldOnceAsEmpty) {
    Start();
    EXPECT_TRUE(sentences_.isEmpty());
    End();
    EXPECT_EQ(sentences_, QStringList{"Ping ended: the list is empty"});
}

}  // namespace
