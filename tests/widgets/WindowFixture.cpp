/*
 * Owns the main windows of a test and takes them down in a fixed order. Options decide the echo
 * service, rows and visibility each window gets, and Form1 is kept on the front of windows_. Close
 * stops the runs, pumps the event loop until they end, and only then destroys windows and watcher,
 * so posted reports still find both. Problems met on the way go through Fault and do not interrupt
 * the teardown.
 */
#include "widgets/WindowFixture.h"

#include <QApplication>
#include <algorithm>
#include <stdexcept>

#include "platform/vcl/Thread.h"
#include "support/FakeEcho.h"
#include "widgets/TestApplication.h"

WindowFixture::WindowFixture(Options options) : options_(std::move(options)) {
    EnsureApplication();
    if (options_.answerBoxes) {
        watcher_.emplace([this](const std::string& fault) { Fault(fault); });
    }
    // Emptied below, PingThread would no longer stop them.
    if (TThread::Running() != 0) {
        Fault("runs of an earlier test are still going");
    }
    PingThread.Replace(nullptr);
}

WindowFixture::~WindowFixture() {
    Close();
}

TForm1& WindowFixture::NewWindow() {
    return NewWindow(options_.rows);
}

TForm1& WindowFixture::NewWindow(const std::vector<std::string>& rows) {
    auto& form = *windows_.emplace_back(std::make_unique<TForm1>());
    // Only the first window takes Form1; a further one leaves it alone until DestroyWindow moves
    // it on.
    if (Form1 == nullptr) {
        Form1 = &form;
    }
    if (options_.echo) {
        form.SetEchoService(options_.echo);
    }
    if (!rows.empty()) {
        form.ListModel().AppendRows([&](const auto& append) {
            for (const auto& row : rows) {
                append(row);
            }
        });
    }
    if (options_.show) {
        form.show();
    }
    return form;
}

void WindowFixture::DestroyWindow(TForm1& window) {
    const auto found = std::find_if(windows_.begin(), windows_.end(),
                                    [&](const auto& form) { return form.get() == &window; });
    if (found == windows_.end()) {
        throw std::logic_error("not a window of this fixture");
    }
    // Taking ownership out of the vector keeps the window alive until this function returns, so
    // Form1 is redirected before the window's destructor runs.
    auto gone = std::move(*found);
    windows_.erase(found);
    if (Form1 == gone.get()) {
        Form1 = windows_.empty() ? nullptr : windows_.front().get();
    }
}

TForm1& WindowFixture::Form() const {
    if (windows_.empty()) {
        throw std::logic_error("no window is open");
    }
    return *windows_.front();
}

ModalWatcher& WindowFixture::Watcher() {
    if (!watcher_) {
        throw std::logic_error("this fixture answers no boxes");
    }
    return *watcher_;
}

void WindowFixture::Close() {
    if (closed_) {
        return;
    }
    // Set before the work, so the destructor's call after an explicit Close returns at once.
    closed_ = true;
    if (watcher_) {
        // Checked before the stop, so boxes that the stop itself brings up are not held against
        // the test.
        watcher_->ExpectAllBoxesSeen();
    }
    // Every run reads the stop flag of the worker PingThread holds, the newest.
    PingThread.RequestStop();
    // The cast gives null for no service or another kind, and then there is nothing to release.
    if (const auto fake = std::dynamic_pointer_cast<FakeEcho>(options_.echo)) {
        fake->ReleaseAll();
    }
    const auto deadline = static_cast<int>(options_.runsDeadline.count());
    const bool ended = WaitUntil([] { return TThread::Running() == 0; }, deadline);
    if (!ended) {
        Fault("runs did not end within " + std::to_string(deadline) + " ms of their stop");
    }
    // Reports that the runs posted are shown, and answered, before the windows go.
    QCoreApplication::processEvents();
    if (const QWidget* modal = QApplication::activeModalWidget()) {
        Fault("a box is still open: \"" + modal->windowTitle().toStdString() + "\"");
    }
    // A run still going keeps reading the stop that PingThread holds.
    if (ended) {
        PingThread.Replace(nullptr);
    }
    // Cleared first, so Form1 never points to a destroyed window.
    Form1 = nullptr;
    windows_.clear();
    if (watcher_) {
        watcher_->Boxes();  // the reports of the runs stopped here: the fixture's own
        watcher_.reset();
    }
}

void WindowFixture::Fault(const std::string& fault) const {
    if (options_.fault) {
        options_.fault(fault);
    } else {
        // Records a non-fatal failure and carries on, so Close still reaches its end.
        ADD_FAILURE() << fault;
    }
}

void WindowTest::SetUp() {
    windows_.emplace(WindowOptions());
    windows_->NewWindow();
}

void WindowTest::TearDown() {
    windows_.reset();
}
