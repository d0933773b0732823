#include <gtest/gtest.h>

#include <thread>

#include "core/Exceptions.h"
#include "core/list/AddressStore.h"
#include "core/probe/PingRun.h"
#include "support/FakeEcho.h"

namespace {

void Fill(AddressStore& list, std::initializer_list<std::string_view> texts) {
    for (const auto text : texts) {
        list.AppendRow(text, MarkNotProbed);
    }
}

std::vector<Mark> MarksOf(const AddressStore& list) {
    std::vector<Mark> marks;
    for (std::int32_t i = 0; i < list.RowCount(); ++i) {
        marks.push_back(list.RowMark(i));
    }
    return marks;
}

const auto never = [] { return false; };

}  // namespace

TEST(PingRun, ProbesEveryRowInOrderOnceAndMarksIt) {
    FakeEcho echo;
    echo.Answer(Ip(127, 0, 0, 1));
    echo.Answer(Ip(127, 0, 0, 3));
    AddressStore list;
    Fill(list, {"127.0.0.1", "127.0.0.2", " 127.0.0.3\t", "127.0.0.1"});
    RunPings(list.ForWorker(), echo, never);
    // Each request without payload, with the system's options and 1500 ms to wait.
    EXPECT_EQ(echo.Requests(),
              (std::vector<FakeEcho::Request>{
                  FakeEcho::RunRequest(Ip(127, 0, 0, 1)), FakeEcho::RunRequest(Ip(127, 0, 0, 2)),
                  FakeEcho::RunRequest(Ip(127, 0, 0, 3)), FakeEcho::RunRequest(Ip(127, 0, 0, 1))}));
    EXPECT_EQ(MarksOf(list),
              (std::vector<Mark>{MarkReplied, MarkNoReply, MarkReplied, MarkReplied}));
    EXPECT_EQ(echo.OpenSessions(), 0);
}

TEST(PingRun, EmptyListSendsNothing) {
    FakeEcho echo;
    AddressStore list;
    RunPings(list.ForWorker(), echo, never);
    EXPECT_TRUE(echo.Sent().empty());
}

// The count test comes before the stop test: a run over n rows asks about stopping n times,
// and a stop seen before a row leaves that row alone.
TEST(PingRun, TestsTheCountThenTheStopFlagBeforeEveryRow) {
    FakeEcho echo;
    AddressStore list;
    Fill(list, {"127.0.0.1", "127.0.0.2", "127.0.0.3"});
    int stopTests = 0;
    RunPings(list.ForWorker(), echo, [&] { return ++stopTests > 99; });
    EXPECT_EQ(stopTests, 3);

    list.SetRowMark(2, MarkNotProbed);
    stopTests = 0;
    echo.Answer(Ip(127, 0, 0, 1));
    RunPings(list.ForWorker(), echo, [&] { return ++stopTests == 3; });
    EXPECT_EQ(echo.Sent().size(), 5u);
    EXPECT_EQ(MarksOf(list), (std::vector<Mark>{MarkReplied, MarkNoReply, MarkNotProbed}));
}

TEST(PingRun, BadRowEndsTheRunAndLeavesItAndTheRestAlone) {
    FakeEcho echo;
    echo.Answer(Ip(127, 0, 0, 1));
    AddressStore list;
    Fill(list, {"127.0.0.1", "127.0.0.2", "127.0.x.3", "127.0.0.1"});
    list.SetRowMark(2, MarkReplied);
    list.SetRowMark(3, MarkNoReply);
    try {
        RunPings(list.ForWorker(), echo, never);
        FAIL() << "the run went past a row that is no address";
    } catch (const EConvertError& failure) {
        EXPECT_EQ(failure.Message(), "'x' is not a valid integer value");
    }
    EXPECT_EQ(MarksOf(list),
              (std::vector<Mark>{MarkReplied, MarkNoReply, MarkReplied, MarkNoReply}));
    EXPECT_EQ(echo.Sent().size(), 2u);
    EXPECT_EQ(echo.OpenSessions(), 0);
}

TEST(PingRun, NoEchoServiceFailsBeforeAnyRowIsMarked) {
    FakeEcho echo;
    echo.FailOpen();
    AddressStore list;
    Fill(list, {"127.0.0.1"});
    EXPECT_THROW(RunPings(list.ForWorker(), echo, never), EIcmpUnavailable);
    EXPECT_EQ(MarksOf(list), (std::vector<Mark>{MarkNotProbed}));
}

// Rows appended while a request waits are reached; a clear while a request waits drops that
// request's mark and ends the run at its next count test, even after new rows came.
TEST(PingRun, FollowsTheListAsItChangesDuringTheRun) {
    FakeEcho echo;
    echo.Answer(Ip(127, 0, 0, 1));
    echo.Hold();
    AddressStore list;
    Fill(list, {"127.0.0.1"});
    std::thread run(
        [&echo, rows = list.ForWorker()]() mutable { RunPings(std::move(rows), echo, never); });
    echo.WaitForSent(1);
    list.AppendRow("127.0.0.2", MarkNotProbed);
    echo.Release(1);
    echo.WaitForSent(2);
    list.Clear();
    list.AppendRow("127.0.0.1", MarkNotProbed);
    echo.ReleaseAll();
    run.join();
    EXPECT_EQ(echo.Sent(), (std::vector<std::uint32_t>{Ip(127, 0, 0, 1), Ip(127, 0, 0, 2)}));
    EXPECT_EQ(MarksOf(list), (std::vector<Mark>{MarkNotProbed}));
}
