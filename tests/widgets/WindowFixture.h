#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Unit1.h"
#include "widgets/ModalWatcher.h"

// The main windows of a test or a benchmark, set up and torn down the one way: the
// application object, the answers to its boxes, PingThread emptied, and windows with their
// echo service and rows; at the end every run stopped and waited for, the reports the runs
// posted shown, no box left open, the windows destroyed.
//
// Form1 designates the first window left, as the program's main form, and nothing at the end.
//
// Threading contract: lives on the GUI thread, as the windows do; every call runs there.
class WindowFixture {
public:
    struct Options {
        // The echo service of every window; none: each window's own, the real one. A
        // FakeEcho's held requests are let go when the runs are stopped, or they would keep
        // their runs forever.
        std::shared_ptr<EchoService> echo = nullptr;
        // The rows of every new window, appended as one batch before it shows.
        std::vector<std::string> rows = {};
        bool show = true;
        // A ModalWatcher answers every box and dialog; a benchmark that times the event loop
        // may go without its timer.
        bool answerBoxes = true;
        // A safety net far beyond the time the runs take to end once stopped, which is at most
        // one row's 1500 ms wait.
        std::chrono::milliseconds runsDeadline{30000};
        // Told each fault found; unset: a failure of the running test. A benchmark passes its
        // own.
        std::function<void(const std::string& fault)> fault = nullptr;
    };

    explicit WindowFixture(Options options);
    ~WindowFixture();  // Close()
    WindowFixture(const WindowFixture&) = delete;
    WindowFixture& operator=(const WindowFixture&) = delete;

    // A further window with the options' echo service and rows, shown if they say so.
    TForm1& NewWindow();
    // The same with rows of its own instead of the options' rows.
    TForm1& NewWindow(const std::vector<std::string>& rows);
    // Destroys window at once, runs or none: they keep the rows they use.
    void DestroyWindow(TForm1& window);

    // The first window left; throws std::logic_error when there is none.
    TForm1& Form() const;
    const std::vector<std::unique_ptr<TForm1>>& Windows() const { return windows_; }
    // Throws std::logic_error when the options said no answers.
    ModalWatcher& Watcher();

    // Stops every run and waits for them all to end, shows the reports they posted, checks
    // that no box is left open, and destroys the windows. Once; later calls do nothing.
    void Close();

private:
    void Fault(const std::string& fault) const;

    Options options_;
    std::optional<ModalWatcher> watcher_;
    std::vector<std::unique_ptr<TForm1>> windows_;
    bool closed_ = false;
};

// A test with its windows: SetUp opens one as WindowOptions() says, TearDown closes them all
// (WindowFixture::Close).
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // What SetUp opens the first window with; a test overrides it for another echo service,
    // rows, or a hidden window. Called from SetUp, when the test's own members exist.
    virtual WindowFixture::Options WindowOptions() { return {}; }

    TForm1& Form() const { return windows_->Form(); }
    ModalWatcher& Watcher() { return windows_->Watcher(); }

private:
    std::optional<WindowFixture> windows_;
};
