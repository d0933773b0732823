// Files that are no address list, chosen in the real Open dialog: none may hang or crash the
// window; each gives the rows the line rules say, or the "Unable to open file!" box.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

#include "Unit1.h"
#include "support/ScratchFolder.h"
#include "widgets/ModalWatcher.h"
#include "widgets/WindowFixture.h"

namespace {

enum class Outcome { Rows, FileError, Refused };

struct HostileFile {
    const char* note;
    // Makes the file in folder and returns its path.
    std::function<QString(const ScratchFolder& folder)> make;
    Outcome outcome;
    std::vector<std::string> rows;
};

void PrintTo(const HostileFile& file, std::ostream* out) {
    *out << file.note;
}

QString PathIn(const ScratchFolder& folder, const char* name) {
    return QString::fromStdString(folder.Path(name));
}

QString Write(const ScratchFolder& folder, const char* name, const QByteArray& bytes) {
    return QString::fromStdString(
        folder.Write(name, std::string_view(bytes.constData(), bytes.size())));
}

QByteArray Utf16(const char* text) {
    QByteArray bytes("\xff\xfe", 2);
    for (const char* c = text; *c != '\0'; ++c) {
        bytes.append(*c).append('\0');
    }
    return bytes;
}

const HostileFile hostileFiles[] = {
    {"an empty file", [](auto& f) { return Write(f, "empty", {}); }, Outcome::Rows, {}},
    {"binary bytes: the rules hold byte for byte",
     [](auto& f) { return Write(f, "binary", QByteArray("\x80\xff\x01\r\n\x7f\x00\r\n", 9)); },
     Outcome::Rows,
     {"\x80\xff\x01"}},
    {"a NUL at byte 0",
     [](auto& f) {
         return Write(f, "nul",
                      QByteArray("\0"
                                 "127.0.0.1\r\n",
                                 12));
     },
     Outcome::Rows,
     {}},
    {"UTF-16 with a byte-order mark",
     [](auto& f) { return Write(f, "utf16", Utf16("127.0.0.1\r\n127.0.0.2\r\n")); },
     Outcome::Rows,
     {}},
    {"a directory: the dialog refuses it, the user cancels",
     [](auto& f) {
         QDir().mkdir(PathIn(f, "folder"));
         return PathIn(f, "folder");
     },
     Outcome::Refused,
     {}},
    {"a FIFO",
     [](auto& f) {
         const QString path = PathIn(f, "fifo");
         mkfifo(QFile::encodeName(path).constData(), 0600);
         return path;
     },
     Outcome::FileError,
     {}},
    {"/dev/zero", [](auto&) { return QStringLiteral("/dev/zero"); }, Outcome::FileError, {}},
    {"/dev/urandom", [](auto&) { return QStringLiteral("/dev/urandom"); }, Outcome::FileError, {}},
};

class HostileFiles : public WindowTest, public ::testing::WithParamInterface<HostileFile> {
protected:
    WindowFixture::Options WindowOptions() override { return {.show = false}; }

    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (std::int32_t i = 0; i < Form().AddressList().RowCount(); ++i) {
            rows.emplace_back(Form().AddressList().RowText(i));
        }
        return rows;
    }

    // Chooses path in the dialog; a dialog that stays open after that is cancelled.
    void Open(const QString& path) {
        dialogStayedOpen_ = false;
        Watcher().AnswerFileDialogs([&](QFileDialog& dialog) {
            if (!ModalWatcher::Choose(dialog, path)) {
                dialogStayedOpen_ = true;
                dialog.reject();
            }
        });
        Form().ui.OpenFile1->trigger();
    }

    const ScratchFolder folder_{"hostile-files"};
    bool dialogStayedOpen_ = false;
};

}  // namespace

TEST_P(HostileFiles, GiveTheirRowsOrTheFileErrorBox) {
    const HostileFile& file = GetParam();
    Open(file.make(folder_));
    EXPECT_EQ(dialogStayedOpen_, file.outcome == Outcome::Refused);
    if (file.outcome == Outcome::FileError) {
        ASSERT_EQ(Watcher().Boxes().size(), 1u);
        EXPECT_EQ(Watcher().Boxes()[0].text, "Unable to open file!");
        EXPECT_EQ(Watcher().Boxes()[0].caption, "File Error");
    } else {
        EXPECT_TRUE(Watcher().Boxes().empty());
    }
    EXPECT_EQ(Rows(), file.rows);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileFiles, ::testing::ValuesIn(hostileFiles),
                         [](const auto& info) {
                             std::string name = info.param.note;
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name.substr(0, name.find("__"));
                         });

// The 100 MB line is made in this test alone: the table is built in every process of this
// program, and each test runs in one of its own, as does the listing of the tests.
TEST_F(HostileFiles, HundredMegabytesInOneLine) {
    const std::string line(100 * 1024 * 1024, '7');
    Open(Write(folder_, "huge", QByteArray::fromStdString(line + "\r\n")));
    EXPECT_FALSE(dialogStayedOpen_);
    EXPECT_TRUE(Watcher().Boxes().empty());
    const std::vector<std::string> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0] == line) << "the line was not loaded as it is";  // 100 MB: not printed
}

// Root reads every file, so under root the test runs as nobody: it takes nobody's effective
// user and group, which leave no capability in effect, and takes root's back at its end (the
// saved user stays root's). Every thread of the process changes with it, the file dialog's
// too. Other users stay who they are.
class AsNobody {
public:
    AsNobody() {
        if (geteuid() == 0) {
            dropped_ = true;
            taken_ = setegid(65534) == 0 && seteuid(65534) == 0;
        }
    }
    ~AsNobody() {
        if (dropped_) {
            EXPECT_EQ(seteuid(0), 0);
            EXPECT_EQ(setegid(0), 0);
        }
    }
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;
    bool Taken() const { return taken_ || !dropped_; }

private:
    bool dropped_ = false;
    bool taken_ = false;
};

TEST_F(HostileFiles, FileWithoutReadPermission) {
    const QString readable = Write(folder_, "readable", "127.0.0.2\r\n");
    const QString path = Write(folder_, "secret", "127.0.0.1\r\n");
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0), 0);
    ASSERT_EQ(chmod(folder_.Path().c_str(), 0755), 0);
    const AsNobody user;
    ASSERT_TRUE(user.Taken()) << "cannot take the effective ids of nobody: " << strerror(errno);
    // The same user reads a readable file of the folder: the refusal is the mode's.
    Open(readable);
    ASSERT_TRUE(Watcher().Boxes().empty());
    ASSERT_EQ(Rows(), (std::vector<std::string>{"127.0.0.2"}));
    Form().ui.ClearIPList1->trigger();

    Open(path);
    ASSERT_EQ(Watcher().Boxes().size(), 1u);
    EXPECT_EQ(Watcher().Boxes()[0].text, "Unable to open file!");
    EXPECT_TRUE(Rows().empty());
}

TEST_F(HostileFiles, PathThatVanishedAfterTheChoice) {
    const QString path = Write(folder_, "vanishing", "127.0.0.1\r\n");
    Watcher().AnswerFileDialogs([&](QFileDialog& dialog) {
        EXPECT_TRUE(ModalWatcher::Choose(dialog, path));
        QFile::remove(path);
    });
    Form().ui.OpenFile1->trigger();
    ASSERT_EQ(Watcher().Boxes().size(), 1u);
    EXPECT_EQ(Watcher().Boxes()[0].text, "Unable to open file!");
    EXPECT_TRUE(Rows().empty());
}

// Another program cuts the file short again and again while it is loaded: what is loaded is
// always whole lines from its start, never bytes that were not read.
TEST_F(HostileFiles, FileTruncatedWhileBeingRead) {
    QByteArray full;
    std::vector<std::string> lines;
    for (int i = 0; i < 200000; ++i) {
        lines.push_back("127.0." + std::to_string(i / 250 % 256) + "." + std::to_string(i % 250));
        full += QByteArray::fromStdString(lines.back() + "\r\n");
    }
    const QString path = PathIn(folder_, "shrinking");
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done) {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(full);
            file.close();
            if (truncate(QFile::encodeName(path).constData(), full.size() / 3) != 0) {
                ADD_FAILURE() << "cannot shorten " << path.toStdString();
            }
        }
    });
    for (int load = 0; load < 20; ++load) {
        Form().ClearIPList1Click(nullptr);
        Open(path);
        const auto rows = Rows();
        ASSERT_LE(rows.size(), lines.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            ASSERT_EQ(rows[i], lines[i]) << "load " << load << " row " << i;
        }
    }
    done = true;
    writer.join();
    for (const auto& box : Watcher().Boxes()) {
        EXPECT_EQ(box.text, "Unable to open file!");
    }
}
