/*
 * Delays an action by whatever is left of the interval since its last run.
 */
#include "platform/Throttle.h"

#include <algorithm>

Throttle::Throttle(int intervalMs, std::function<void()> action, QObject* parent)
    : QObject(parent), intervalMs_(intervalMs), action_(std::move(action)) {
    due_.setSingleShot(true);
    connect(&due_, &QTimer::timeout, this, &Throttle::Run);
}

void Throttle::Request() {
    if (due_.isActive()) {
        return;
    }
    // With an interval of 100, a run 30 ms ago leaves 70; the first request waits 0.
    const qint64 since = sinceRun_.isValid() ? sinceRun_.elapsed() : intervalMs_;
    due_.start(static_cast<int>(std::max<qint64>(0, intervalMs_ - since)));
}

void Throttle::Run() {
    sinceRun_.start();
    action_();
}
