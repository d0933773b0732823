/*
 * Looks for the active modal widget every 5 ms from a timer, which also fires inside the nested
 * event loop of a box's exec(), so code blocked there gets its answer.
 */
#include "widgets/ModalWatcher.h"

#include <QApplication>

#include "widgets/TestApplication.h"

ModalWatcher::ModalWatcher() {
    EnsureApplication();
    connect(&timer_, &QTimer::timeout, this, &ModalWatcher::Answer);
    timer_.start(5);
}

void ModalWatcher::Answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) {
        return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        boxes_.push_back({box->text(), box->windowTitle(), box->icon(), box->width()});
        if (boxSeen_) {
            boxSeen_(boxes_.back());
        }
        box->done(QMessageBox::Ok);
    } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        if (fileDialogAnswer_) {
            fileDialogAnswer_(*dialog);
        } else {
            dialog->reject();
        }
    }
}

void ModalWatcher::ChooseFile(const QString& path) {
    AnswerFileDialogs([path](QFileDialog& dialog) {
        dialog.selectFile(path);
        // QFileDialog declares accept() protected, while QDialog's is public and virtual, so the
        // cast still reaches the file dialog's override.
        static_cast<QDialog&>(dialog).accept();
    });
}
