#pragma once

#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

// Answers every modal message box that opens while it lives, as a user pressing OK would,
// and keeps what each box showed. A file dialog is handed to the answer set for it, or
// cancelled.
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

    ModalWatcher();
    const std::vector<Box>& Boxes() const { return boxes_; }
    void AnswerFileDialogs(FileDialogAnswer answer) { fileDialogAnswer_ = std::move(answer); }
    // Answers the next file dialogs by choosing path.
    void ChooseFile(const QString& path);
    // Chooses path in dialog as a user does: typed into the file name box, then Open.
    static void Choose(QFileDialog& dialog, const QString& path);
    // Called for each box as it is seen, before it is answered.
    void OnBox(BoxSeen seen) { boxSeen_ = std::move(seen); }

private:
    void Answer();

    QTimer timer_;
    std::vector<Box> boxes_;
    FileDialogAnswer fileDialogAnswer_;
    BoxSeen boxSeen_;
};
