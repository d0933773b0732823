#include "platform/accessibility/ItemViewFocus.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <utility>

namespace {

QAccessible::UpdateHandler previous = nullptr;
bool installed = false;
// The object whose focus was told last, until the event loop runs again: a second notice for
// it from the same change is a repeat.
QAccessible::Id toldFocus = 0;
// The window whose focus is told only once a HeldFocus goes, and whether some came meanwhile.
QPointer<const QWidget> heldWindow;
bool focusWithheld = false;

void HandOn(QAccessibleEvent* event) {
    if (previous != nullptr) {
        previous(event);
        return;
    }
    // To the platform's bridge: without a handler, Qt sends the event there.
    QAccessible::UpdateHandler self = QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(self);
}

// The current cell of the item view that event is the focus of, or null.
QAccessibleInterface* CurrentCell(QAccessibleEvent& event) {
    const auto* view = qobject_cast<const QAbstractItemView*>(event.object());
    QAccessibleInterface* iface = event.accessibleInterface();
    if (view == nullptr || event.child() >= 0 || iface == nullptr) {
        return nullptr;
    }
    const QModelIndex current = view->currentIndex();
    QAccessibleTableInterface* table = iface->tableInterface();
    return current.isValid() && table != nullptr ? table->cellAt(current.row(), current.column())
                                                 : nullptr;
}

// Whether object is an item view's viewport, or is, or is in, the container of its scroll bar.
// Qt's table counts only its cells and headers among its children, not those widgets of the
// view; a screen reader told of one asks the table in vain where it is ("Fix my children"),
// as Orca 48 does each time a completion list's viewport shows. What is in the viewport, as
// an editor, is the table's own child to a screen reader and is told.
bool InViewFrame(const QObject* object) {
    if (const auto* view =
            object != nullptr ? qobject_cast<const QAbstractItemView*>(object->parent()) : nullptr;
        view != nullptr && view->viewport() == object) {
        return true;
    }
    for (; object != nullptr; object = object->parent()) {
        const QString name = object->objectName();
        if (name.startsWith(QLatin1String("qt_scrollarea_")) &&
            name.endsWith(QLatin1String("container")) &&
            qobject_cast<const QAbstractItemView*>(object->parent()) != nullptr) {
            return true;
        }
    }
    return false;
}

// What happens inside a window not shown yet, as a dialog's controls get their names, states and
// focus while it is built: no screen reader can have met those widgets, and one told of them
// asks the program about each while the program, still building, does not answer; the user's
// keys wait for the screen reader meanwhile, and Qt gives up on them after 100 ms. That a
// widget went is told.
bool InUnseenWindow(const QAccessibleEvent& event) {
    const auto* widget = qobject_cast<const QWidget*>(event.object());
    return event.type() != QAccessible::ObjectHide &&
           event.type() != QAccessible::ObjectDestroyed && widget != nullptr &&
           !widget->isWindow() && !widget->window()->isVisible();
}

void Filter(QAccessibleEvent* event) {
    if (InViewFrame(event->object()) || InUnseenWindow(*event)) {
        return;
    }
    if (event->type() == QAccessible::TableModelChanged) {
        // Qt has applied it to the table's own records before asking us; the AT-SPI bridge
        // ignores it, and handing it on would apply it a second time.
        return;
    }
    if (event->type() == QAccessible::TextCaretMoved ||
        event->type() == QAccessible::TextSelectionChanged) {
        // An item view's editor gets its text, and with it a caret, before the focus; a screen
        // reader taking that caret for the focus would then not tell the focus when it comes.
        // A caret outside the focus tells nobody anything.
        const auto* widget = qobject_cast<const QWidget*>(event->object());
        if (widget != nullptr && !widget->hasFocus()) {
            return;
        }
    }
    if (event->type() != QAccessible::Focus) {
        HandOn(event);
        return;
    }
    if (const auto* widget = qobject_cast<const QWidget*>(event->object());
        heldWindow != nullptr && widget != nullptr && widget->window() == heldWindow) {
        focusWithheld = true;
        return;
    }
    QAccessibleInterface* cell = CurrentCell(*event);
    QAccessibleInterface* target = cell != nullptr ? cell : event->accessibleInterface();
    const QAccessible::Id id = target != nullptr ? QAccessible::uniqueId(target) : 0;
    if (id != 0 && id == toldFocus) {
        return;
    }
    if (toldFocus == 0) {
        QTimer::singleShot(0, QApplication::instance(), [] { toldFocus = 0; });
    }
    toldFocus = id;
    if (cell == nullptr) {
        HandOn(event);
        return;
    }
    QAccessibleEvent onCell(cell, QAccessible::Focus);
    HandOn(&onCell);
}

}  // namespace

void KeepItemViewFocusOnTheCell() {
    if (!installed) {
        installed = true;
        previous = QAccessible::installUpdateHandler(Filter);
    }
}

void TellFocusAgain() {
    QTimer::singleShot(0, QApplication::instance(), [] {
        if (QWidget* focus = QApplication::focusWidget();
            focus != nullptr && QAccessible::isActive()) {
            QAccessibleEvent event(focus, QAccessible::Focus);
            QAccessible::updateAccessibility(&event);
        }
    });
}

HeldFocus::HeldFocus(const QWidget& window) {
    Q_ASSERT_X(heldWindow == nullptr, "HeldFocus", "one at a time");
    heldWindow = &window;
    focusWithheld = false;
}

HeldFocus::~HeldFocus() {
    heldWindow = nullptr;
    if (std::exchange(focusWithheld, false)) {
        TellFocusAgain();
    }
}
