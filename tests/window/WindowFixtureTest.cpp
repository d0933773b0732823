// The window fixture's teardown, which every window test relies on: it stops the runs of all
// its windows and waits for each to end, and tells what it finds left behind.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <condition_variable>
#include <mutex>

#include "Unit1.h"
#include "support/FakeEcho.h"
#include "widgets/TestApplication.h"
#include "widgets/WindowFixture.h"

namespace {

// Every request blocks until the test lets them all go, which the fixture cannot do.
class GatedEcho : public EchoService {
public:
    std::unique_ptr<EchoSession> Open() const override { return std::make_unique<Session>(*this); }
    // Blocks until a request has been sent.
    void WaitForSent() const {
        std::unique_lock guard(lock_);
        ASSERT_TRUE(changed_.wait_for(guard, std::chrono::seconds(20), [&] { return sent_; }));
    }
    void ReleaseAll() const {
        std::lock_guard guard(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    class Session : public EchoSession {
    public:
        explicit Session(const GatedEcho& echo) : echo_(echo) {}
        std::uint32_t SendEcho(std::uint32_t, const void*, std::uint16_t,
                               const IpOptionInformation*, void*, std::uint32_t,
                               std::uint32_t) override {
            std::unique_lock guard(echo_.lock_);
            echo_.sent_ = true;
            echo_.changed_.notify_all();
            echo_.changed_.wait(guard, [&] { return echo_.released_; });
            return 0;
        }

    private:
        const GatedEcho& echo_;
    };

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    mutable bool sent_ = false;
    mutable bool released_ = false;
};

}  // namespace

TEST(WindowFixtureClose, CloseStopsTheRunsOfEveryWindowAndWaitsForThemToEnd) {
    const auto echo = std::make_shared<FakeEcho>();
    echo->Hold();
    std::vector<std::string> faults;
    WindowFixture windows({.echo = echo,
                           .rows = {"127.0.0.1", "127.0.0.2", "127.0.0.3"},
                           .fault = [&](const std::string& fault) { faults.push_back(fault); }});
    TForm1& first = windows.NewWindow();
    TForm1& second = windows.NewWindow();
    EXPECT_EQ(Form1, &first);
    first.ui.BitBtn1->click();
    echo->WaitForSent(1);
    second.ui.BitBtn1->click();
    echo->WaitForSent(2);
    // Both runs wait in their first request, which only the fixture lets go.
    windows.Close();
    EXPECT_EQ(TThread::Running(), 0);
    EXPECT_EQ(echo->Sent().size(), 2u) << "a run went on after the stop";
    EXPECT_EQ(PingThread.Get(), nullptr);
    EXPECT_EQ(Form1, nullptr);
    EXPECT_TRUE(windows.Windows().empty());
    EXPECT_EQ(faults, std::vector<std::string>{});
}

// A run that outlives the deadline is told, and PingThread keeps its stop for it.
TEST(WindowFixtureClose, RunsThatDoNotEndInTimeAreToldAndStayStopped) {
    const auto echo = std::make_shared<GatedEcho>();
    std::vector<std::string> faults;
    {
        WindowFixture windows(
            {.echo = echo,
             .rows = {"127.0.0.1", "127.0.0.2"},
             .runsDeadline = std::chrono::milliseconds(100),
             .fault = [&](const std::string& fault) { faults.push_back(fault); }});
        windows.NewWindow().ui.BitBtn1->click();
        echo->WaitForSent();
    }
    EXPECT_EQ(faults, (std::vector<std::string>{"runs did not end within 100 ms of their stop"}));
    EXPECT_EQ(TThread::Running(), 1);
    ASSERT_NE(PingThread.Get(), nullptr);
    EXPECT_TRUE(PingThread.StopRequested());
    echo->ReleaseAll();
    EXPECT_TRUE(WaitUntil([] { return TThread::Running() == 0; }));
    PingThread.Replace(nullptr);
}

TEST(WindowFixtureClose, ABoxLeftOpenIsTold) {
    std::vector<std::string> faults;
    WindowFixture windows({.answerBoxes = false,
                           .fault = [&](const std::string& fault) { faults.push_back(fault); }});
    windows.NewWindow();
    QMessageBox box(QMessageBox::NoIcon, "Left open", "Nobody answered.", QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    windows.Close();
    EXPECT_EQ(faults, (std::vector<std::string>{"a box is still open: \"Left open\""}));
}
