#include "widgets/ModalWatcher.h"

#include <QApplication>
#include <QLineEdit>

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
    AnswerFileDialogs([path](QFileDialog& dialog) { Choose(dialog, path); });
}

void ModalWatcher::Choose(QFileDialog& dialog, const QString& path) {
    // Not selectFile: from Qt 6.8 on, it leaves the file name box as it is while that has the
    // focus, as it has when the dialog opens, and Open then takes what the box held.
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    name->setText(path);
    static_cast<QDialog&>(dialog).accept();
}
