// zentrel-echo-helper as its parent meets it: started on one end of a socket pair in a lab
// namespace, given requests, read back.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/EchoHelperProtocol.h"
#include "core/IcmpPacket.h"
#include "support/NetLab.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;
// Only there to notice a hang.
constexpr int HangBoundMs = 10000;

std::uint32_t Address(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

std::string FileText(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The helper on its end of a pair; its standard error goes to a file of its own.
class Helper {
public:
    Helper() : log_(testing::TempDir() + "helper-" + std::to_string(getpid()) + ".log") {
        std::array<int, 2> ends;
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) {
            ThrowErrno("socketpair");
        }
        ours_ = ends[0];
        const int logFd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], HelperSocketFd);
        posix_spawn_file_actions_adddup2(&actions, logFd, STDERR_FILENO);
        char* argv[] = {const_cast<char*>(ZENTREL_HELPER), nullptr};
        char* envp[] = {nullptr};
        const int error = posix_spawn(&pid_, ZENTREL_HELPER, &actions, nullptr, argv, envp);
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        close(logFd);
        if (error != 0) {
            errno = error;
            ThrowErrno("posix_spawn " ZENTREL_HELPER);
        }
        const auto hello = Next();
        if (!hello || hello->size() != 4 || Bytes(4, 0) != *hello) {
            throw std::runtime_error("no hello from the helper; its log: " + Log());
        }
    }
    ~Helper() {
        CloseOurEnd();
        if (!exit_) {
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t Pid() const { return pid_; }
    std::string Log() const { return FileText(log_); }

    void Send(const Bytes& message) const {
        if (send(ours_, message.data(), message.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(message.size())) {
            ThrowErrno("send to the helper");
        }
    }
    void Request(const char* destination, std::uint16_t identifier, std::uint16_t sequence) const {
        const auto message = EncodeHelperRequest({Address(destination), identifier, sequence});
        Send(Bytes(message.begin(), message.end()));
    }
    // The next message, or empty when none came within the hang bound.
    std::optional<Bytes> Next() const {
        pollfd ready{ours_, POLLIN, 0};
        if (poll(&ready, 1, HangBoundMs) != 1) {
            return std::nullopt;
        }
        Bytes message(70000);
        const ssize_t received = recv(ours_, message.data(), message.size(), 0);
        if (received < 0) {
            ThrowErrno("recv from the helper");
        }
        message.resize(static_cast<std::size_t>(received));
        return message;
    }

    void CloseOurEnd() {
        if (ours_ >= 0) {
            close(ours_);
            ours_ = -1;
        }
    }
    // The wait status once the helper has ended; empty when it runs on past the hang bound.
    std::optional<int> WaitForEnd() {
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        pollfd ended{pidfd, POLLIN, 0};
        const bool done = poll(&ended, 1, HangBoundMs) == 1;
        close(pidfd);
        int status = 0;
        if (done && waitpid(pid_, &status, 0) == pid_) {
            exit_ = status;
        }
        return exit_;
    }

private:
    std::string log_;
    int ours_ = -1;
    pid_t pid_ = -1;
    std::optional<int> exit_;
};

// The echo a helper's message is about, with its ICMP type and source.
struct Passed {
    std::uint32_t source;
    std::uint8_t type;
    std::uint16_t identifier;
    std::uint16_t sequence;
};

Passed PassedOf(const Bytes& message) {
    const auto echo = ParseHelperEcho(message);
    if (!echo) {
        throw std::runtime_error("a message too short for its source");
    }
    const auto traffic = EchoTrafficOf(EchoSocketKind::Helper, echo->icmp);
    if (!traffic) {
        throw std::runtime_error("a message about no echo");
    }
    return {echo->source, echo->icmp[0], traffic->identifier, traffic->sequence};
}

std::string CapabilityLines(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line, lines;
    while (std::getline(status, line)) {
        if (line.starts_with("Cap") || line.starts_with("NoNewPrivs")) {
            lines += line + "\n";
        }
    }
    return lines;
}

using EchoHelper = NetLabTest;

TEST_F(EchoHelper, HoldsNoCapabilityOnceStarted) {
    Helper helper;
    // The bounding set stays: only a capability holder may shrink it, and no_new_privs
    // already keeps an exec from drawing on it.
    const std::string lines = CapabilityLines(helper.Pid());
    for (const char* field : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) {
        EXPECT_NE(lines.find(std::string(field) + ":\t0000000000000000\n"), std::string::npos)
            << lines;
    }
    EXPECT_NE(lines.find("NoNewPrivs:\t1\n"), std::string::npos) << lines;
}

TEST_F(EchoHelper, RefusesWhatItMayNotSendAndSendsNothingForIt) {
    Lab().AddHost("192.0.2.2/24", "192.0.2.1/24");
    Helper helper;
    const auto request = [](std::initializer_list<std::uint8_t> destination) {
        Bytes message(destination);
        message.insert(message.end(), {0x12, 0x34, 0, 1});
        return message;
    };
    const std::uint64_t sentBefore = Lab().Snmp("Icmp", "OutEchos");
    helper.Send({127, 0, 0, 1, 0x12, 0x34, 0});
    helper.Send({127, 0, 0, 1, 0x12, 0x34, 0, 1, 0});
    helper.Send(request({255, 255, 255, 255}));
    helper.Send(request({224, 0, 0, 1}));
    helper.Send(request({0, 1, 2, 3}));
    // The lab link's broadcast address: the kernel refuses it to a socket without
    // SO_BROADCAST, and the helper sends the request back as one it could not send.
    const Bytes broadcast = request({192, 0, 2, 255});
    helper.Send(broadcast);
    const auto unsent = helper.Next();
    ASSERT_TRUE(unsent) << helper.Log();
    EXPECT_EQ(*unsent, broadcast);
    // Requests are taken in order, so this one's reply says that all of the above were seen.
    helper.Request("127.0.0.1", 0x1234, 2);
    const auto reply = helper.Next();
    ASSERT_TRUE(reply) << helper.Log();
    EXPECT_EQ(PassedOf(*reply).sequence, 2);
    EXPECT_EQ(Lab().Snmp("Icmp", "OutEchos") - sentBefore, 1u);
    EXPECT_EQ(helper.Log(),
              "zentrel-echo-helper: refused: request of 7 bytes\n"
              "zentrel-echo-helper: refused: request of 9 bytes\n"
              "zentrel-echo-helper: refused: request to 255.255.255.255\n"
              "zentrel-echo-helper: refused: request to 224.0.0.1\n"
              "zentrel-echo-helper: refused: request to 0.1.2.3\n"
              "zentrel-echo-helper: sending: Permission denied\n");
}

TEST_F(EchoHelper, PassesBackOnlyRepliesAndErrorsAboutItsParentsRequests) {
    BuildRoutedNetwork(Lab());
    Helper helper;
    // Another program's raw socket pings meanwhile: a reply from loopback and "host
    // unreachable" from the router, both with an identifier the parent never used.
    constexpr std::uint16_t Foreign = 0x0bad;
    const int other = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    ASSERT_GE(other, 0);
    for (const char* destination : {"127.0.0.2", "198.51.100.77"}) {
        const auto packet = BuildEchoRequest(Foreign, 1, {});
        sockaddr_in to{AF_INET, 0, {Address(destination)}, {}};
        ASSERT_EQ(sendto(other, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                         sizeof to),
                  static_cast<ssize_t>(packet.size()));
    }
    // Both answers have reached every raw socket once the other socket has them.
    int answers = 0;
    std::array<std::uint8_t, 1500> buffer;
    for (int reads = 0; reads < 100 && answers < 2; ++reads) {
        pollfd ready{other, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, HangBoundMs), 1);
        const ssize_t received = recv(other, buffer.data(), buffer.size(), 0);
        const auto traffic =
            EchoTrafficOf(EchoSocketKind::Raw, std::span(buffer.data(), std::size_t(received)));
        answers += traffic && traffic->identifier == Foreign;
    }
    close(other);
    ASSERT_EQ(answers, 2);

    constexpr std::uint16_t Ours = 0x7e57;
    helper.Request("127.0.0.1", Ours, 1);
    helper.Request("198.51.100.77", Ours, 2);
    std::vector<Passed> passed;
    while (passed.size() < 2) {
        const auto message = helper.Next();
        ASSERT_TRUE(message) << "passed on so far: " << passed.size();
        passed.push_back(PassedOf(*message));
        EXPECT_EQ(passed.back().identifier, Ours);
    }
    // The reply comes at once, the error after the router's 100 ms.
    EXPECT_EQ(passed[0].source, Address("127.0.0.1"));
    EXPECT_EQ(passed[0].type, 0);
    EXPECT_EQ(passed[0].sequence, 1);
    EXPECT_EQ(passed[1].source, Address("192.0.2.2"));
    EXPECT_EQ(passed[1].type, 3);
    EXPECT_EQ(passed[1].sequence, 2);
}

TEST_F(EchoHelper, EndsWhenItsParentClosesItsEnd) {
    Helper helper;
    helper.CloseOurEnd();
    const auto status = helper.WaitForEnd();
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

}  // namespace
