/*
 * Drives the Open command of a real window through its menu action and its button, while the
 * watcher answers the file dialog. Each test installs its answer before it triggers the command,
 * because the answer runs while the dialog is up. The results are then read from the address list,
 * its marks and the boxes the watcher recorded.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include "Unit1.h"
#include "support/ScratchFolder.h"
#include "widgets/ModalWatcher.h"
#include "widgets/TestApplication.h"
#include "widgets/WindowFixture.h"

namespace {

class OpenCommand : public WindowTest {
protected:
    // The view is built with an explicit size, so a NUL in bytes would not cut the file short.
    QString WriteFile(const QString& name, const QByteArray& bytes) const {
        return QString::fromStdString(
            folder_.Write(name.toStdString(), std::string_view(bytes.constData(), bytes.size())));
    }

    // Reads the address list itself, not the Qt model shown in the window, so it needs no wait for
    // the model to catch up.
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        for (std::int32_t i = 0; i < Form().AddressList().RowCount(); ++i) {
            rows.emplace_back(Form().AddressList().RowText(i));
        }
        return rows;
    }

    const ScratchFolder folder_{"open-command"};
};

const ModalWatcher::Box fileErrorBox{"Unable to open file!", "File Error", QMessageBox::NoIcon};

}  // namespace

TEST_F(OpenCommand, WritesTheDialogSettingsAgainOnEveryOpenAndCancelChangesNothing) {
    Form().AppendRow("127.0.0.1", MarkReplied);
    struct Seen {
        QString title, fileName;
        QStringList filters;
        QFileDialog::FileMode mode;
        bool sizeGrip;
    };
    std::vector<Seen> seen;
    Watcher().AnswerFileDialogs([&](QFileDialog& dialog) {
        // The name is found by the object name of the line edit inside Qt's own dialog; a native
        // dialog has no such child.
        seen.push_back({dialog.windowTitle(),
                        dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(),
                        dialog.nameFilters(), dialog.fileMode(), dialog.isSizeGripEnabled()});
        dialog.reject();
    });
    for (int open = 0; open < 2; ++open) {
        // Someone changed every setting since the last Open.
        Form().OpenDialog1->Title = "another title";
        // Sets every option bit, so the exact comparison after the loop fails if an open merely
        // adds its four options to what was there.
        Form().OpenDialog1->Options.set();
        Form().OpenDialog1->FileName = "hosts.txt";
        Form().OpenDialog1->Filter = "Text|*.txt";
        QTest::mouseClick(Form().ui.OpenFileButton, Qt::LeftButton);
    }
    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& dialog : seen) {
        EXPECT_EQ(dialog.title, "Open hostname or IP list");
        EXPECT_EQ(dialog.fileName, "*.*");
        // "*.*" matches names without a dot too.
        EXPECT_EQ(dialog.filters, QStringList{"All files (*.*) (*)"});
        EXPECT_EQ(dialog.mode, QFileDialog::ExistingFile);
        EXPECT_TRUE(dialog.sizeGrip);
    }
    EXPECT_EQ(Form().OpenDialog1->Options, TOpenOptions()
                                               .set(ofHideReadOnly)
                                               .set(ofPathMustExist)
                                               .set(ofFileMustExist)
                                               .set(ofEnableSizing));
    // The row and mark made before the first open show that a cancelled dialog neither clears nor
    // adds anything.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"127.0.0.1"}));
    EXPECT_EQ(Form().AddressList().RowMark(0), MarkReplied);
    EXPECT_TRUE(Watcher().Boxes().empty());
}

TEST_F(OpenCommand, LoadingTwiceAppendsTheRowsTwiceAndKeepsEarlierMarks) {
    // Only the first two lines become rows: the tab is loaded as a space, and the last piece, with
    // a lone LF inside, gives none. Two loads therefore make 2 + 2 = 4 rows.
    Watcher().ChooseFile(
        WriteFile("hosts", "127.0.0.1\r\n\t127.0.0.2\r\n127.0.0.3\n127.0.0.4\r\n"));
    Form().ui.OpenFile1->trigger();
    // Marked between the loads: row 0 must keep this mark, while row 2, the same address from the
    // second load, starts unprobed.
    Form().SetRowMark(0, MarkReplied);
    QTest::mouseClick(Form().ui.OpenFileButton, Qt::LeftButton);

    EXPECT_EQ(Rows(),
              (std::vector<std::string>{"127.0.0.1", " 127.0.0.2", "127.0.0.1", " 127.0.0.2"}));
    EXPECT_EQ(Form().AddressList().RowMark(0), MarkReplied);
    EXPECT_EQ(Form().AddressList().RowMark(2), MarkNotProbed);
    // The model may follow the address list only once the event loop runs, so its count is waited
    // for.
    EXPECT_TRUE(WaitUntil([&] { return Form().ListModel().rowCount() == 4; }));
    EXPECT_TRUE(Watcher().Boxes().empty());
}

TEST_F(OpenCommand, FailuresShowTheFileErrorBoxAndKeepTheRowsThere) {
    const QString fifo = QString::fromStdString(folder_.Path("fifo"));
    // Nothing opens this FIFO for writing, so a plain blocking open for reading would wait
    // forever.
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString vanishing = WriteFile("vanishing", "127.0.0.9\r\n");
    const struct {
        const char* note;
        ModalWatcher::FileDialogAnswer answer;
    } cases[] = {
        {"a FIFO, which must not block the open",
         [&](QFileDialog& dialog) { EXPECT_TRUE(ModalWatcher::Choose(dialog, fifo)); }},
        {"a file gone between the choice and the reading",
         [&](QFileDialog& dialog) {
             // The file must still exist when it is chosen; removing it afterwards makes the
             // failure fall to the reading, not to the dialog.
             EXPECT_TRUE(ModalWatcher::Choose(dialog, vanishing));
             QFile::remove(vanishing);
         }},
    };
    Form().AppendRow("127.0.0.1", MarkNotProbed);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        Watcher().AnswerFileDialogs(c.answer);
        // Boxes add up over the cases, so each case counts from where it started: 0 to 1, then 1
        // to 2. The assertion on the count also guards the back() calls after it.
        const std::size_t boxes = Watcher().Boxes().size();
        Form().ui.OpenFile1->trigger();
        ASSERT_EQ(Watcher().Boxes().size(), boxes + 1);
        EXPECT_EQ(Watcher().Boxes().back().text, fileErrorBox.text);
        EXPECT_EQ(Watcher().Boxes().back().caption, fileErrorBox.caption);
        EXPECT_EQ(Watcher().Boxes().back().icon, fileErrorBox.icon);
        // The row appended before the loop must survive both failures, with nothing added to it.
        EXPECT_EQ(Rows(), (std::vector<std::string>{"127.0.0.1"}));
    }
}
