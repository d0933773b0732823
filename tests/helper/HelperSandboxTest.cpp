// The echo helper's seccomp filter, installed in a child process as the helper installs it in
// its loop: the calls of the loop go on, and any other call kills the child at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "helper/HelperSandbox.h"

namespace {

// The loop's descriptors, made before the filter: a pair for the parent, a datagram socket
// standing in for the raw one (the filter looks at numbers, not kinds), and the log.
struct Descriptors {
    int parent;
    int peer;
    int raw;
    int log;
    int other;  // a descriptor the loop never uses
};

struct SandboxCase {
    const char* name;
    std::function<void(const Descriptors&)> act;  // the child ends with 0 after it, if it lives
    bool killed;
};

void PrintTo(const SandboxCase& c, std::ostream* os) {
    *os << c.name;
}

class HelperSandbox : public ::testing::TestWithParam<SandboxCase> {};

// Every call that the helper's loop makes.
void TheLoopsCalls(const Descriptors& fds) {
    std::array<pollfd, 2> ready{{{fds.parent, POLLIN, 0}, {fds.raw, POLLIN, 0}}};
    poll(ready.data(), ready.size(), 0);
    const char byte = 1;
    send(fds.parent, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    char got;
    recv(fds.parent, &got, 1, MSG_DONTWAIT);
    timespec now;
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
    sched_yield();
    // What the kernel calls to resume a wait that a stop interrupted; with no wait to resume
    // it fails, harmlessly.
    syscall(SYS_restart_syscall);
    std::array<std::uint8_t, 64> drawn;
    if (syscall(SYS_getrandom, drawn.data(), drawn.size(), 0) != 64) {
        syscall(SYS_exit_group, 3);
    }
    if (write(fds.log, "x", 1) != 1) {
        syscall(SYS_exit_group, 3);
    }
    std::vector<char> memory(1 << 24);
    memory[1] = 1;
}

TEST_P(HelperSandbox, AllowsTheLoopsCallsAndKillsOnAnyOther) {
    std::array<int, 2> pair;
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair.data()), 0);
    const Descriptors fds{pair[0], pair[1], socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0),
                          open("/dev/null", O_WRONLY | O_CLOEXEC),
                          open("/dev/null", O_WRONLY | O_CLOEXEC)};
    ASSERT_GE(fds.raw, 0);
    ASSERT_GE(fds.log, 0);
    ASSERT_GE(fds.other, 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The end as the helper's loop ends: the sanitizers of test builds hook into _exit.
        if (InstallHelperSandbox(fds.parent, fds.raw, fds.log) != 0) {
            syscall(SYS_exit_group, 2);
        }
        GetParam().act(fds);
        syscall(SYS_exit_group, 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    for (const int fd : {pair[0], pair[1], fds.raw, fds.log, fds.other}) {
        close(fd);
    }
    if (GetParam().killed) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << "wait status " << status;
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, HelperSandbox,
    ::testing::Values(
        SandboxCase{"TheLoopsCalls", TheLoopsCalls, false},
        SandboxCase{"OpeningAFile", [](const Descriptors&) { open("/etc/hostname", O_RDONLY); },
                    true},
        SandboxCase{"ANewSocket",
                    [](const Descriptors&) { socket(AF_INET, SOCK_RAW, IPPROTO_ICMP); }, true},
        SandboxCase{"WritingElsewhere",
                    [](const Descriptors& fds) {
                        if (write(fds.other, "x", 1) < 0) {
                            syscall(SYS_exit_group, 3);
                        }
                    },
                    true},
        SandboxCase{"SendingOnAnotherDescriptor",
                    [](const Descriptors& fds) {
                        const char byte = 1;
                        send(fds.peer, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
                    },
                    true},
        SandboxCase{"ExecutableMemory",
                    [](const Descriptors&) {
                        mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                             0);
                    },
                    true},
        SandboxCase{"AnotherSocketOption",
                    [](const Descriptors& fds) {
                        const int on = 1;
                        setsockopt(fds.raw, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
                    },
                    true},
        SandboxCase{"ReturningFromASignalHandler",
                    [](const Descriptors&) { syscall(SYS_rt_sigreturn); }, true},
        SandboxCase{"DrawingFromTheBlockingPool",
                    [](const Descriptors&) {
                        std::array<std::uint8_t, 8> drawn;
                        if (syscall(SYS_getrandom, drawn.data(), drawn.size(), GRND_RANDOM) < 0) {
                            syscall(SYS_exit_group, 3);
                        }
                    },
                    true},
        SandboxCase{"StartingAProgram",
                    [](const Descriptors&) {
                        char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
                        execve("/bin/true", argv, nullptr);
                    },
                    true}),
    [](const ::testing::TestParamInfo<SandboxCase>& info) { return info.param.name; });

}  // namespace
