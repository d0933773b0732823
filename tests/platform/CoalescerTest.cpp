// The one coalescer of the window's changes: a lone request runs at once, waiting for no frame;
// the requests of a burst are served together, at most once an interval; while nothing is
// asked, nothing waits. The interval is measured on a clock the tests steer, and when a waiting
// run is due is read from the event loop's timers, so that no check depends on how fast the
// machine is.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSignalSpy>
#include <chrono>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/Coalescer.h"
#include "platform/list/AddressListModel.h"
#include "platform/vcl/ImageList.h"
#include "widgets/ModelSignals.h"
#include "widgets/TestApplication.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// A clock that moves only when told.
class SteeredClock {
public:
    Coalescer::Clock Reader() {
        return [this] { return now_; };
    }
    void Advance(std::chrono::steady_clock::duration by) { now_ += by; }

private:
    std::chrono::steady_clock::time_point now_{};
};

// In how many milliseconds the coalescer's waiting run is due, counted from its request; empty
// while no run waits.
std::vector<int> DueIn(QObject& coalescer) {
    std::vector<int> due;
    for (const auto& timer : QAbstractEventDispatcher::instance()->registeredTimers(&coalescer)) {
        due.push_back(timer.interval);
    }
    return due;
}

std::vector<int> Due(milliseconds in) {
    return {static_cast<int>(in.count())};
}

class CoalescerTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureApplication(); }
    // The action of every coalescer here: it counts its runs.
    std::function<void()> Count() {
        return [this] { ++runs_; };
    }

    SteeredClock clock_;
    int runs_ = 0;
};

TEST_F(CoalescerTest, LoneRequestRunsAtOnceAndAgainAfterAQuietInterval) {
    Coalescer coalescer(Coalescer::Frame, Count(), nullptr, clock_.Reader());
    EXPECT_TRUE(DueIn(coalescer).empty()) << "a timer runs while nothing was asked";

    coalescer.Request();
    EXPECT_EQ(runs_, 1) << "a lone request waits";
    EXPECT_TRUE(DueIn(coalescer).empty()) << "a timer runs after the request was served";

    clock_.Advance(Coalescer::Frame);
    coalescer.Request();
    EXPECT_EQ(runs_, 2) << "a request after a quiet frame waits";
    EXPECT_TRUE(DueIn(coalescer).empty());
}

TEST_F(CoalescerTest, BurstIsServedByOneRunAtTheIntervalsEnd) {
    Coalescer coalescer(Coalescer::Frame, Count(), nullptr, clock_.Reader());
    coalescer.RunNow();
    ASSERT_EQ(runs_, 1);

    clock_.Advance(5ms);
    for (int request = 0; request < 3; ++request) {
        coalescer.Request();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(runs_, 1) << "request " << request << " ran within the interval";
        EXPECT_EQ(DueIn(coalescer), Due(Coalescer::Frame - 5ms)) << "request " << request;
    }
    ASSERT_TRUE(WaitUntil([&] { return runs_ == 2; }));
    EXPECT_TRUE(DueIn(coalescer).empty()) << "the burst left a run waiting";
    QCoreApplication::processEvents();
    EXPECT_EQ(runs_, 2) << "the burst ran more than once";
}

TEST_F(CoalescerTest, RunNowServesTheWaitingRequestAndStartsTheInterval) {
    Coalescer coalescer(Coalescer::Frame, Count(), nullptr, clock_.Reader());
    coalescer.RunNow();
    clock_.Advance(5ms);
    coalescer.Request();
    coalescer.RunNow();
    EXPECT_EQ(runs_, 2);
    EXPECT_TRUE(DueIn(coalescer).empty()) << "the request RunNow served still waits";
    QCoreApplication::processEvents();
    EXPECT_EQ(runs_, 2) << "the request RunNow served ran again";

    coalescer.Request();
    EXPECT_EQ(DueIn(coalescer), Due(Coalescer::Frame)) << "RunNow did not start the interval";
}

// When a request is due, by the coalescer's interval and the time since its last run; 0: at
// once.
TEST_F(CoalescerTest, RequestIsDueAtTheIntervalsEndOrAtOnce) {
    const struct {
        milliseconds interval;
        std::chrono::microseconds sinceRun;
        milliseconds due;
        const char* shows;
    } cases[] = {
        {Coalescer::Frame, 0us, Coalescer::Frame, "right after a run: the whole frame"},
        {Coalescer::Frame, 5500us, 11ms, "the frame's rest, rounded up: never early"},
        {Coalescer::Frame, 15500us, 1ms, "the frame's last half millisecond"},
        {Coalescer::Frame, 16ms, 0ms, "a frame since the run: at once"},
        {Coalescer::Frame, 1h, 0ms, "long quiet: at once"},
        {250ms, 100ms, 150ms, "the task bar's interval"},
        {1000ms, 1ms, 999ms, "the description's interval"},
    };
    for (const auto& c : cases) {
        Coalescer coalescer(c.interval, Count(), nullptr, clock_.Reader());
        coalescer.RunNow();
        clock_.Advance(c.sinceRun);
        const int runs = runs_;
        coalescer.Request();
        if (c.due == 0ms) {
            EXPECT_EQ(runs_, runs + 1) << c.shows;
            EXPECT_TRUE(DueIn(coalescer).empty()) << c.shows;
        } else {
            EXPECT_EQ(runs_, runs) << c.shows;
            EXPECT_EQ(DueIn(coalescer), Due(c.due)) << c.shows;
        }
    }
}

// A worker's mark, set on a thread of its own, as a run sets it.
void MarkFromWorker(const AddressStore& store, int row) {
    std::thread([view = store.ForWorker(), row]() mutable {
        view.MarkProbedRow(row, MarkReplied);
    }).join();
}

TEST_F(CoalescerTest, ModelTellsALoneMarkAtOnceAndABurstOnceAFrame) {
    auto store = std::make_shared<AddressStore>();
    TImageList images;
    AddressListModel model(store, images, nullptr, clock_.Reader());
    model.AppendRows([](const auto& append) {
        for (const char* text : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
            append(text);
        }
    });
    QObject& collections = *model.findChild<Coalescer*>();
    // The wake-up of the rows, which were told at once: it asks for a collection a frame later.
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(WaitUntil([&] { return DueIn(collections).empty(); }));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    clock_.Advance(Coalescer::Frame);
    MarkFromWorker(*store, 1);
    QCoreApplication::sendPostedEvents();  // the store's wake-up
    ASSERT_EQ(changed.count(), 1) << "a lone mark waits";
    EXPECT_EQ(ChangedCells(changed[0]), std::tuple(1, 0, 1, 0));
    EXPECT_TRUE(DueIn(collections).empty());

    // Marks within the frame after it: one telling, at the frame's end.
    clock_.Advance(5ms);
    for (const int row : {2, 4}) {
        MarkFromWorker(*store, row);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(changed.count(), 1) << "row " << row << " was told within the frame";
        EXPECT_EQ(DueIn(collections), Due(Coalescer::Frame - 5ms)) << "row " << row;
    }
    ASSERT_TRUE(WaitUntil([&] { return changed.count() == 2; }));
    EXPECT_EQ(ChangedCells(changed[1]), std::tuple(2, 0, 4, 0)) << "the burst, gathered";
    EXPECT_TRUE(DueIn(collections).empty()) << "a collection waits with nothing changed";
}

}  // namespace
