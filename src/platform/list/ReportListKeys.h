#pragma once

#include <QObject>

class QTableView;

// The keys of a report-style list on a table view: Home and End, and Ctrl+Home and Ctrl+End,
// go to the first and the last row, in the current column, not to the ends of the current
// row or to the far corner. The view's own other keys already work as in a report list: the
// Up and Down arrows, Page Up and Page Down; Left and Right move between the two columns.
// Rows that come to the view while it has the focus and no current cell, as a file's rows do
// once its dialog has given the focus back, make the first cell current, as Qt does for a view
// that takes the focus with rows: the arrows then start from the first row, not before it.
//
// Threading contract: GUI thread, with the view; a child of the view.
class ReportListKeys : public QObject {
    Q_OBJECT
public:
    explicit ReportListKeys(QTableView& view);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTableView& view_;
};
