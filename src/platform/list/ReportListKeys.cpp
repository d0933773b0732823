/*
 * An event filter on the view answers Home and End itself and returns true, so the view does not
 * handle them as well; other events pass through. The view must have its model before this object
 * is made, since the rowsInserted connection is to that model.
 */
#include "platform/list/ReportListKeys.h"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QTableView>
#include <algorithm>

ReportListKeys::ReportListKeys(QTableView& view) : QObject(&view), view_(view) {
    view.installEventFilter(this);
    connect(view.model(), &QAbstractItemModel::rowsInserted, this, [this] {
        if (view_.hasFocus() && !view_.currentIndex().isValid()) {
            // NoUpdate moves the current cell without selecting anything.
            view_.selectionModel()->setCurrentIndex(view_.model()->index(0, 0),
                                                    QItemSelectionModel::NoUpdate);
        }
    });
}

bool ReportListKeys::eventFilter(QObject*, QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    const auto& key = static_cast<const QKeyEvent&>(*event);
    // Home and End on the numeric keypad carry this modifier and must still match. Shift is kept,
    // so Shift+Home goes on to the view.
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    const int rows = view_.model() != nullptr ? view_.model()->rowCount() : 0;
    if ((key.key() != Qt::Key_Home && key.key() != Qt::Key_End) ||
        (modifiers != Qt::NoModifier && modifiers != Qt::ControlModifier) || rows == 0) {
        return false;
    }
    // The row changes, the column stays, as the arrows keep it.
    const int column = std::max(view_.currentIndex().column(), 0);
    const QModelIndex target =
        view_.model()->index(key.key() == Qt::Key_Home ? 0 : rows - 1, column);
    view_.setCurrentIndex(target);
    view_.scrollTo(target);
    return true;
}
