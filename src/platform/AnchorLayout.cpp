/*
 * Moves and stretches controls as the scroll area's viewport changes size. Each Apply starts from
 * the geometry recorded in Anchor, not from the current one, so rounding or clamping never builds
 * up over many resizes. The scroll area needs its content widget before the first Anchor, DockTop
 * or resize, since Apply uses it unchecked.
 */
#include "platform/AnchorLayout.h"

#include <QEvent>
#include <QScrollArea>
#include <QWidget>
#include <algorithm>

namespace {

struct Span {
    int start;
    int length;
};

// One axis of one control: near and far say which edges of the client area it keeps its
// distance to.
Span Place(int start, int length, int delta, bool near, bool far, bool keepsSize) {
    // With a client designed 400 wide and now 500, delta is 100. A control at 300, 80 long, moves
    // to 400 if only far is set, grows to 180 if both are, and otherwise stays.
    if (near && far) {
        return keepsSize ? Span{start, length} : Span{start, std::max(0, length + delta)};
    }
    if (far) {
        return {start + delta, length};
    }
    return {start, length};
}

}  // namespace

TAnchorLayout::TAnchorLayout(QScrollArea& client, QSize designedClient)
    : QObject(&client),
      client_(client),
      viewport_(client.viewport()),
      designedClient_(designedClient) {
    viewport_->installEventFilter(this);
}

// The control's geometry at this moment becomes its designed one, so place it first.
void TAnchorLayout::Anchor(QWidget& control, int anchors, bool keepsSize) {
    entries_.push_back({&control, control.geometry(), anchors, keepsSize});
    Apply();
}

void TAnchorLayout::DockTop(QWidget& control) {
    docked_.push_back(&control);
    Apply();
}

bool TAnchorLayout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewport_ && event->type() == QEvent::Resize) {
        Apply();
    }
    return QObject::eventFilter(watched, event);
}

void TAnchorLayout::Apply() {
    const QSize client = viewport_->size();
    const int dx = client.width() - designedClient_.width();
    const int dy = client.height() - designedClient_.height();
    QSize extent(0, 0);
    for (const Entry& entry : entries_) {
        const QRect& d = entry.designed;
        const Span x = Place(d.x(), d.width(), dx, entry.anchors & akLeft, entry.anchors & akRight,
                             entry.keepsSize);
        const Span y = Place(d.y(), d.height(), dy, entry.anchors & akTop, entry.anchors & akBottom,
                             entry.keepsSize);
        entry.control->setGeometry(x.start, y.start, x.length, y.length);
        extent = extent.expandedTo({x.start + x.length, y.start + y.length});
    }
    QWidget* content = client_.widget();
    // The content never gets smaller than the anchored controls reach, which lets the area scroll
    // to them.
    content->resize(client.expandedTo(extent));
    for (QWidget* control : docked_) {
        control->setGeometry(0, 0, client.width(), control->height());
    }
}
