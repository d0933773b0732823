/*
 * The editor is made as a sibling of the view, and each placement converts the cell's rectangle
 * from viewport to parent coordinates. A view without a parent gets an ordinary editor inside the
 * viewport, which updateEditorGeometry recognises by its parent and leaves to the base class.
 */
#include "platform/list/CaptionEditors.h"

#include <QAbstractItemView>

NamedCaptionEditors::NamedCaptionEditors(QAbstractItemView& view)
    : QStyledItemDelegate(&view), view_(view) {}

QWidget* NamedCaptionEditors::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const {
    QWidget* beside = view_.parentWidget() != nullptr ? view_.parentWidget() : parent;
    QWidget* editor = QStyledItemDelegate::createEditor(beside, option, index);
    if (editor != nullptr) {
        editor->setAccessibleName(QStringLiteral("Caption of row %1").arg(index.row() + 1));
    }
    return editor;
}

void NamedCaptionEditors::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                               const QModelIndex& index) const {
    QWidget& viewport = *view_.viewport();
    if (editor->parentWidget() == &viewport) {
        QStyledItemDelegate::updateEditorGeometry(editor, option, index);
        return;
    }
    const QPoint offset = viewport.mapTo(editor->parentWidget(), QPoint(0, 0));
    QStyleOptionViewItem beside = option;
    beside.rect.translate(offset);
    QStyledItemDelegate::updateEditorGeometry(editor, beside, index);
    const QRect shown = viewport.rect().translated(offset) & editor->geometry();
    // A mask is in the editor's own coordinates. With a viewport 100 high at y 40 and an editor 20
    // high at y 130, the overlap is 10 high and the mask keeps the editor's top 10 pixel rows.
    editor->setMask(QRegion(shown.translated(-editor->pos())));
    editor->raise();
}
