#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

// Runs an action soon after it is asked for, but never twice within the interval: requests
// made meanwhile are served together by the next run.
//
// Threading contract: lives on the GUI thread, where the action runs.
class Throttle : public QObject {
    Q_OBJECT
public:
    Throttle(int intervalMs, std::function<void()> action, QObject* parent);

    void Request();

private:
    void Run();

    const int intervalMs_;
    const std::function<void()> action_;
    QTimer due_;
    QElapsedTimer sinceRun_;
};
