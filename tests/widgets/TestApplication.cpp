/*
 * Creates the one application object on demand, and polls a condition while keeping the event loop
 * turning.
 */
#include "widgets/TestApplication.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "platform/vcl/Application.h"

void EnsureApplication() {
    if (Application == nullptr) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        new TApplication();  // lives until the test program ends
    }
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // done() is tested before the clock, so a condition that already holds succeeds even with
    // timeoutMs 0.
    while (!done()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}
