#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include "Unit1.h"
#include "widgets/ModalWatcher.h"
#include "widgets/TestApplication.h"

namespace {

class OpenCommand : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        ASSERT_TRUE(folder_.isValid());
        form_ = std::make_unique<TForm1>();
        form_->show();
    }

    // The file closes on return, so its bytes are written out before a dialog chooses it.
    QString WriteFile(const QString& name, const QByteArray& bytes) {
        const QString path = folder_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        for (std::int32_t i = 0; i < form_->AddressList().RowCount(); ++i) {
            rows.emplace_back(form_->AddressList().RowText(i));
        }
        return rows;
    }

    QTemporaryDir folder_;
    std::unique_ptr<TForm1> form_;
    ModalWatcher watcher_;
};

const ModalWatcher::Box fileErrorBox{"Unable to open file!", "File Error", QMessageBox::NoIcon};

}  // namespace

TEST_F(OpenCommand, WritesTheDialogSettingsAgainOnEveryOpenAndCancelChangesNothing) {
    form_->AppendRow("127.0.0.1", MarkReplied);
    struct Seen {
        QString title, fileName;
        QStringList filters;
        QFileDialog::FileMode mode;
        bool sizeGrip;
    };
    std::vector<Seen> seen;
    watcher_.AnswerFileDialogs([&](QFileDialog& dialog) {
        seen.push_back({dialog.windowTitle(),
                        dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(),
                        dialog.nameFilters(), dialog.fileMode(), dialog.isSizeGripEnabled()});
        dialog.reject();
    });
    for (int open = 0; open < 2; ++open) {
        // Someone changed every setting since the last Open.
        form_->OpenDialog1->Title = "another title";
        form_->OpenDialog1->Options.set();
        form_->OpenDialog1->FileName = "hosts.txt";
        form_->OpenDialog1->Filter = "Text|*.txt";
        QTest::mouseClick(form_->ui.OpenFileButton, Qt::LeftButton);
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
    EXPECT_EQ(form_->OpenDialog1->Options, TOpenOptions()
                                               .set(ofHideReadOnly)
                                               .set(ofPathMustExist)
                                               .set(ofFileMustExist)
                                               .set(ofEnableSizing));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"127.0.0.1"}));
    EXPECT_EQ(form_->AddressList().RowMark(0), MarkReplied);
    EXPECT_TRUE(watcher_.Boxes().empty());
}

TEST_F(OpenCommand, LoadingTwiceAppendsTheRowsTwiceAndKeepsEarlierMarks) {
    watcher_.ChooseFile(WriteFile("hosts", "127.0.0.1\r\n\t127.0.0.2\r\n127.0.0.3\n127.0.0.4\r\n"));
    form_->ui.OpenFile1->trigger();
    form_->SetRowMark(0, MarkReplied);
    QTest::mouseClick(form_->ui.OpenFileButton, Qt::LeftButton);

    EXPECT_EQ(Rows(),
              (std::vector<std::string>{"127.0.0.1", " 127.0.0.2", "127.0.0.1", " 127.0.0.2"}));
    EXPECT_EQ(form_->AddressList().RowMark(0), MarkReplied);
    EXPECT_EQ(form_->AddressList().RowMark(2), MarkNotProbed);
    EXPECT_TRUE(WaitUntil([&] { return form_->ListModel().rowCount() == 4; }));
    EXPECT_TRUE(watcher_.Boxes().empty());
}

TEST_F(OpenCommand, FailuresShowTheFileErrorBoxAndKeepTheRowsThere) {
    const QString fifo = folder_.filePath("fifo");
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString vanishing = WriteFile("vanishing", "127.0.0.9\r\n");
    const struct {
        const char* note;
        ModalWatcher::FileDialogAnswer answer;
    } cases[] = {
        {"a FIFO, which must not block the open",
         [&](QFileDialog& dialog) {
             dialog.selectFile(fifo);
             static_cast<QDialog&>(dialog).accept();
         }},
        {"a file gone between the choice and the reading",
         [&](QFileDialog& dialog) {
             dialog.selectFile(vanishing);
             static_cast<QDialog&>(dialog).accept();
             QFile::remove(vanishing);
         }},
    };
    form_->AppendRow("127.0.0.1", MarkNotProbed);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        watcher_.AnswerFileDialogs(c.answer);
        const std::size_t boxes = watcher_.Boxes().size();
        form_->ui.OpenFile1->trigger();
        ASSERT_EQ(watcher_.Boxes().size(), boxes + 1);
        EXPECT_EQ(watcher_.Boxes().back().text, fileErrorBox.text);
        EXPECT_EQ(watcher_.Boxes().back().caption, fileErrorBox.caption);
        EXPECT_EQ(watcher_.Boxes().back().icon, fileErrorBox.icon);
        EXPECT_EQ(Rows(), (std::vector<std::string>{"127.0.0.1"}));
    }
}
