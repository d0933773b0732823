/*
 * Fits a window, frame included, into its screen's available area. The constructor places it with
 * whatever margins are known, then an event filter calls Fit again until the window manager's
 * frame shows up, and then removes itself. Both placements start from wanted_, so the second does
 * not build on the first.
 */
#include "platform/desktop/ScreenFit.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <algorithm>

QRect FitToScreen(QRect wanted, QRect available) {
    const QSize size = wanted.size().boundedTo(available.size());
    // QRect's right() is the last pixel inside, hence the + 1: on an area from 0 to 1919, a frame
    // 400 wide wanted at 1700 goes to 1520. Bounding the size first keeps clamp's upper limit from
    // falling below its lower one.
    const int x = std::clamp(wanted.x(), available.left(), available.right() + 1 - size.width());
    const int y = std::clamp(wanted.y(), available.top(), available.bottom() + 1 - size.height());
    return {QPoint(x, y), size};
}

ScreenFit::ScreenFit(QWidget& window, QPoint place, QSize client)
    : QObject(&window), window_(window), wanted_(place, client) {
    window.installEventFilter(this);
    Fit();
}

bool ScreenFit::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == &window_ &&
        (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize)) {
        Fit();
    }
    // Once framed, the window is the user's to move, maximise and resize.
    if (!margins_.isNull() && margins_.left() >= 0) {
        window_.removeEventFilter(this);
    }
    return QObject::eventFilter(watched, event);
}

void ScreenFit::Fit() {
    const QRect frame = window_.frameGeometry();
    const QRect client = window_.geometry();
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(),
                           frame.right() - client.right(), frame.bottom() - client.bottom());
    if (margins == margins_ || (window_.windowState() & ~Qt::WindowActive) != Qt::WindowNoState) {
        return;
    }
    // Set before the move and resize, whose own events can call Fit again and must find the
    // margins unchanged.
    margins_ = margins;
    const QSize frameExtra(margins.left() + margins.right(), margins.top() + margins.bottom());
    const QRect placed = FitToScreen({wanted_.topLeft(), wanted_.size() + frameExtra},
                                     window_.screen()->availableGeometry());
    window_.move(placed.topLeft());
    // move() takes the frame's corner but resize() the client size, so the frame's share comes off
    // again.
    window_.resize(placed.size() - frameExtra);
}
