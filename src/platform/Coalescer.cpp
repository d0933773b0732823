#include "platform/Coalescer.h"

#include <QTimerEvent>

Coalescer::Coalescer(std::chrono::milliseconds interval, std::function<void()> action,
                     QObject* parent, Clock clock)
    : QObject(parent), interval_(interval), action_(std::move(action)), clock_(std::move(clock)) {}

void Coalescer::Request() {
    owner_.AssertOwner();
    if (intervalEnd_.isActive()) {
        return;  // the run already waiting serves this one too
    }
    const std::chrono::steady_clock::duration sinceRun =
        lastRun_ ? clock_() - *lastRun_ : std::chrono::steady_clock::duration(interval_);
    if (sinceRun >= interval_) {
        RunNow();
        return;
    }
    // A precise timer: a coarse one may end up to 5 % early, and run twice within an interval.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(interval_ - sinceRun);
    intervalEnd_.start(static_cast<int>(left.count()), Qt::PreciseTimer, this);
}

void Coalescer::RunNow() {
    owner_.AssertOwner();
    intervalEnd_.stop();
    lastRun_ = clock_();
    action_();
}

void Coalescer::timerEvent(QTimerEvent* event) {
    if (event->timerId() == intervalEnd_.timerId()) {
        RunNow();
    } else {
        QObject::timerEvent(event);
    }
}
