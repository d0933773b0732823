#pragma once

#include <QStyledItemDelegate>

class QAbstractItemView;

// The list's item delegate: the caption editor of a row, named "Caption of row N" for the row
// it captions. It lives beside the list, over the cell it edits, not inside the list: Qt's
// table knows only cells for its children, so a screen reader would find an editor inside it
// orphaned and not tell it when it takes the focus.
//
// Threading contract: GUI thread, with the view; a child of the view.
class NamedCaptionEditors : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit NamedCaptionEditors(QAbstractItemView& view);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    // Where the view places it in its viewport, placed over the same pixels, and cut to the
    // viewport as a child of it would be.
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

private:
    QAbstractItemView& view_;
};
