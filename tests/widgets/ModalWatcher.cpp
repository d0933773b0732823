/*
 * Polls for the active modal widget and deals with it by its kind. A message box of the program is
 * recorded and closed within one timer tick, while a file dialog is looked at tick after tick
 * until it is ready and then gets its answer from a posted call. Other modals are reported with
 * their words and closed. boxes_ grows with each recorded box and seen_ marks how far the test has
 * read, so the boxes between them are what the destructor reports.
 */
#include "widgets/ModalWatcher.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWindow>
#include <stdexcept>

#include "widgets/TestApplication.h"

namespace {

// A user sees the dialog at once; a dialog that is not ready in this time never will be.
constexpr qint64 fileDialogReadyMs = 10000;

QString Quoted(const QString& text) {
    return QStringLiteral("\"%1\"").arg(text);
}

// What a modal shows: its title and the words of its labels.
std::string Words(const QWidget& modal) {
    QStringList words{Quoted(modal.windowTitle())};
    if (const auto* box = qobject_cast<const QMessageBox*>(&modal)) {
        words << Quoted(box->text()) << Quoted(box->informativeText());
    } else {
        for (const QLabel* label : modal.findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) {
                words << Quoted(label->text());
            }
        }
    }
    return words.join(' ').toStdString();
}

// The names are those that Qt's own file dialog gives its widgets; a native dialog has no such
// children, and the lookup throws.
template <typename Child>
Child& Part(const QFileDialog& dialog, const char* name) {
    auto* child = dialog.findChild<Child*>(QString::fromLatin1(name));
    if (child == nullptr) {
        throw std::logic_error(std::string("the file dialog has no ") + name);
    }
    return *child;
}

// As a user finds it: on the screen, the cursor in the name field. Not "active": a Wayland
// compositor need not give a new window the keyboard.
bool Ready(const QFileDialog& dialog) {
    // windowHandle() is null until the native window exists, so it is tested before isExposed().
    // focusWidget() names the dialog's focus child even while the window is not active.
    return dialog.isVisible() && dialog.windowHandle() != nullptr &&
           dialog.windowHandle()->isExposed() &&
           dialog.focusWidget() == &Part<QLineEdit>(dialog, "fileNameEdit");
}

}  // namespace

ModalWatcher::ModalWatcher(Fault fault) : fault_(std::move(fault)) {
    EnsureApplication();
    connect(&timer_, &QTimer::timeout, this, &ModalWatcher::Answer);
    // The modal's own event loop drives this timer, so Answer() runs while the call that opened
    // the modal is still blocked.
    timer_.start(5);
}

ModalWatcher::~ModalWatcher() {
    ExpectAllBoxesSeen();
}

const std::vector<ModalWatcher::Box>& ModalWatcher::Boxes() {
    // The returned reference also shows boxes recorded later, but they stay unseen until the next
    // call: after two boxes, a read and a third box, seen_ is 2 and one fault is due.
    seen_ = boxes_.size();
    return boxes_;
}

void ModalWatcher::ExpectAllBoxesSeen() {
    for (; seen_ < boxes_.size(); ++seen_) {
        const Box& box = boxes_[seen_];
        Report("a box the test never looked at: " +
               QStringList{Quoted(box.caption), Quoted(box.text)}.join(' ').toStdString());
    }
}

void ModalWatcher::Answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) {
        return;
    }
    auto* box = qobject_cast<QMessageBox*>(modal);
    // A box with no parent, or whose parent is not a dialog, is the program's own. QMessageBox is
    // itself a QDialog, so a box opened by another box goes to the next branch.
    if (box != nullptr && qobject_cast<QDialog*>(box->parentWidget()) == nullptr) {
        boxes_.push_back({box->text(), box->windowTitle(), box->icon(), box->width()});
        if (boxSeen_) {
            boxSeen_(boxes_.back());
        }
        box->done(QMessageBox::Ok);
    } else if (box != nullptr) {
        Unexpected(*box, "a box that a dialog opened");
    } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        AnswerFileDialog(*dialog);
    } else {
        Unexpected(*modal, std::string("a modal ") + modal->metaObject()->className());
    }
}

void ModalWatcher::AnswerFileDialog(QFileDialog& dialog) {
    // Ticks go on while an answer is posted or running, and without this check each would post
    // another. A box opened under the answer is still dealt with, as Answer() tests for boxes
    // first.
    if (answering_) {
        return;
    }
    if (!fileDialogAnswer_) {
        Unexpected(dialog, "a file dialog no answer was set for");
        return;
    }
    // The QPointer turns null when its dialog is deleted, so a new dialog at the same address
    // still starts the clock afresh.
    if (waiting_ != &dialog) {
        waiting_ = &dialog;
        waitingSince_.start();
    }
    if (!Ready(dialog)) {
        if (waitingSince_.elapsed() > fileDialogReadyMs) {
            Unexpected(dialog, "a file dialog not ready within " +
                                   std::to_string(fileDialogReadyMs) + " ms");
        }
        return;
    }
    answering_ = true;
    // Having this as context drops the call if the watcher goes first, and the QPointer covers a
    // dialog that has gone. Failures are caught here because exceptions must not pass through Qt's
    // event loop.
    QTimer::singleShot(0, this, [this, dialog = QPointer<QFileDialog>(&dialog)] {
        try {
            if (dialog != nullptr) {
                fileDialogAnswer_(*dialog);
            }
        } catch (const std::exception& failure) {
            Report(std::string("the file dialog's answer failed: ") + failure.what());
        }
        answering_ = false;
    });
}

void ModalWatcher::Unexpected(QWidget& modal, const std::string& why) {
    Report(why + ": " + Words(modal));
    if (auto* dialog = qobject_cast<QDialog*>(&modal)) {
        dialog->done(QDialog::Rejected);
    } else {
        modal.close();
    }
}

void ModalWatcher::Report(const std::string& fault) const {
    if (fault_) {
        fault_(fault);
    } else {
        ADD_FAILURE() << fault;
    }
}

void ModalWatcher::ChooseFile(const QString& path) {
    AnswerFileDialogs([this, path](QFileDialog& dialog) {
        // For a name that Qt cannot find there are two faults: its warning box is rejected as one
        // that a dialog opened, then the dialog, still open, is reported here.
        if (!Choose(dialog, path)) {
            const QString name = Part<QLineEdit>(dialog, "fileNameEdit").text();
            Unexpected(dialog, QStringLiteral("a file dialog that stayed open after choosing "
                                              "%1, its name field holding %2")
                                   .arg(Quoted(path), Quoted(name))
                                   .toStdString());
        }
    });
}

bool ModalWatcher::Choose(QFileDialog& dialog, const QString& path) {
    Part<QLineEdit>(dialog, "fileNameEdit").setText(path);
    // A dialog in save mode has a Save button instead, so it ends in the throw.
    QPushButton* open = Part<QDialogButtonBox>(dialog, "buttonBox").button(QDialogButtonBox::Open);
    if (open == nullptr) {
        throw std::logic_error("the file dialog has no Open button");
    }
    // Qt's own accept() checks the name; a disabled button takes no press.
    open->click();
    // click() returns only after the dialog has handled the press, including any box it opened, so
    // visibility now tells the outcome.
    return !dialog.isVisible();
}
