#include "platform/ItemViewFocus.h"

#include <QAbstractItemView>
#include <QAccessible>

namespace {

QAccessible::UpdateHandler previous = nullptr;
bool installed = false;

void Filter(QAccessibleEvent* event) {
    if (event->type() == QAccessible::TableModelChanged) {
        // Qt has applied it to the table's own records before asking us; the AT-SPI bridge
        // ignores it, and handing it on would apply it a second time.
        return;
    }
    if (event->type() == QAccessible::Focus && event->child() < 0) {
        const auto* view = qobject_cast<const QAbstractItemView*>(event->object());
        if (view != nullptr && view->currentIndex().isValid()) {
            return;
        }
    }
    if (previous != nullptr) {
        previous(event);
        return;
    }
    // Handed to the platform's bridge: without a handler, Qt sends the event there.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(Filter);
}

}  // namespace

void KeepItemViewFocusOnTheCell() {
    if (!installed) {
        installed = true;
        previous = QAccessible::installUpdateHandler(Filter);
    }
}
