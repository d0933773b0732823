#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/Exceptions.h"
#include "core/list/ListFile.h"
#include "support/ChildProcess.h"
#include "support/Requirement.h"
#include "support/ScratchFolder.h"

namespace {

using namespace std::string_view_literals;

// A folder of its own for each test, searchable by everybody so that an unprivileged child
// reaches the files in it.
class ListFolder : public ScratchFolder {
public:
    ListFolder() : ScratchFolder("listfile") {
        std::filesystem::permissions(Path(), std::filesystem::perms(0711));
    }
};

// The views are read after the walk, as a caller that keeps them would see them.
std::vector<std::string> RowsOf(std::span<char> bytes) {
    std::vector<std::string_view> views;
    WalkListLines(bytes, [&](std::string_view text) { views.push_back(text); });
    return {views.begin(), views.end()};
}

std::vector<std::string> LoadRows(const std::string& path) {
    ListFileBuffer buffer = ReadListFile(path);
    return RowsOf(buffer.Bytes());
}

struct LoadCase {
    std::string_view content;
    std::vector<std::string> rows;
    const char* note;
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.note;
}

// clang-format off
const LoadCase kLoadCases[] = {
    {"10.0.0.1\r\n10.0.0.2\r\n", {"10.0.0.1", "10.0.0.2"}, "CR LF lines"},
    {"10.0.0.1\r\n10.0.0.2", {"10.0.0.1"}, "last line without a line end"},
    {"10.0.0.1\r\n10.0.0.2\r", {"10.0.0.1", "10.0.0.2"}, "last line ends in CR alone"},
    {"10.0.0.1\n10.0.0.2\n", {}, "LF-only lines"},
    {"10.0.0.1\r\n10.0.0.2\n10.0.0.3\r\n", {"10.0.0.1"}, "an LF-only line ends the loading"},
    {"\n\n10.0.0.1\r\n\n\n10.0.0.2\r\n", {"10.0.0.1", "10.0.0.2"}, "runs of LF separate nothing"},
    {"10.0.0.1\r\n\r\n10.0.0.2\r\n", {"10.0.0.1", "", "10.0.0.2"}, "empty CR LF line"},
    {"\t10.0.0.1\t\r\n", {" 10.0.0.1 "}, "TABs before the CR become spaces"},
    {"10.0.0.1\t\r\t\r\n", {"10.0.0.1 \r\t"}, "a TAB after the first CR stays"},
    {"10.0.0.1\r10.0.0.2\r", {"10.0.0.1\r10.0.0.2"}, "CR-only line ends: one row"},
    {"10.0.0.1\r\n\0" "10.0.0.2\r\n"sv, {"10.0.0.1"}, "a zero byte ends the text"},
    {"\xEF\xBB\xBF" "10.0.0.1\r\n", {"\xEF\xBB\xBF" "10.0.0.1"}, "byte-order mark stays"},
    {"\xFF\xFE" "1\0.\0" "0\0\r\0\n\0"sv, {}, "16-bit encoding"},
    {"", {}, "empty file"},

    {"\n\n\n", {}, "LF bytes only"},
    {"10.0.0.1\r\n\r", {"10.0.0.1", ""}, "last line of CR alone"},
    {"10.0.0.1\r\r\n", {"10.0.0.1\r"}, "CR CR LF keeps the inner CR"},
    {"  10.0.0.1 \t \r\n", {"  10.0.0.1   "}, "spaces at both ends stay"},
    {"\r\n\n\r\n", {"", ""}, "empty lines around an LF run"},
    {"10.0.0.1\r\n10.0.0.2\r\r10.0.0.3\n", {"10.0.0.1"}, "CRs inside, none at the end: loading ends"},
    {"\x80\xFF\r\n", {"\x80\xFF"}, "bytes above 0x7F stay"},
    {"a\tb\r\n\tc\r\t\r\nd\t\te\r\n", {"a b", " c\r\t", "d  e"}, "TABs over several lines"},
};
// clang-format on

class ListFileLoadTest : public testing::TestWithParam<LoadCase> {};

TEST_P(ListFileLoadTest, AppendsOneRowPerLine) {
    const LoadCase& c = GetParam();
    ListFolder folder;
    const std::string path = folder.Write("list.txt", c.content);

    ListFileBuffer buffer = ReadListFile(path);
    const std::span<char> bytes = buffer.Bytes();
    EXPECT_EQ(std::string_view(bytes.data(), bytes.size()), c.content);
    EXPECT_EQ(bytes.data()[bytes.size()], '\0') << "zero byte after the data";
    EXPECT_EQ(RowsOf(bytes), c.rows);

    // The walker over bytes with no zero byte after them, exactly sized: the sanitizer build
    // catches a read past their end.
    auto bare = std::make_unique<char[]>(c.content.size());
    std::memcpy(bare.get(), c.content.data(), c.content.size());
    EXPECT_EQ(RowsOf({bare.get(), c.content.size()}), c.rows) << "without a zero byte";
}

INSTANTIATE_TEST_SUITE_P(Files, ListFileLoadTest, testing::ValuesIn(kLoadCases));

TEST(ListFileLoad, LongLine) {
    std::string line(1 << 20, 'a');
    for (std::size_t i = 0; i < line.size(); i += 4096) {
        line[i] = '\t';
    }
    std::string expected = line;
    for (std::size_t i = 0; i < expected.size(); i += 4096) {
        expected[i] = ' ';
    }
    ListFolder folder;
    EXPECT_EQ(LoadRows(folder.Write("long.txt", line + "\r\n10.0.0.1\r\n")),
              (std::vector<std::string>{expected, "10.0.0.1"}));
}

// Failures run in a forked child, killed when it hangs (a FIFO once did), so that a hang shows
// as a failure rather than as a stuck test run.
enum ChildResult {
    Refused = 0,
    Loaded = 1,
    WrongMessage = 2,
    CannotDropPrivileges = 3,
    ControlFailed = 4,
    CannotMount = 5,
};

int InChild(const std::function<ChildResult()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(20);
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

ChildResult TryLoad(const std::string& path) {
    try {
        ReadListFile(path);
        return Loaded;
    } catch (const Exception& e) {
        return e.Message() == "Unable to open file!" ? Refused : WrongMessage;
    }
}

void ExpectRefused(const std::string& path) {
    EXPECT_EQ(InChild([&] { return TryLoad(path); }), Refused)
        << "1: loaded, 2: wrong message, negative: killed by that signal (a hang)";
}

std::string SparseFile(const ScratchFolder& folder, off_t size) {
    const std::string path = folder.Path("sparse" + std::to_string(size));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) {
        throw std::runtime_error("cannot make " + path + ": " + std::strerror(errno));
    }
    ::close(fd);
    return path;
}

// A file that reads fewer bytes than its size says: a sysfs attribute claims a page and
// delivers a few bytes. Only the bytes delivered are the text; no byte that was never read
// follows them.
TEST(ListFileLoad, ShortReadGivesOnlyTheBytesDelivered) {
    const char* path = "/sys/devices/system/cpu/online";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        SkipOrFail(std::string(path) + " is not there to read short");
        return;
    }
    const std::string delivered{std::istreambuf_iterator<char>(in), {}};
    ASSERT_LT(delivered.size(), std::filesystem::file_size(path));
    const ListFileBuffer file = ReadListFile(path);
    EXPECT_EQ(std::string(file.Bytes().data(), file.Bytes().size()), delivered);
    EXPECT_EQ(file.Bytes().data()[file.Bytes().size()], '\0');
}

TEST(ListFileRefuses, PathThatVanished) {
    ListFolder folder;
    const std::string path = folder.Write("gone.txt", "10.0.0.1\r\n");
    std::filesystem::remove(path);
    ExpectRefused(path);
}

TEST(ListFileRefuses, Directory) {
    ListFolder folder;
    ExpectRefused(folder.Path(""));
}

TEST(ListFileRefuses, FifoWithoutWriter) {
    ListFolder folder;
    const std::string path = folder.Path("fifo");
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << std::strerror(errno);
    ExpectRefused(path);
}

TEST(ListFileRefuses, Socket) {
    ListFolder folder;
    const std::string path = folder.Path("socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ExpectRefused(path);
    ::close(fd);
}

TEST(ListFileRefuses, DeviceThatReadsWithoutEnd) {
    ExpectRefused("/dev/zero");
}

TEST(ListFileRefuses, FilesFromTheSizeLimitOn) {
    ListFolder folder;
    ExpectRefused(SparseFile(folder, 0x7FFFFFFF));
    ExpectRefused(SparseFile(folder, off_t{1} << 31));
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A regular file whose read fails part way with EIO: in a squashfs image, its first block kept
// as it is and its second, compressed, spoiled. The image is mounted on a loop device in a
// mount namespace of the child's own, whose end takes the mount and the loop device away. The
// bytes read before the failure are no list.
TEST(ListFileRefuses, FileWhoseReadFailsPartWay) {
    if (::geteuid() != 0) {
        SkipOrFail("not root, which mounting a squashfs image that fails to read needs");
        return;
    }
    constexpr std::size_t Block = 4096;
    // Random bytes do not compress, so the first block is stored as it is; rows do.
    std::string content(Block, '\0');
    std::mt19937 random(1);
    for (char& c : content) {
        c = static_cast<char>(random());
    }
    while (content.size() < 2 * Block) {
        content += "10.0.0.1\r\n";
    }
    content.resize(2 * Block);
    ListFolder folder;
    std::filesystem::create_directory(folder.Path("files"));
    folder.Write("files/list.txt", content);
    const std::string image = folder.Path("list.squashfs");
    RunTool({"mksquashfs", folder.Path("files"), image, "-b", std::to_string(Block), "-comp",
             "gzip", "-no-fragments", "-noappend", "-no-progress"},
            {}, folder.Path("mksquashfs.log"));
    // The file's blocks follow the superblock's 96 bytes; the second starts with zlib's 0x78,
    // made 0 so that it fails to inflate.
    std::string bytes = ReadBytes(image);
    constexpr std::size_t First = 96;
    ASSERT_GT(bytes.size(), First + Block);
    ASSERT_EQ(bytes.compare(First, Block, content, 0, Block), 0) << "no first block as it is";
    ASSERT_EQ(bytes[First + Block], '\x78') << "no zlib stream after the first block";
    bytes[First + Block] = '\0';
    folder.Write("list.squashfs", bytes);

    const std::string mounted = folder.Path("mounted");
    std::filesystem::create_directory(mounted);
    const std::string path = mounted + "/list.txt";
    const int result = InChild([&] {
        try {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                return CannotMount;
            }
            RunTool({"mount", "-t", "squashfs", "-o", "loop,ro", image, mounted}, {},
                    folder.Path("mount.log"));
        } catch (const std::exception&) {
            return CannotMount;
        }
        // The fixture: the first block reads, the next read fails with EIO.
        std::string first(Block, '\0');
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool firstRead = ::read(fd, first.data(), Block) == static_cast<ssize_t>(Block);
        const bool failed = ::read(fd, first.data(), Block) < 0 && errno == EIO;
        ::close(fd);
        if (!firstRead || !failed || first != content.substr(0, Block)) {
            return ControlFailed;
        }
        return TryLoad(path);
    });
    if (result == CannotMount) {
        SkipOrFail("cannot mount a squashfs image on a loop device: " +
                   ReadBytes(folder.Path("mount.log")));
        return;
    }
    EXPECT_NE(result, ControlFailed) << "the file does not read its first block, then fail";
    EXPECT_EQ(result, Refused) << "1: loaded, 2: wrong message, negative: killed by that signal";
}

TEST(ListFileRefuses, FileWithoutReadPermission) {
    ListFolder folder;
    const std::string readable = folder.Write("readable.txt", "10.0.0.1\r\n");
    const std::string unreadable = folder.Write("unreadable.txt", "10.0.0.1\r\n");
    ASSERT_EQ(::chmod(readable.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(unreadable.c_str(), 0), 0);
    const int result = InChild([&] {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
             ::setresuid(65534, 65534, 65534) != 0)) {
            return CannotDropPrivileges;
        }
        // The same user reads a readable file in the same folder: the refusal is the mode's.
        if (TryLoad(readable) != Loaded) {
            return ControlFailed;
        }
        return TryLoad(unreadable);
    });
    if (result == CannotDropPrivileges) {
        SkipOrFail("running as root and cannot switch to user 65534 to lose read access");
        return;
    }
    EXPECT_NE(result, ControlFailed) << "user " << (::geteuid() == 0 ? 65534 : ::geteuid())
                                     << " cannot read a readable file in the folder";
    EXPECT_EQ(result, Refused) << "1: loaded, 2: wrong message";
}

}  // namespace
