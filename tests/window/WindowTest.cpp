#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <set>

#include "Unit1.h"
#include "platform/list/MarkRole.h"
#include "platform/vcl/Application.h"
#include "support/FakeEcho.h"
#include "widgets/ModalWatcher.h"
#include "widgets/ModelSignals.h"
#include "widgets/TestApplication.h"
#include "widgets/WindowFixture.h"

namespace {

class Window : public WindowTest {
protected:
    WindowFixture::Options WindowOptions() override { return {.echo = echo_}; }

    void Append(std::initializer_list<std::string_view> texts) {
        for (const auto text : texts) {
            Form().AppendRow(text, MarkNotProbed);
        }
        Form().ListModel().Drain();
    }

    // The marks as the view's model shows them, once the queued redraws have arrived.
    std::vector<int> ShownMarks() {
        QCoreApplication::processEvents();
        std::vector<int> marks;
        const auto& model = Form().ListModel();
        for (int row = 0; row < model.rowCount(); ++row) {
            marks.push_back(model.index(row, 0).data(MarkRole).toInt());
        }
        return marks;
    }

    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    bool RunsEnd() {
        return WaitUntil([] { return TThread::Running() == 0; });
    }

    std::shared_ptr<FakeEcho> echo_ = std::make_shared<FakeEcho>();
};

const ModalWatcher::Box haltedBox{"Ping Process Halted.", "Infomation", QMessageBox::NoIcon};

void ExpectBox(const ModalWatcher::Box& seen, const ModalWatcher::Box& expected) {
    EXPECT_EQ(seen.text, expected.text);
    EXPECT_EQ(seen.caption, expected.caption);
    EXPECT_EQ(seen.icon, expected.icon);
}

}  // namespace

TEST_F(Window, ModelKeepsQtsRulesThroughEveryCommand) {
    QAbstractItemModelTester tester(&Form().ListModel(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    Append({"127.0.0.1", "127.0.0.2", "no address"});
    Form().AppendRow("127.0.0.3", MarkNotProbed);
    // A single row reaches the view with the next collection, within a frame.
    ASSERT_TRUE(WaitUntil([&] { return Form().ListModel().rowCount() == 4; }));

    auto& model = Form().ListModel();
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Result");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "IP Address");
    EXPECT_EQ(model.index(2, 1).data().toString(), "no address");
    EXPECT_TRUE(model.setData(model.index(1, 0), "edited", Qt::EditRole));
    EXPECT_EQ(model.index(1, 0).data().toString(), "edited");
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);

    Form().SetRowMark(1, MarkReplied);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(WaitUntil([&] { return changed.count() == 1; }));
    // Row 1 of the marks' column, "Result".
    EXPECT_EQ(ChangedCells(changed[0]), std::tuple(1, 0, 1, 0));
    EXPECT_EQ(model.index(1, 0).data(Qt::AccessibleTextRole).toString(), "Replied, edited");
    EXPECT_FALSE(model.index(1, 0).data(Qt::DecorationRole).value<QIcon>().isNull());

    Form().ui.Reset1->trigger();
    EXPECT_EQ(ShownMarks(), (std::vector<int>{0, 0, 0, 0}));
    Form().ui.ClearIPList1->trigger();
    EXPECT_EQ(model.rowCount(), 0);
    // The new rows have no caption, row 1 whose index the edited row had included.
    Append({"127.0.0.9", "127.0.0.10"});
    EXPECT_EQ(model.index(0, 1).data().toString(), "127.0.0.9");
    for (int row : {0, 1}) {
        EXPECT_EQ(model.index(row, 0).data().toString(), "") << "row " << row;
        EXPECT_EQ(model.index(row, 0).data(Qt::EditRole).toString(), "") << "row " << row;
        EXPECT_EQ(model.index(row, 0).data(Qt::AccessibleTextRole).toString(), "Not probed")
            << "row " << row;
    }
}

// Every mark shows its own image and is said in its words, as its row of the marks' table has it.
TEST_F(Window, EachMarkIsShownAndSaidAsItsTableRowSays) {
    Append({"127.0.0.1"});
    const QModelIndex cell = Form().ListModel().index(0, 0);
    for (const MarkKind& kind : MarkKinds) {
        SCOPED_TRACE(kind.words);
        Form().SetRowMark(0, kind.mark);
        Form().ListModel().Drain();
        EXPECT_EQ(cell.data(MarkRole).toInt(), kind.mark);
        EXPECT_EQ(cell.data(Qt::DecorationRole).value<QIcon>().cacheKey(),
                  Form().ImageList1->Icon(kind.mark).cacheKey());
        EXPECT_EQ(cell.data(Qt::AccessibleTextRole).toString().toStdString(), kind.words);
    }
}

// Nothing to reset or clear: the view is told of no change, now or with a later collection,
// and a row appended afterwards shows as the only change.
TEST_F(Window, ResetAndClearOnAnEmptyListShowNothing) {
    auto& model = Form().ListModel();
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    Form().ui.Reset1->trigger();
    Form().ui.ClearIPList1->trigger();
    QCoreApplication::processEvents();
    model.Drain();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(Watcher().Boxes().empty());

    Append({"127.0.0.1"});
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 0);
    EXPECT_EQ(ShownMarks(), (std::vector<int>{MarkNotProbed}));
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(Window, PingMarksEveryRowAndKeepsTheirTexts) {
    echo_->Answer(Ip(127, 0, 0, 1));
    Append({"127.0.0.1", "127.0.0.2", "127.0.0.1"});
    QSignalSpy redrawn(&Form().ListModel(), &QAbstractItemModel::dataChanged);
    Click(Form().ui.BitBtn1);
    ASSERT_TRUE(RunsEnd());
    EXPECT_EQ(ShownMarks(), (std::vector<int>{MarkReplied, MarkNoReply, MarkReplied}));
    // One request a row: no payload, the system's options, 1500 ms to wait.
    EXPECT_EQ(echo_->Requests(),
              (std::vector<FakeEcho::Request>{FakeEcho::RunRequest(Ip(127, 0, 0, 1)),
                                              FakeEcho::RunRequest(Ip(127, 0, 0, 2)),
                                              FakeEcho::RunRequest(Ip(127, 0, 0, 1))}));
    // The marks the worker set reached the view as redraws of their rows in the marks'
    // column.
    std::set<int> rows;
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& change : redrawn) {
            const auto [firstRow, firstColumn, lastRow, lastColumn] = ChangedCells(change);
            EXPECT_EQ(firstColumn, 0);
            EXPECT_EQ(lastColumn, 0);
            for (int row = firstRow; row <= lastRow; ++row) {
                rows.insert(row);
            }
        }
        redrawn.clear();
        return rows == std::set<int>{0, 1, 2};
    }));
    EXPECT_EQ(Form().ListModel().index(1, 0).data(Qt::AccessibleTextRole).toString(), "No reply");

    Form().ui.Reset1->trigger();
    EXPECT_EQ(ShownMarks(), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(Form().AddressList().RowText(2), "127.0.0.1");
    EXPECT_TRUE(Watcher().Boxes().empty());
}

TEST_F(Window, PingTwiceThenOneStopEndsBothRuns) {
    echo_->Hold();
    Append({"127.0.0.1", "127.0.0.2", "127.0.0.3"});
    Click(Form().ui.BitBtn1);
    echo_->WaitForSent(1);
    Click(Form().ui.BitBtn1);
    echo_->WaitForSent(2);
    Click(Form().ui.BitBtn2);
    ASSERT_EQ(Watcher().Boxes().size(), 1u);
    ExpectBox(Watcher().Boxes()[0], haltedBox);

    echo_->ReleaseAll();
    ASSERT_TRUE(RunsEnd());
    // Each run finished the row it was on and probed no further row.
    EXPECT_EQ(echo_->Sent(), (std::vector<std::uint32_t>{Ip(127, 0, 0, 1), Ip(127, 0, 0, 1)}));
    EXPECT_EQ(ShownMarks(), (std::vector<int>{MarkNoReply, MarkNotProbed, MarkNotProbed}));
}

TEST_F(Window, StopDuringTheLastRowKeepsTheMarkOfTheRequestUnderWay) {
    echo_->Hold();
    Append({"127.0.0.1", "127.0.0.2"});
    Click(Form().ui.BitBtn1);
    echo_->Release(1);
    echo_->WaitForSent(2);
    Click(Form().ui.BitBtn2);
    ASSERT_EQ(Watcher().Boxes().size(), 1u);
    ExpectBox(Watcher().Boxes()[0], haltedBox);
    echo_->ReleaseAll();
    ASSERT_TRUE(RunsEnd());
    EXPECT_EQ(echo_->Sent().size(), 2u);
    EXPECT_EQ(ShownMarks(), (std::vector<int>{MarkNoReply, MarkNoReply}));
}

TEST_F(Window, StopThenPingProbesEveryRowAgain) {
    Append({"127.0.0.1", "127.0.0.2"});
    Click(Form().ui.BitBtn1);
    ASSERT_TRUE(RunsEnd());
    Click(Form().ui.BitBtn2);  // after the run: the box, nothing else
    ASSERT_EQ(Watcher().Boxes().size(), 1u);
    echo_->Answer(Ip(127, 0, 0, 2));
    Click(Form().ui.BitBtn1);
    ASSERT_TRUE(RunsEnd());
    EXPECT_EQ(echo_->Sent().size(), 4u);
    EXPECT_EQ(ShownMarks(), (std::vector<int>{MarkNoReply, MarkReplied}));
}

TEST_F(Window, StopBeforeAnyPingShowsItsBoxAndNothingElse) {
    Append({"127.0.0.1"});
    Click(Form().ui.BitBtn2);
    ASSERT_EQ(Watcher().Boxes().size(), 1u);
    ExpectBox(Watcher().Boxes()[0], haltedBox);
    // No run was started, and the stop reaches no later run.
    EXPECT_EQ(TThread::Running(), 0);
    EXPECT_TRUE(echo_->Sent().empty());
    echo_->Answer(Ip(127, 0, 0, 1));
    Click(Form().ui.BitBtn1);
    ASSERT_TRUE(RunsEnd());
    EXPECT_EQ(ShownMarks(), (std::vector<int>{MarkReplied}));
    EXPECT_EQ(Watcher().Boxes().size(), 1u);
}

// Stop asks for the stop before its box shows, and the box does not hold the runs: while it
// is still open and unanswered, the run finishes the row it is on and ends there.
TEST_F(Window, StopEndsTheRunWhileItsBoxIsStillOpen) {
    echo_->Hold();
    Append({"127.0.0.1", "127.0.0.2", "127.0.0.3"});
    Click(Form().ui.BitBtn1);
    echo_->WaitForSent(1);
    bool flagSet = false;
    bool runEnded = false;
    bool boxOpen = false;
    std::vector<std::uint32_t> sent;
    Watcher().OnBox([&](const ModalWatcher::Box&) {
        flagSet = PingThread.StopRequested();
        echo_->ReleaseAll();
        runEnded = RunsEnd();
        sent = echo_->Sent();
        const QWidget* modal = QApplication::activeModalWidget();
        boxOpen = qobject_cast<const QMessageBox*>(modal) != nullptr && modal->isVisible();
    });
    Click(Form().ui.BitBtn2);
    ASSERT_EQ(Watcher().Boxes().size(), 1u);
    ExpectBox(Watcher().Boxes()[0], haltedBox);
    EXPECT_TRUE(flagSet) << "the box showed before the stop was asked for";
    EXPECT_TRUE(runEnded);
    EXPECT_TRUE(boxOpen);
    EXPECT_EQ(sent, (std::vector<std::uint32_t>{Ip(127, 0, 0, 1)}));
    EXPECT_EQ(ShownMarks(), (std::vector<int>{MarkNoReply, MarkNotProbed, MarkNotProbed}));
}

TEST_F(Window, ClearDuringARunDropsTheWaitingMarkAndEndsTheRun) {
    echo_->Hold();
    Append({"127.0.0.1", "127.0.0.2"});
    Click(Form().ui.BitBtn1);
    echo_->WaitForSent(1);
    Form().ui.ClearIPList1->trigger();
    Append({"127.0.0.5"});
    echo_->ReleaseAll();
    ASSERT_TRUE(RunsEnd());
    EXPECT_EQ(echo_->Sent().size(), 1u);
    EXPECT_EQ(ShownMarks(), (std::vector<int>{MarkNotProbed}));
}

TEST_F(Window, RowsAppendedDuringARunAreProbedByIt) {
    echo_->Hold();
    Append({"127.0.0.1"});
    Click(Form().ui.BitBtn1);
    echo_->WaitForSent(1);
    Append({"127.0.0.2", "127.0.0.3"});
    echo_->ReleaseAll();
    ASSERT_TRUE(RunsEnd());
    EXPECT_EQ(echo_->Sent(),
              (std::vector<std::uint32_t>{Ip(127, 0, 0, 1), Ip(127, 0, 0, 2), Ip(127, 0, 0, 3)}));
}

TEST_F(Window, BadRowIsReportedAndTheWindowGoesOn) {
    echo_->Answer(Ip(127, 0, 0, 1));
    Append({"127.0.0.1", "127.0.0.2", "host.example", "127.0.0.1"});
    Form().SetRowMark(2, MarkReplied);
    Form().SetRowMark(3, MarkNoReply);
    Click(Form().ui.BitBtn1);
    ASSERT_TRUE(RunsEnd());
    ASSERT_TRUE(WaitUntil([&] { return !Watcher().Boxes().empty(); }));
    const auto& box = Watcher().Boxes()[0];
    EXPECT_EQ(box.caption, "Application Error");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    const QRegularExpression report(
        "^Exception EConvertError in module window_tests at [0-9A-F]{16}\\.\n"
        "'host' is not a valid integer value\\.$");
    EXPECT_TRUE(report.match(box.text).hasMatch()) << box.text.toStdString();
    EXPECT_EQ(ShownMarks(), (std::vector<int>{MarkReplied, MarkNoReply, MarkReplied, MarkNoReply}));

    // The window still works: a further run goes up to the bad row again.
    Click(Form().ui.BitBtn1);
    ASSERT_TRUE(RunsEnd());
    EXPECT_EQ(echo_->Sent().size(), 4u);
    ASSERT_TRUE(WaitUntil([&] { return Watcher().Boxes().size() == 2; }));
}

TEST_F(Window, NoEchoServiceIsReportedWithoutMarkingARow) {
    echo_->FailOpen();
    Append({"127.0.0.1"});
    Click(Form().ui.BitBtn1);
    ASSERT_TRUE(RunsEnd());
    ASSERT_TRUE(WaitUntil([&] { return !Watcher().Boxes().empty(); }));
    EXPECT_TRUE(Watcher().Boxes()[0].text.startsWith("Exception EIcmpUnavailable in module "));
    EXPECT_TRUE(Watcher().Boxes()[0].text.endsWith("\nNo echo service here."));
    EXPECT_EQ(ShownMarks(), (std::vector<int>{MarkNotProbed}));
}

TEST_F(Window, AWorkerIsReleasedOnceItEndedAndIsReplaced) {
    Append({"127.0.0.1"});
    Click(Form().ui.BitBtn1);
    ASSERT_TRUE(RunsEnd());
    std::weak_ptr<TMyThread> first = PingThread.Get();
    EXPECT_FALSE(first.expired());  // PingThread still designates it
    Click(Form().ui.BitBtn1);
    ASSERT_TRUE(RunsEnd());
    EXPECT_TRUE(first.expired());
}
