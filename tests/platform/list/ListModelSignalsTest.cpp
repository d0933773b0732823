// The list model tells of every change to the list once, with the model's own signals, so
// that any observer can follow the list as the view does.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <thread>
#include <tuple>
#include <utility>

#include "Unit1.h"
#include "widgets/ModelSignals.h"
#include "widgets/TestApplication.h"
#include "widgets/WindowFixture.h"

namespace {

// The first and last row of a rowsInserted signal.
std::pair<int, int> InsertedRows(const QList<QVariant>& signal) {
    return {signal[1].toInt(), signal[2].toInt()};
}
using ListModelSignals = WindowTest;

}  // namespace

TEST_F(ListModelSignals, EachChangeIsToldOnce) {
    TForm1& form = Form();
    auto& model = form.ListModel();
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    model.AppendRows([](const auto& append) {
        for (const char* text : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
            append(text);
        }
    });
    ASSERT_EQ(inserted.count(), 1) << "a batch is one insertion";
    EXPECT_EQ(InsertedRows(inserted[0]), std::pair(0, 2));

    std::thread([view = form.AddressList().ForWorker()]() mutable {
        view.MarkProbedRow(2, MarkReplied);
        view.MarkProbedRow(1, MarkNoReply);
    }).join();
    ASSERT_TRUE(WaitUntil([&] { return changed.count() == 1; }));
    // Column 0, "Result", holds the marks.
    EXPECT_EQ(ChangedCells(changed[0]), std::tuple(1, 0, 2, 0)) << "a worker's marks, gathered";

    form.ui.Reset1->trigger();
    ASSERT_EQ(changed.count(), 2) << "Reset is one change of every row, told at once";
    EXPECT_EQ(ChangedCells(changed[1]), std::tuple(0, 0, 2, 0));

    form.ui.ClearIPList1->trigger();
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(inserted.count(), 1);
}
