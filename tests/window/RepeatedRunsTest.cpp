// A hundred real runs of a short loopback list, one after the other: every run marks every
// row, and nothing is left behind (under AddressSanitizer the leak check runs at exit).
#include <gtest/gtest.h>

#include "Unit1.h"
#include "support/NetLab.h"
#include "widgets/TestApplication.h"
#include "widgets/WindowFixture.h"

class RepeatedRuns : public NetLabTest {};

TEST_F(RepeatedRuns, EveryRunMarksEveryRowAndLeavesNothingBehind) {
    std::vector<std::string> rows;
    for (int i = 1; i <= 10; ++i) {
        rows.push_back("127.0.0." + std::to_string(i));
    }
    WindowFixture windows({.rows = std::move(rows), .show = false});
    TForm1& form = windows.NewWindow();
    std::weak_ptr<TMyThread> previous;
    for (int run = 0; run < 100; ++run) {
        form.Reset1Click(nullptr);
        form.ui.BitBtn1->click();
        ASSERT_TRUE(WaitUntil([] { return TThread::Running() == 0; }));
        for (std::int32_t i = 0; i < form.AddressList().RowCount(); ++i) {
            ASSERT_EQ(form.AddressList().RowMark(i), MarkReplied) << "run " << run << " row " << i;
        }
        // The worker a run replaced is gone once its thread has ended.
        EXPECT_TRUE(previous.expired());
        previous = PingThread.Get();
    }
    EXPECT_TRUE(windows.Watcher().Boxes().empty());
    PingThread.Replace(nullptr);
    EXPECT_TRUE(previous.expired());
}
