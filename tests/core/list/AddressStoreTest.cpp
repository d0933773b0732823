#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/list/AddressStore.h"

// Found by the test macros through the argument's namespace.
static void PrintTo(const AddressStore::Changes& c, std::ostream* out) {
    *out << "{rows " << c.rowCount << ", marks " << c.firstMark << ".." << c.lastMark << "}";
}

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

    auto view = list.ForWorker();
    EXPECT_EQ(view.RowCount(), 4);
    EXPECT_EQ(view.RowProbeText(0), "10.0.0.1\r\n");
    EXPECT_EQ(view.RowProbeText(1), "\r\n");
    EXPECT_EQ(view.RowProbeText(3), withNul + "\r\n");
    EXPECT_FALSE(view.RowProbeText(4).has_value());
    EXPECT_FALSE(view.RowProbeText(-1).has_value());
    EXPECT_FALSE(view.MarkProbedRow(4, MarkReplied));
}

// Texts are kept in blocks that grow; a text that does not fit the rest of a block starts the
// next one, and one longer than a block goes to the first that holds it.
TEST(AddressStore, TextsKeepTheirBytesAcrossStorageBlocks) {
    AddressStore list;
    std::vector<std::string> texts;
    for (int i = 0; i < 30000; ++i) {
        texts.push_back(std::string(static_cast<std::size_t>(i % 37), 'a' + i % 26) +
                        std::to_string(i));
        if (i == 20000) {
            texts.push_back(std::string(600000, 'x'));
        }
    }
    for (const auto& text : texts) {
        list.AppendRow(text, MarkNotProbed);
    }
    ASSERT_EQ(list.RowCount(), static_cast<std::int32_t>(texts.size()));
    auto view = list.ForWorker();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(list.RowText(static_cast<std::int32_t>(i)), texts[i]) << "row " << i;
        ASSERT_EQ(view.RowProbeText(static_cast<std::int32_t>(i)), texts[i] + "\r\n");
    }
}

TEST(AddressStore, MarkForAClearedRowIsDroppedEvenWhenItsIndexIsTakenAgain) {
    AddressStore list;
    list.AppendRow("10.0.0.1", MarkNotProbed);
    auto view = list.ForWorker();
    ASSERT_EQ(view.RowCount(), 1);
    EXPECT_TRUE(view.MarkProbedRow(0, MarkNoReply));
    EXPECT_EQ(list.RowMark(0), MarkNoReply);

    list.Clear();
    EXPECT_EQ(list.RowCount(), 0);
    EXPECT_FALSE(view.MarkProbedRow(0, MarkReplied));
    list.AppendRow("10.0.0.2", MarkNotProbed);
    EXPECT_FALSE(view.MarkProbedRow(0, MarkReplied));
    EXPECT_FALSE(view.RowProbeText(0).has_value());
    EXPECT_EQ(view.RowCount(), 0);
    EXPECT_EQ(list.RowMark(0), MarkNotProbed);
    EXPECT_EQ(list.RowText(0), "10.0.0.2");
    // A view made now sees the new rows.
    EXPECT_EQ(list.ForWorker().RowProbeText(0), "10.0.0.2\r\n");
}

// The store records appends and the range of changed marks; the wake-up comes from the thread
// that made a change, once until the next look.
TEST(AddressStore, RecordsChangesAndWakesOnceBetweenTwoLooks) {
    AddressStore list;
    int wakes = 0;
    std::thread::id waker;
    list.SetWake([&] {
        ++wakes;
        waker = std::this_thread::get_id();
    });
    for (int i = 0; i < 5; ++i) {
        list.AppendRow("127.0.0.1", MarkNotProbed);
    }
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(list.TakeChanges(), (AddressStore::Changes{5, 0, -1}));

    std::thread worker([view = list.ForWorker()]() mutable {
        view.MarkProbedRow(3, MarkReplied);
        view.MarkProbedRow(1, MarkNoReply);
    });
    const auto workerId = worker.get_id();
    worker.join();
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(waker, workerId);
    EXPECT_EQ(list.TakeChanges(), (AddressStore::Changes{5, 1, 3}));
    EXPECT_EQ(list.TakeChanges(), (AddressStore::Changes{5, 0, -1}));

    list.ResetMarks();
    EXPECT_EQ(wakes, 3);
    EXPECT_EQ(list.TakeChanges(), (AddressStore::Changes{5, 0, 4}));
    EXPECT_EQ(list.RowMark(3), MarkNotProbed);
    list.SetRowMark(2, MarkReplied);
    EXPECT_EQ(list.TakeChanges(), (AddressStore::Changes{5, 2, 2}));
    EXPECT_EQ(wakes, 4);

    list.Clear();
    list.ResetMarks();  // nothing to reset: no change
    EXPECT_EQ(list.TakeChanges(), (AddressStore::Changes{0, 0, -1}));
    EXPECT_EQ(wakes, 4);
}

// Debug builds only: they assert the threads and pause the look; Release builds do neither.
// The sanitizer presets are Debug builds and run these.
#ifndef NDEBUG
TEST(AddressStoreDeathTest, GuiOperationsAssertTheirThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using Operation = std::function<void(AddressStore&)>;
    const std::pair<const char*, Operation> operations[] = {
        {"SetWake", [](AddressStore& list) { list.SetWake([] {}); }},
        {"AppendRow", [](AddressStore& list) { list.AppendRow("127.0.0.2", MarkNotProbed); }},
        {"SetRowMark", [](AddressStore& list) { list.SetRowMark(0, MarkReplied); }},
        {"ResetMarks", [](AddressStore& list) { list.ResetMarks(); }},
        {"Clear", [](AddressStore& list) { list.Clear(); }},
        {"RowCount", [](AddressStore& list) { list.RowCount(); }},
        {"RowText", [](AddressStore& list) { list.RowText(0); }},
        {"RowMark", [](AddressStore& list) { list.RowMark(0); }},
        {"TakeChanges", [](AddressStore& list) { list.TakeChanges(); }},
        {"ForWorker", [](AddressStore& list) { list.ForWorker(); }},
        {"SetLookPause", [](AddressStore& list) { list.SetLookPause({}); }},
    };
    for (const auto& [name, operation] : operations) {
        AddressStore list;
        list.AppendRow("127.0.0.1", MarkNotProbed);
        EXPECT_DEATH(std::thread([&] { operation(list); }).join(), "owns it") << name;
    }
}

// A worker's mark that lands while the GUI side looks, just before the look clears the
// wake-up, is collected by that look: it is never left stored with nobody woken to show it.
// A mark that the look's collection misses finds the wake-up cleared and wakes again.
TEST(AddressStore, AMarkMadeDuringALookIsCollectedOrWakesAgain) {
    AddressStore list;
    std::atomic<int> wakes{0};
    list.SetWake([&] { ++wakes; });
    list.AppendRow("127.0.0.1", MarkNotProbed);
    list.AppendRow("127.0.0.2", MarkNotProbed);
    ASSERT_EQ(wakes, 1) << "the appends woke the GUI side, which has not looked yet";

    auto view = list.ForWorker();
    list.SetLookPause(
        [&] { std::thread([&] { EXPECT_TRUE(view.MarkProbedRow(1, MarkReplied)); }).join(); });
    const AddressStore::Changes look = list.TakeChanges();
    list.SetLookPause({});
    const bool collected = look.firstMark <= 1 && 1 <= look.lastMark;
    EXPECT_TRUE(collected || wakes == 2)
        << "marks " << look.firstMark << ".." << look.lastMark << ", " << wakes << " wake-ups";
    EXPECT_EQ(list.RowMark(1), MarkReplied);

    // After the look, the next mark wakes the GUI side again.
    std::thread([&] { view.MarkProbedRow(0, MarkNoReply); }).join();
    EXPECT_EQ(wakes, collected ? 2 : 3);
    EXPECT_EQ(list.TakeChanges(), (AddressStore::Changes{2, 0, collected ? 0 : 1}));
}
#endif

// The GUI thread appends, resets and clears while workers count, read and mark, in lock-step
// rounds: in each round the workers read and mark while the GUI thread writes, and keep going
// until they have seen the rows it appended (or its clear), so the two always overlap. Every
// text a worker reads is the one appended, the marks of every row that was there at the start
// of a quiet round are the workers', rows appended after a clear keep their own marks, and
// nothing races (run under the thread sanitizer).
TEST(AddressStore, WorkersAndTheGuiThreadShareTheRows) {
    constexpr int Workers = 4;
    constexpr int Rounds = 30;
    constexpr int Batch = 100;
    const auto textOf = [](std::int32_t i) { return "127.0.0." + std::to_string(i % 250); };
    const auto markOf = [](std::int32_t i) { return i % 2 ? MarkReplied : MarkNoReply; };
    enum Kind { Quiet, Reset, Clear };

    AddressStore list;
    std::barrier<> step(Workers + 1);
    std::vector<AddressStore::WorkerView> views;
    for (int w = 0; w < Workers; ++w) {
        views.push_back(list.ForWorker());
    }
    std::int32_t rowsAtStart = 0;
    Kind kind = Quiet;
    std::vector<std::int32_t> marked(Workers);
    std::vector<int> wrongTexts(Workers);

    std::vector<std::thread> workers;
    for (int w = 0; w < Workers; ++w) {
        workers.emplace_back([&, w] {
            for (int round = 0; round < Rounds; ++round) {
                step.arrive_and_wait();  // the round starts
                auto& view = views[static_cast<std::size_t>(w)];
                const std::int32_t target = rowsAtStart + Batch;
                std::int32_t i = 0;
                for (std::int32_t count; (count = view.RowCount()) > 0 || kind != Clear;) {
                    for (; i < count; ++i) {
                        const auto text = view.RowProbeText(i);
                        if (text && *text != textOf(i) + "\r\n") {
                            ++wrongTexts[static_cast<std::size_t>(w)];
                        }
                        marked[static_cast<std::size_t>(w)] += view.MarkProbedRow(i, markOf(i));
                    }
                    if (kind != Clear && i >= target) {
                        break;
                    }
                    std::this_thread::yield();
                }
                step.arrive_and_wait();  // the round ends
                step.arrive_and_wait();  // the GUI thread has checked and prepared the next
            }
        });
    }

    for (int round = 0; round < Rounds; ++round) {
        kind = static_cast<Kind>(round % 3);
        rowsAtStart = list.RowCount();
        std::fill(marked.begin(), marked.end(), 0);
        step.arrive_and_wait();
        for (int i = 0; i < Batch; ++i) {
            list.AppendRow(textOf(list.RowCount()), MarkNotProbed);
        }
        if (kind == Reset) {
            list.ResetMarks();
        } else if (kind == Clear) {
            list.Clear();
            for (int i = 0; i < 10; ++i) {
                list.AppendRow(textOf(i), MarkNotProbed);
            }
        }
        step.arrive_and_wait();

        for (int w = 0; w < Workers; ++w) {
            EXPECT_EQ(wrongTexts[static_cast<std::size_t>(w)], 0) << "round " << round;
            if (kind != Clear) {
                EXPECT_GE(marked[static_cast<std::size_t>(w)], rowsAtStart + Batch)
                    << "round " << round;
            }
        }
        const auto changes = list.TakeChanges();
        if (kind == Quiet) {
            for (std::int32_t i = 0; i < rowsAtStart + Batch; ++i) {
                ASSERT_EQ(list.RowMark(i), markOf(i)) << "round " << round << " row " << i;
            }
            EXPECT_EQ(changes.firstMark, 0);
            EXPECT_EQ(changes.lastMark, rowsAtStart + Batch - 1);
        } else if (kind == Clear) {
            for (std::int32_t i = 0; i < list.RowCount(); ++i) {
                ASSERT_EQ(list.RowMark(i), MarkNotProbed) << "round " << round << " row " << i;
            }
            EXPECT_GT(changes.firstMark, changes.lastMark) << "round " << round;
        }
        views.clear();
        for (int w = 0; w < Workers; ++w) {
            views.push_back(list.ForWorker());
        }
        step.arrive_and_wait();
    }
    for (auto& worker : workers) {
        worker.join();
    }
}
