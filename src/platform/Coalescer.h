#pragma once

#include <QBasicTimer>
#include <QObject>
#include <chrono>
#include <functional>
#include <optional>

#include "core/ThreadCheck.h"

// Runs an action when it is asked for, but at most once an interval. Asked when it has not run
// within the last interval, it runs at once, within the request; asked within the interval, at
// the interval's end, once for every request made meanwhile. A lone change is thus told at
// once, and a stream of changes once an interval. While nothing is asked, no timer runs.
//
// Threading contract: lives on the thread that makes it, where Request, RunNow and the action
// run (the GUI thread, for each of its users); debug builds assert so.
class Coalescer : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The redraw's interval: the list's changes, and what a screen reader hears of them, are
    // told at most this often.
    static constexpr std::chrono::milliseconds Frame{16};

    static std::chrono::steady_clock::time_point SteadyNow() {
        return std::chrono::steady_clock::now();
    }

    // clock: what the interval is measured on; tests steer their own.
    Coalescer(std::chrono::milliseconds interval, std::function<void()> action, QObject* parent,
              Clock clock = SteadyNow);

    void Request();
    // Runs the action now, serving what was asked and not yet run; the interval starts again.
    void RunNow();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    const std::chrono::milliseconds interval_;
    const std::function<void()> action_;
    const Clock clock_;
    ThreadCheck owner_;
    std::optional<std::chrono::steady_clock::time_point> lastRun_;
    QBasicTimer intervalEnd_;  // active only while a run waits for the interval's end
};
