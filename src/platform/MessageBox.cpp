/*
 * Shows an application-modal message with an OK button over the active window and blocks until it
 * is closed.
 */
#include "platform/MessageBox.h"

#include <QApplication>
#include <QMessageBox>

void ShowMessageBox(const QString& text, const QString& caption, MessageIcon icon) {
    QMessageBox box(icon == MessageIcon::Stop ? QMessageBox::Critical : QMessageBox::NoIcon,
                    caption, text, QMessageBox::Ok, QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}
