#pragma once

#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

// Answers every modal message box of the program that opens while it lives, as a user pressing
// OK would, and keeps what each box showed. A file dialog is handed, once it is ready, to the
// answer set for it.
//
// Any other modal is one no test meant, and never waits: a box that a dialog opens (as Qt's
// file dialog does for a name it cannot find), a dialog of another kind, a file dialog with no
// answer set or one that does not get ready, and a box of the program that the test never
// looked at through Boxes(). Each is a fault with its title and text; the modal is closed.
//
// The answers run from a call posted of their own, never from the watcher's timer: Qt does not
// fire a timer again while its handler runs, so a box opened under an answer would wait for
// ever.
class ModalWatcher : public QObject {
    Q_OBJECT
public:
    struct Box {
        QString text;
        QString caption;
        QMessageBox::Icon icon;
        int width = 0;  // as shown, in logical pixels
    };

    using FileDialogAnswer = std::function<void(QFileDialog& dialog)>;
    using BoxSeen = std::function<void(const Box& box)>;
    using Fault = std::function<void(const std::string& fault)>;

    // fault is told each modal no test meant; unset: a failure of the running test.
    explicit ModalWatcher(Fault fault = nullptr);
    ~ModalWatcher() override;  // ExpectAllBoxesSeen()
    ModalWatcher(const ModalWatcher&) = delete;
    ModalWatcher& operator=(const ModalWatcher&) = delete;

    // The boxes so far; a test that reads them has seen them all.
    const std::vector<Box>& Boxes();
    // A fault for each box shown since the test last read Boxes(); they count as seen then.
    void ExpectAllBoxesSeen();
    void AnswerFileDialogs(FileDialogAnswer answer) { fileDialogAnswer_ = std::move(answer); }
    // Answers the next file dialogs by choosing path; one that stays open is a fault.
    void ChooseFile(const QString& path);
    // Called for each box as it is seen, before it is answered.
    void OnBox(BoxSeen seen) { boxSeen_ = std::move(seen); }

    // Types path into the dialog's name field and presses its Open button, as a user does;
    // true when the dialog took the name and closed.
    static bool Choose(QFileDialog& dialog, const QString& path);

private:
    void Answer();
    void AnswerFileDialog(QFileDialog& dialog);
    void Unexpected(QWidget& modal, const std::string& why);
    void Report(const std::string& fault) const;

    Fault fault_;
    QTimer timer_;
    std::vector<Box> boxes_;
    std::size_t seen_ = 0;  // boxes the test has read
    FileDialogAnswer fileDialogAnswer_;
    BoxSeen boxSeen_;
    QPointer<QFileDialog> waiting_;  // the file dialog getting ready, since waitingSince_
    QElapsedTimer waitingSince_;
    bool answering_ = false;  // an answer is posted or running
};
