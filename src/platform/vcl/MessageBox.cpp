#include "platform/vcl/MessageBox.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>

namespace {

// A window manager's title bar shows the caption in a bold font beside its buttons; Qt sizes
// a box for the caption in its own title font with 50 pixels to spare, which cuts it under
// openbox and others. 105 pixels hold openbox's buttons and margins.
int CaptionWidth(const QString& caption) {
    QFont title = QApplication::font("QMdiSubWindowTitleBar");
    title.setBold(true);
    return QFontMetrics(title).horizontalAdvance(caption) + 105;
}

}  // namespace

void ShowMessageBox(const QString& text, const QString& caption, MessageIcon icon) {
    QMessageBox box(icon == MessageIcon::Stop ? QMessageBox::Critical : QMessageBox::NoIcon,
                    caption, text, QMessageBox::Ok, QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    // The box takes its layout's minimum width, so a row of that width widens it.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(CaptionWidth(caption), 0, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    box.exec();
}
