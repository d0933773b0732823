#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/AddressStore.h"

TEST(AddressStore, RowsKeepTheirBytesAndMarks) {
    AddressStore list;
    EXPECT_EQ(list.RowCount(), 0);
    const std::string withNul("1.2\0.3", 6);
    for (std::string_view text : {std::string_view("10.0.0.1"), std::string_view(""),
                                  std::string_view("10.0.0.1"), std::string_view(withNul)}) {
        list.AppendRow(text, MarkNotProbed);
    }
    list.SetRowMark(2, MarkReplied);

    ASSERT_EQ(list.RowCount(), 4);
    EXPECT_EQ(list.RowText(0), "10.0.0.1");
    EXPECT_EQ(list.RowText(1), "");
    EXPECT_EQ(list.RowText(3), withNul);
    // Duplicate texts are rows of their own with marks of their own.
    EXPECT_EQ(list.RowMark(0), MarkNotProbed);
    EXPECT_EQ(list.RowMark(2), MarkReplied);

    EXPECT_EQ(list.RowProbeText(0)->text, "10.0.0.1\r\n");
    EXPECT_EQ(list.RowProbeText(1)->text, "\r\n");
    EXPECT_EQ(list.RowProbeText(3)->text, withNul + "\r\n");
    EXPECT_FALSE(list.RowProbeText(4).has_value());
    EXPECT_FALSE(list.RowProbeText(-1).has_value());
}

TEST(AddressStore, MarkForAClearedRowIsDroppedEvenWhenItsIndexIsTakenAgain) {
    AddressStore list;
    list.AppendRow("10.0.0.1", MarkNotProbed);
    const auto seen = list.RowProbeText(0);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(list.SetRowMark(seen->ref, MarkNoReply));

    list.Clear();
    EXPECT_EQ(list.RowCount(), 0);
    EXPECT_FALSE(list.SetRowMark(seen->ref, MarkReplied));
    list.AppendRow("10.0.0.2", MarkNotProbed);
    EXPECT_FALSE(list.SetRowMark(seen->ref, MarkReplied));
    EXPECT_EQ(list.RowMark(0), MarkNotProbed);
    EXPECT_EQ(list.RowText(0), "10.0.0.2");
}

TEST(AddressStore, MarksChangedReportsTheRowOnTheMarkingThread) {
    AddressStore list;
    for (int i = 0; i < 3; ++i) {
        list.AppendRow("127.0.0.1", MarkNotProbed);
    }
    std::vector<std::pair<int, int>> changes;
    std::thread::id caller;
    list.SetMarksChangedHandler([&](std::int32_t first, std::int32_t last) {
        changes.emplace_back(first, last);
        caller = std::this_thread::get_id();
    });
    std::thread worker([&] { list.SetRowMark(list.RowProbeText(2)->ref, MarkReplied); });
    const auto workerId = worker.get_id();
    worker.join();
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{2, 2}}));
    EXPECT_EQ(caller, workerId);

    list.SetMarksChangedHandler(nullptr);
    list.SetRowMark(0, MarkNoReply);
    EXPECT_EQ(changes.size(), 1u);
}

// The GUI thread appends and clears while workers count, read and mark: every text a worker
// reads is one that was appended, and nothing races (run under the thread sanitizer).
TEST(AddressStore, WorkersAndTheGuiThreadShareTheRows) {
    AddressStore list;
    std::atomic<bool> done{false};
    std::atomic<long> marked{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&] {
            while (!done.load()) {
                for (std::int32_t i = 0; i < list.RowCount(); ++i) {
                    const auto row = list.RowProbeText(i);
                    if (!row) {
                        break;
                    }
                    ASSERT_EQ(row->text, "127.0.0." + std::to_string(i % 300 % 250) + "\r\n");
                    marked += list.SetRowMark(row->ref, i % 2 ? MarkReplied : MarkNoReply);
                }
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 300; ++i) {
            list.AppendRow("127.0.0." + std::to_string(i % 250), MarkNotProbed);
        }
        if (round % 3 == 0) {
            list.Clear();
        }
    }
    done = true;
    for (auto& worker : workers) {
        worker.join();
    }
    for (std::int32_t i = 0; i < list.RowCount(); ++i) {
        const Mark mark = list.RowMark(i);
        EXPECT_TRUE(mark == MarkNotProbed || mark == MarkNoReply || mark == MarkReplied);
    }
    EXPECT_GT(marked.load(), 0);
}
