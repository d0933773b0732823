#include "core/list/ListFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "core/Exceptions.h"

namespace {

[[noreturn]] void FailToOpen() {
    throw Exception("Unable to open file!");
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return fd_; }

private:
    int fd_;
};

// The size is a signed 32-bit count, and the buffer's one byte more must fit the same count.
constexpr off_t SizeLimit = 0x7FFFFFFF;

}  // namespace

ListFileBuffer ReadListFile(const std::string& path) {
    // O_NONBLOCK so that the open of a FIFO without a writer returns at once; the check after it
    // refuses every file that is not regular, since a FIFO or a socket would block the read, a
    // device such as /dev/zero would read without end, and a directory does not read at all.
    // O_NOCTTY so that a terminal opened by mistake never becomes ours. On a regular file
    // neither flag changes anything.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat info;
    if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        FailToOpen();
    }
    const off_t end = ::lseek(file.Get(), 0, SEEK_END);
    if (end < 0 || end >= SizeLimit || ::lseek(file.Get(), 0, SEEK_SET) != 0) {
        FailToOpen();
    }
    const auto size = static_cast<std::size_t>(end);
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[size + 1]);
    if (!bytes) {
        FailToOpen();
    }
    // Linux has no share modes, and an advisory lock binds only the programs that take it too,
    // so another program may write the file while we read it. We read at most the size learned
    // above and load what the reads delivered: a file that grows meanwhile loses its new end,
    // one that shrinks ends where the reads ended. The zero byte goes right after the delivered
    // bytes, so nothing that was not read becomes row text.
    std::size_t delivered = 0;
    while (delivered < size) {
        const ssize_t n = ::read(file.Get(), bytes.get() + delivered, size - delivered);
        if (n > 0) {
            delivered += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            FailToOpen();
        }
    }
    bytes[delivered] = '\0';
    return ListFileBuffer(std::move(bytes), delivered);
}
