/*
 * Recomputes every control's place from its recorded design geometry whenever the viewport changes
 * size, never from its present place, so rounding or clamping cannot build up. A resize of the
 * scroll area first settles which scroll bars show; if that changes the viewport's size, the
 * viewport's own resize event leads to Apply. Both decisions rest on the same Placed calculation,
 * so the bars match the layout.
 */
#include "platform/vcl/AnchorLayout.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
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
    // With a delta of -100, a control 80 long anchored on both sides gets length 0 rather than
    // -20; anchored to the far edge only, it keeps its 80 and moves by -100.
    if (near && far) {
        return keepsSize ? Span{start, length} : Span{start, std::max(0, length + delta)};
    }
    if (far) {
        return {start + delta, length};
    }
    return {start, length};
}

}  // namespace

AnchorLayout::AnchorLayout(QScrollArea& client, QSize designedClient)
    : QObject(&client),
      client_(client),
      viewport_(client.viewport()),
      designedClient_(designedClient) {
    viewport_->installEventFilter(this);
    client_.installEventFilter(this);
}

void AnchorLayout::Anchor(QWidget& control, int anchors, bool keepsSize) {
    // The geometry at this call is taken as the design, so the control must not have been moved
    // from it before.
    entries_.push_back({&control, control.geometry(), anchors, keepsSize});
    Apply();
}

void AnchorLayout::DockTop(QWidget& control) {
    docked_.push_back(&control);
    Apply();
}

bool AnchorLayout::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == &client_) {
        ShowScrollBars();
    } else if (event->type() == QEvent::Resize && watched == viewport_) {
        Apply();
    }
    return QObject::eventFilter(watched, event);
}

QRect AnchorLayout::Placed(const Entry& entry, QSize client) const {
    const int dx = client.width() - designedClient_.width();
    const int dy = client.height() - designedClient_.height();
    const QRect& d = entry.designed;
    const Span x = Place(d.x(), d.width(), dx, entry.anchors & akLeft, entry.anchors & akRight,
                         entry.keepsSize);
    const Span y = Place(d.y(), d.height(), dy, entry.anchors & akTop, entry.anchors & akBottom,
                         entry.keepsSize);
    return {x.start, y.start, x.length, y.length};
}

QSize AnchorLayout::Extent(QSize client) const {
    QSize extent(0, 0);
    for (const Entry& entry : entries_) {
        const QRect placed = Placed(entry, client);
        // QRect's right() is x + width - 1: a control at 10, 20 wide, ends at 29 and needs an
        // extent of 30.
        extent = extent.expandedTo({placed.right() + 1, placed.bottom() + 1});
    }
    return extent;
}

void AnchorLayout::ShowScrollBars() {
    // Decided here for the final client area, not by the scroll area once it finds its
    // content too large: that comes a moment later, after a frame with both bars shown.
    const QSize area = client_.maximumViewportSize();
    const int bar = client_.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr,
                                                 client_.verticalScrollBar());
    const auto narrow = [&](QSize client) { return Extent(client).width() > client.width(); };
    const auto low = [&](QSize client) { return Extent(client).height() > client.height(); };
    bool horizontal = narrow(area);
    bool vertical = low(area);
    // Each bar takes room from the other axis, so one can call for the other. With an area of 300
    // x 200, bars of 15 and fixed controls reaching 320 x 190, the horizontal bar leaves a height
    // of 185, and the vertical one is needed too.
    vertical = vertical || (horizontal && low(area - QSize(0, bar)));
    horizontal = horizontal || (vertical && narrow(area - QSize(bar, 0)));
    client_.setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn
                                                    : Qt::ScrollBarAlwaysOff);
    client_.setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void AnchorLayout::Apply() {
    const QSize client = viewport_->size();
    for (const Entry& entry : entries_) {
        entry.control->setGeometry(Placed(entry, client));
    }
    // The content widget fills the viewport at least, and grows to the extent so that scrolling
    // reaches the outermost controls.
    client_.widget()->resize(client.expandedTo(Extent(client)));
    for (QWidget* control : docked_) {
        control->setGeometry(0, 0, client.width(), control->height());
    }
}
