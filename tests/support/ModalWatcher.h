#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

// Answers every modal message box that opens while it lives, as a user pressing OK would,
// and keeps what each box showed.
class ModalWatcher : public QObject {
    Q_OBJECT
public:
    struct Box {
        QString text;
        QString caption;
        QMessageBox::Icon icon;
    };

    ModalWatcher();
    const std::vector<Box>& Boxes() const { return boxes_; }

private:
    void Answer();

    QTimer timer_;
    std::vector<Box> boxes_;
};

// The test program's application object, made once; widgets live on the offscreen platform.
void EnsureApplication();

// Runs the event loop until done() holds; false after a generous bound.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000);
