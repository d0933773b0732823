// zentrel-echo-helper as its parent meets it: started on one end of a socket pair in a lab
// namespace, given requests, read back.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/echo/EchoHelperProtocol.h"
#include "core/echo/IcmpPacket.h"
#include "support/ChildProcess.h"
#include "support/HelperPlaces.h"
#include "support/NetLab.h"
#include "support/ScratchFolder.h"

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

constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;

// The folder of the helper's copy and of the helpers' logs, for the whole test program,
// removed at its end. The user nobody may enter it, to run the copy.
const ScratchFolder& Folder() {
    static const ScratchFolder folder("echo-helper");
    return folder;
}

// A copy of the helper that the user nobody may run, with cap_net_raw as the package gives it.
const std::string& HelperCopy() {
    static const std::string copy = [] {
        chmod(Folder().Path().c_str(), 0755);
        const std::string path = Folder().Path("zentrel-echo-helper");
        std::filesystem::copy_file(ZENTREL_HELPER, path);
        chmod(path.c_str(), 0755);
        RunTool({"setcap", "cap_net_raw+ep", path}, {}, Folder().Path("setcap.log"));
        return path;
    }();
    return copy;
}

// The helper as the program starts it, but run as nobody: on its end of a pair, its standard
// error a file of its own unless the test gives it one. Unless told that it may refuse, it
// must greet with 0.
class Helper {
public:
    enum class Greeting { Served, Either };
    explicit Helper(int errorFd = -1, Greeting greeting = Greeting::Served)
        : log_(Folder().Path("helper-" + std::to_string(started++) + ".log")) {
        std::array<int, 2> ends;
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) {
            ThrowErrno("socketpair");
        }
        ours_ = ends[0];
        const int logFd = errorFd >= 0
                              ? fcntl(errorFd, F_DUPFD_CLOEXEC, 10)
                              : open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (logFd < 0 || (errorFd < 0 && fchown(logFd, Nobody, NoGroup) != 0)) {
            ThrowErrno("the helper's log");
        }
        const std::string& program = HelperCopy();
        pid_ = fork();
        if (pid_ == 0) {
            char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
            char* envp[] = {nullptr};
            if (dup2(ends[1], HelperSocketFd) == HelperSocketFd &&
                dup2(logFd, STDERR_FILENO) == STDERR_FILENO && setgroups(0, nullptr) == 0 &&
                setresgid(NoGroup, NoGroup, NoGroup) == 0 &&
                setresuid(Nobody, Nobody, Nobody) == 0) {
                execve(program.c_str(), argv, envp);
            }
            _exit(127);
        }
        close(ends[1]);
        close(logFd);
        if (pid_ < 0) {
            ThrowErrno("fork");
        }
        const auto hello = Next();
        if (!hello || hello->size() != sizeof hello_) {
            throw std::runtime_error("no hello from the helper; its log: " + Log());
        }
        std::memcpy(&hello_, hello->data(), sizeof hello_);
        if (greeting == Greeting::Served && hello_ != 0) {
            throw std::runtime_error("the helper refused to serve; its log: " + Log());
        }
    }
    // A helper that hangs is killed, so that the test reports rather than hangs too.
    ~Helper() {
        CloseOurEnd();
        if (!exit_ && !WaitForEnd()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t Pid() const { return pid_; }
    std::string Log() const { return FileText(log_); }
    // 0 when it serves, else why not.
    std::int32_t Hello() const { return hello_; }

    // Throws when the helper takes nothing within the hang bound. poll says nothing of a
    // full queue on the helper's side of a pair, so a full one is tried again.
    void Send(const Bytes& message) const {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(HangBoundMs);
        while (send(ours_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
               static_cast<ssize_t>(message.size())) {
            if (errno != EAGAIN) {
                ThrowErrno("send to the helper");
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                throw std::runtime_error("the helper takes no more requests");
            }
            sched_yield();
        }
    }
    void Request(std::uint32_t destination, std::uint16_t identifier,
                 std::uint16_t sequence) const {
        const auto message = EncodeHelperRequest({destination, identifier, sequence});
        Send(Bytes(message.begin(), message.end()));
    }
    void Request(const char* destination, std::uint16_t identifier, std::uint16_t sequence) const {
        Request(Address(destination), identifier, sequence);
    }
    // The next message, or empty when none came within the timeout.
    std::optional<Bytes> Next(int timeoutMs = HangBoundMs) const {
        pollfd ready{ours_, POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) != 1) {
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
    // Of this process, so that helpers started side by side keep logs of their own.
    static inline std::atomic<unsigned> started{0};
    std::string log_;
    int ours_ = -1;
    pid_t pid_ = -1;
    std::int32_t hello_ = -1;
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
        if (line.starts_with("Cap") || line.starts_with("NoNewPrivs") ||
            line.starts_with("Seccomp:")) {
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
    // The sandbox: SECCOMP_MODE_FILTER.
    EXPECT_NE(lines.find("Seccomp:\t2\n"), std::string::npos) << lines;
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
    const auto notice = ParseHelperNotice(*unsent);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->notice, HelperNotice::Unsent);
    const auto returned = EncodeHelperRequest(notice->request);
    EXPECT_EQ(Bytes(returned.begin(), returned.end()), broadcast);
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
    // The reply comes at once, the error after the router's 100 ms, with nothing of where
    // it came from.
    EXPECT_EQ(passed[0].source, Address("127.0.0.1"));
    EXPECT_EQ(passed[0].type, 0);
    EXPECT_EQ(passed[0].sequence, 1);
    EXPECT_EQ(passed[1].source, 0u);
    EXPECT_EQ(passed[1].type, 3);
    EXPECT_EQ(passed[1].sequence, 2);
}

// Waits for the notice of that kind about the request with that sequence number, passing
// over the other messages; false when none comes within the hang bound.
bool AwaitNotice(const Helper& helper, HelperNotice kind, std::uint16_t sequence,
                 std::vector<HelperNoticeMessage>* before = nullptr) {
    while (const auto message = helper.Next()) {
        if (const auto notice = ParseHelperNotice(*message)) {
            if (notice->notice == kind && notice->request.sequence == sequence) {
                return true;
            }
            if (before != nullptr) {
                before->push_back(*notice);
            }
        }
    }
    return false;
}

TEST_F(EchoHelper, ARequestBeyondTheSlotsWaitsForOneAndIsSentThen) {
    const NetLab::Host silent = Lab().AddHost("192.0.2.2/24", "192.0.2.1/24");
    Lab().Sysctl(silent, "net.ipv4.icmp_echo_ignore_all", "1");
    Helper helper;
    const std::uint64_t sentBefore = Lab().Snmp("Icmp", "OutEchos");
    for (std::uint16_t sequence = 1; sequence <= 64; ++sequence) {
        helper.Request("192.0.2.2", 0x1234, sequence);
    }
    // Each holds its slot for its life; the next one waits, and is neither refused nor sent.
    helper.Request("192.0.2.2", 0x1234, 65);
    const auto waiting = helper.Next();
    ASSERT_TRUE(waiting) << helper.Log();
    const auto notice = ParseHelperNotice(*waiting);
    ASSERT_TRUE(notice) << "a message of " << waiting->size() << " bytes";
    EXPECT_EQ(notice->notice, HelperNotice::Waiting);
    EXPECT_EQ(notice->request.sequence, 65);
    EXPECT_EQ(Lab().Snmp("Icmp", "OutEchos") - sentBefore, 64u);
    // The first life to end gives its slot to the one that waits.
    std::vector<HelperNoticeMessage> before;
    ASSERT_TRUE(AwaitNotice(helper, HelperNotice::Sent, 65, &before)) << helper.Log();
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].notice, HelperNotice::Expired);
    EXPECT_EQ(before[0].request.sequence, 1);
    EXPECT_EQ(Lab().Snmp("Icmp", "OutEchos") - sentBefore, 65u);
    ASSERT_TRUE(AwaitNotice(helper, HelperNotice::Expired, 65)) << "its life ends in turn";
    EXPECT_EQ(helper.Log(), "");
}

// The requests of a client that knows the bookkeeping: many to a silent host and one to
// loopback, all with the same identifier and sequence, so that the one reply from loopback
// would free every slot if a reply freed what it does not answer.
TEST_F(EchoHelper, AReplyFreesOnlyTheSlotOfTheRequestItAnswers) {
    const NetLab::Host silent = Lab().AddHost("192.0.2.2/24", "192.0.2.1/24");
    Lab().Sysctl(silent, "net.ipv4.icmp_echo_ignore_all", "1");
    Helper helper;
    constexpr int Rounds = 4;
    constexpr int SilentPerRound = 63;
    const std::uint64_t reachedBefore = Lab().Snmp(silent, "Icmp", "InEchos");
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < Rounds; ++round) {
        for (int i = 0; i < SilentPerRound; ++i) {
            helper.Request("192.0.2.2", 0x5107, 1);
        }
        helper.Request("127.0.0.1", 0x5107, 1);
    }
    // Every request is sent in the end, each to a slot that a life or a reply to it freed.
    constexpr int Silent = Rounds * SilentPerRound;
    int silentWaiting = 0;
    int silentSentBeforeAnyExpired = 0;
    int expired = 0;
    int replies = 0;
    std::chrono::steady_clock::time_point lastSilentSent = start;
    std::chrono::steady_clock::time_point lastReply = start;
    while (expired < Silent || replies < Rounds) {
        const auto message = helper.Next();
        ASSERT_TRUE(message) << "expired " << expired << ", replies " << replies;
        const auto notice = ParseHelperNotice(*message);
        if (!notice) {
            EXPECT_EQ(PassedOf(*message).source, Address("127.0.0.1"));
            ++replies;
            lastReply = std::chrono::steady_clock::now();
            continue;
        }
        const bool toSilent = notice->request.destination == Address("192.0.2.2");
        switch (notice->notice) {
            case HelperNotice::Waiting:
                silentWaiting += toSilent;
                break;
            case HelperNotice::Sent:
                if (toSilent) {
                    lastSilentSent = std::chrono::steady_clock::now();
                    silentSentBeforeAnyExpired += expired == 0;
                }
                break;
            case HelperNotice::Expired:
                EXPECT_TRUE(toSilent);
                ++expired;
                break;
            case HelperNotice::Unsent:
                FAIL() << "unsent";
        }
    }
    // Those that did not wait went at once; within the first life no more than the slots.
    EXPECT_LE(Silent - silentWaiting + silentSentBeforeAnyExpired, 64);
    const std::uint64_t reached = Lab().Snmp(silent, "Icmp", "InEchos") - reachedBefore;
    EXPECT_EQ(reached, std::uint64_t(Silent));
    // 252 requests to the silent host at 64 a life take more than three lives to send.
    const double silentSeconds = std::chrono::duration<double>(lastSilentSent - start).count();
    EXPECT_GE(silentSeconds, 3 * 1.5);
    // A slot is held for a life after its send: the rate over the time they were held.
    const double silentRate = double(reached) / (silentSeconds + 1.5);
    const double loopbackRate = replies / std::chrono::duration<double>(lastReply - start).count();
    std::printf("requests a second: %.1f to the silent host, %.2f replies from loopback\n",
                silentRate, loopbackRate);
    RecordProperty("silent_requests_per_second", std::to_string(silentRate));
    RecordProperty("loopback_replies_per_second", std::to_string(loopbackRate));
}

// 100 loopback requests one after the other: each reply frees its slot, so none waits.
TEST_F(EchoHelper, RequestsInARowAreEachAnsweredAtOnce) {
    Helper helper;
    for (std::uint16_t sequence = 1; sequence <= 100; ++sequence) {
        helper.Request("127.0.0.1", 0x0a0a, sequence);
        const auto message = helper.Next();
        ASSERT_TRUE(message) << "request " << sequence;
        ASSERT_FALSE(ParseHelperNotice(*message)) << "a notice for request " << sequence;
        const Passed reply = PassedOf(*message);
        EXPECT_EQ(reply.type, 0);
        EXPECT_EQ(reply.sequence, sequence);
    }
}

struct Traffic {
    std::uint16_t identifier;
    std::uint16_t sequence;
    bool error;
};

// Sends an echo request on socketFd to destination, as another program does; whether all of it
// went.
bool SendEcho(int socketFd, const char* destination, std::uint16_t identifier,
              std::uint16_t sequence, const std::vector<std::uint8_t>& payload) {
    const auto packet = BuildEchoRequest(identifier, sequence, payload);
    const sockaddr_in to{AF_INET, 0, {Address(destination)}, {}};
    return sendto(socketFd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                  sizeof to) == static_cast<ssize_t>(packet.size());
}

// An echo reply or error that a raw or ping socket received, if it was one.
std::optional<Traffic> ReadTraffic(int socketFd, bool raw) {
    std::array<std::uint8_t, 1500> buffer;
    const ssize_t received = recv(socketFd, buffer.data(), buffer.size(), 0);
    if (received <= 0) {
        return std::nullopt;
    }
    const auto traffic = EchoTrafficOf(raw ? EchoSocketKind::Raw : EchoSocketKind::Ping,
                                       std::span(buffer.data(), std::size_t(received)));
    if (!traffic) {
        return std::nullopt;
    }
    return Traffic{traffic->identifier, traffic->sequence, traffic->quotedDestination.has_value()};
}

// Another program pings with raw and ping sockets, with payloads, to a host that answers and
// to one that the router calls unreachable, while a client of the helper claims every
// identifier as fast as it can, with requests to loopback, round after round. It gets the
// replies to its own requests and nothing else.
TEST_F(EchoHelper, AClientOfEveryIdentifierGetsNoneOfAnotherProgramsTraffic) {
    BuildRoutedNetwork(Lab());
    Lab().AllowPingSockets(true);
    Helper helper;
    std::atomic<bool> otherDone{false};
    std::atomic<int> rounds{0};
    std::vector<std::string> leaks;
    std::jthread client([&] {
        for (int round = 0; round < 20 && (round < 2 || !otherDone); ++round) {
            for (std::uint32_t identifier = 0; identifier < 65536; ++identifier) {
                helper.Request("127.0.0.1", std::uint16_t(identifier), 1);
                while (const auto message = helper.Next(0)) {
                    if (ParseHelperNotice(*message)) {
                        continue;
                    }
                    const auto echo = ParseHelperEcho(*message);
                    const Passed passed = PassedOf(*message);
                    if (passed.type != 0 || passed.sequence != 1 || echo->icmp.size() != 8) {
                        leaks.push_back("type " + std::to_string(passed.type) + " identifier " +
                                        std::to_string(passed.identifier) + " sequence " +
                                        std::to_string(passed.sequence));
                    }
                }
            }
            ++rounds;
            rounds.notify_all();
        }
    });
    // Destroyed before the client's thread is joined: the client stops after its second round once
    // the other program is done, or has failed.
    struct Done {
        std::atomic<bool>& done;
        ~Done() { done = true; }
    } endClient{otherDone};
    // Once every identifier has been claimed.
    rounds.wait(0);
    constexpr std::uint16_t OtherIdentifier = 0x4242;
    const int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    const int ping = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    ASSERT_GE(raw, 0);
    ASSERT_GE(ping, 0);
    const std::vector<std::uint8_t> payload(56, 0x5a);
    int answered = 0;
    int errors = 0;
    for (std::uint16_t sequence = 7; sequence < 7 + 50; ++sequence) {
        for (const int socketFd : {raw, ping}) {
            for (const char* destination : {"127.0.0.1", "198.51.100.77"}) {
                ASSERT_TRUE(SendEcho(socketFd, destination, OtherIdentifier, sequence, payload))
                    << std::strerror(errno);
            }
        }
        // The loopback replies; the raw socket sees the errors too.
        for (const int socketFd : {raw, ping}) {
            for (;;) {
                pollfd ready{socketFd, POLLIN, 0};
                ASSERT_EQ(poll(&ready, 1, HangBoundMs), 1) << "sequence " << sequence;
                const auto traffic = ReadTraffic(socketFd, socketFd == raw);
                if (traffic && traffic->identifier == OtherIdentifier && traffic->error) {
                    ++errors;
                } else if (traffic && traffic->sequence == sequence) {
                    ++answered;
                    break;
                }
            }
        }
    }
    // The errors about the unreachable host, up to one for each request of the raw socket (the
    // ping socket's carry the kernel's identifier), as many as the host's ICMP rate limit
    // lets the router send: one that has reached us has reached the helper too, and the
    // client's next rounds would get it if the helper passed it on.
    // On a loaded machine the router was seen to send none for the requests so far, in 30 s:
    // one more goes each second until an error comes.
    for (std::uint16_t sequence = 7 + 50; errors < 1; ++sequence) {
        ASSERT_LT(sequence, 7 + 50 + HangBoundMs / 1000) << "no error came";
        ASSERT_TRUE(SendEcho(raw, "198.51.100.77", OtherIdentifier, sequence, payload))
            << std::strerror(errno);
        pollfd ready{raw, POLLIN, 0};
        while (errors < 1 && poll(&ready, 1, 1000) == 1) {
            const auto traffic = ReadTraffic(raw, true);
            errors += traffic && traffic->identifier == OtherIdentifier && traffic->error;
        }
    }
    close(raw);
    close(ping);
    otherDone = true;
    client.join();
    EXPECT_EQ(answered, 100);
    EXPECT_EQ(leaks, std::vector<std::string>{});
}

// The helper's CPU time in seconds, user and system, from /proc/<pid>/stat.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            utime = std::stoull(field);
        } else if (i == 15) {
            stime = std::stoull(field);
        }
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Another program floods loopback with echo requests and payloads for the time given (and
// at most 400,000 of them): the share of a core that the helper spends meanwhile.
double CpuShareUnderFlood(const Helper& helper, std::chrono::milliseconds duration) {
    const int flood = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (flood < 0) {
        ThrowErrno("the flood's socket");
    }
    const std::vector<std::uint8_t> payload(56, 0x5a);
    const sockaddr_in to{AF_INET, 0, {Address("127.0.0.1")}, {}};
    const double cpuBefore = CpuSeconds(helper.Pid());
    const auto start = std::chrono::steady_clock::now();
    int answered = 0;
    std::array<std::uint8_t, 1500> buffer;
    for (std::uint32_t sent = 0;
         sent < 400000 && std::chrono::steady_clock::now() - start < duration; ++sent) {
        const auto packet = BuildEchoRequest(0x4242, std::uint16_t(sent), payload);
        if (sendto(flood, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to) != static_cast<ssize_t>(packet.size())) {
            ThrowErrno("the flood");
        }
        // Our own request and its reply, both seen by the raw socket.
        for (int reads = 0; reads < 2; ++reads) {
            pollfd ready{flood, POLLIN, 0};
            if (poll(&ready, 1, HangBoundMs) != 1) {
                throw std::runtime_error("the flood's replies stopped");
            }
            answered += recv(flood, buffer.data(), buffer.size(), 0) > 0 && reads == 1;
        }
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds(helper.Pid()) - cpuBefore;
    close(flood);
    if (answered < 1000) {
        throw std::runtime_error("no flood");
    }
    std::printf("helper CPU %.3f s over %.3f s of %d replies\n", cpu, wall, answered);
    return cpu / wall;
}

// Nothing outstanding: the kernel filter keeps another program's flood from waking it.
TEST_F(EchoHelper, AnIdleHelperSleepsThroughAnotherProgramsFlood) {
    Helper helper;
    // One request answered: the filter has been opened for it and closed again.
    helper.Request("127.0.0.1", 0x7e57, 1);
    ASSERT_TRUE(helper.Next());
    // Long enough for a tenth of a percent to show in ticks.
    EXPECT_LT(CpuShareUnderFlood(helper, 3s), 0.01);
    // It still serves its parent.
    helper.Request("127.0.0.1", 0x7e57, 2);
    const auto reply = helper.Next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(PassedOf(*reply).sequence, 2);
}

// Requests of identifiers spread over all the numbers, to a silent host: neither while they
// are outstanding nor once they have expired does the flood wake the helper, since the filter
// passes only the numbers still awaited.
TEST_F(EchoHelper, SpreadRequestsLeaveTheFilterNoWiderThanTheyAre) {
    const NetLab::Host silent = Lab().AddHost("192.0.2.2/24", "192.0.2.1/24");
    Lab().Sysctl(silent, "net.ipv4.icmp_echo_ignore_all", "1");
    Helper helper;
    constexpr int Spread = 63;
    for (std::uint16_t i = 0; i < Spread; ++i) {
        helper.Request("192.0.2.2", static_cast<std::uint16_t>(i * 1024), i);
    }
    // The reply from loopback, in the last slot, says that all of them were taken.
    helper.Request("127.0.0.1", 1, 1000);
    const auto reply = helper.Next();
    ASSERT_TRUE(reply && !ParseHelperNotice(*reply)) << helper.Log();
    EXPECT_LT(CpuShareUnderFlood(helper, 1000ms), 0.01) << "while outstanding";
    int expired = 0;
    while (expired < Spread) {
        const auto message = helper.Next();
        ASSERT_TRUE(message) << "expired " << expired;
        const auto notice = ParseHelperNotice(*message);
        expired += notice && notice->notice == HelperNotice::Expired &&
                   notice->request.destination == Address("192.0.2.2");
    }
    EXPECT_LT(CpuShareUnderFlood(helper, 2s), 0.01) << "once expired";
}

// Standard error a pipe that nobody reads, filled: the helper loses its log, not its work.
TEST_F(EchoHelper, AFullStandardErrorHoldsUpNoRequest) {
    std::array<int, 2> pipe;
    ASSERT_EQ(pipe2(pipe.data(), O_CLOEXEC), 0);
    // Ours, as the parent's own standard error would be the helper's user's.
    ASSERT_EQ(fchown(pipe[1], Nobody, NoGroup), 0);
    ASSERT_GT(fcntl(pipe[1], F_SETPIPE_SZ, 4096), 0);
    Helper helper(pipe[1]);
    close(pipe[1]);
    // Each of these is refused with a line of the log, some 45 bytes: far more than the pipe
    // holds.
    const Bytes tooShort{127, 0, 0, 1, 0x12, 0x34, 0};
    for (int i = 0; i < 20000; ++i) {
        helper.Send(tooShort);
    }
    for (std::uint16_t sequence = 1; sequence <= 3; ++sequence) {
        helper.Request("127.0.0.1", 0x1234, sequence);
        const auto reply = helper.Next();
        ASSERT_TRUE(reply) << "request " << sequence;
        EXPECT_EQ(PassedOf(*reply).sequence, sequence);
    }
    std::array<char, 8192> logged;
    const ssize_t read = ::read(pipe[0], logged.data(), logged.size());
    close(pipe[0]);
    ASSERT_GT(read, 0);
    EXPECT_TRUE(std::string(logged.data(), std::size_t(read))
                    .starts_with("zentrel-echo-helper: refused: request of 7 bytes\n"));
}

// A box of the lab's own, as an attacker would run one: it reads every echo request that
// reaches it and sends the request's source what answer makes of the request's IP packet.
class HostileBox {
public:
    using Answer = std::function<Bytes(std::span<const std::uint8_t> request)>;
    HostileBox(NetLab& lab, const NetLab::Host& host, Answer answer)
        : raw_(lab.RawSocket(host)),
          serving_([this, answer](const std::stop_token& stop) { Serve(stop, answer); }) {}
    ~HostileBox() {
        serving_.request_stop();
        serving_.join();
        close(raw_);
    }

private:
    void Serve(const std::stop_token& stop, const Answer& answer) const {
        std::array<std::uint8_t, 1500> packet;
        for (int rounds = 0; rounds < 100000 && !stop.stop_requested(); ++rounds) {
            pollfd ready{raw_, POLLIN, 0};
            if (poll(&ready, 1, 20) != 1) {
                continue;
            }
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t received = recvfrom(raw_, packet.data(), packet.size(), 0,
                                              reinterpret_cast<sockaddr*>(&from), &length);
            if (received < 28 || packet[20] != 8) {
                continue;
            }
            const Bytes sent = answer(std::span(packet.data(), std::size_t(received)));
            sendto(raw_, sent.data(), sent.size(), 0, reinterpret_cast<sockaddr*>(&from),
                   sizeof from);
        }
    }

    int raw_;
    std::jthread serving_;
};

void PutChecksum(Bytes& icmp) {
    icmp[2] = icmp[3] = 0;
    const std::uint16_t checksum = InternetChecksum(icmp);
    icmp[2] = static_cast<std::uint8_t>(checksum >> 8);
    icmp[3] = static_cast<std::uint8_t>(checksum);
}

// An ICMP error of that type quoting the request exactly, as a router on its path would.
Bytes ErrorQuoting(std::uint8_t type, std::span<const std::uint8_t> request) {
    Bytes icmp(8 + 28);
    icmp[0] = type;
    icmp[1] = 1;
    std::copy(request.begin(), request.begin() + 28, icmp.begin() + 8);
    PutChecksum(icmp);
    return icmp;
}

// The box answers every request at once with "host unreachable" quoting it exactly: the
// helper's waits end at once, but its slots stay taken until the lives end, so no more
// requests leave within a life than it has slots.
TEST_F(EchoHelper, ForgedErrorsEndWaitsButFreeNoSlot) {
    const NetLab::Host box = Lab().AddHost("192.0.2.2/24", "192.0.2.1/24");
    Lab().Sysctl(box, "net.ipv4.icmp_echo_ignore_all", "1");
    const HostileBox forger(Lab(), box, [](auto request) { return ErrorQuoting(3, request); });
    Helper helper;
    const std::uint64_t reachedBefore = Lab().Snmp(box, "Icmp", "InEchos");
    const auto start = std::chrono::steady_clock::now();
    constexpr int Requests = 200;
    for (std::uint16_t sequence = 1; sequence <= Requests; ++sequence) {
        helper.Request("192.0.2.2", 0x0bad, sequence);
    }
    // Until the first life ends and gives its slot to a waiting request.
    int errors = 0;
    int waiting = 0;
    std::uint64_t reached = 0;
    for (;;) {
        const auto message = helper.Next();
        ASSERT_TRUE(message) << "errors " << errors << ", waiting " << waiting;
        if (const auto notice = ParseHelperNotice(*message)) {
            ASSERT_NE(notice->notice, HelperNotice::Expired) << "an answered request";
            ASSERT_NE(notice->notice, HelperNotice::Unsent);
            if (notice->notice == HelperNotice::Sent) {
                break;
            }
            ++waiting;
            continue;
        }
        EXPECT_EQ(PassedOf(*message).type, 3);
        if (++errors == 64) {
            reached = Lab().Snmp(box, "Icmp", "InEchos") - reachedBefore;
        }
    }
    const auto firstLife = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(errors, 64) << "each wait ended by its error";
    EXPECT_EQ(waiting, Requests - 64);
    EXPECT_GE(firstLife, HelperRequestLife);
    EXPECT_EQ(reached, 64u) << "requests that reached the box within the first life";
}

// The box answers with an echo reply of the request's own numbers, but with a payload, which
// the helper's requests never carry: neither passed on nor freeing the slot, so the request
// that waits for it goes only when a life ends.
TEST_F(EchoHelper, AReplyWithAPayloadIsNoAnswer) {
    const NetLab::Host box = Lab().AddHost("192.0.2.2/24", "192.0.2.1/24");
    Lab().Sysctl(box, "net.ipv4.icmp_echo_ignore_all", "1");
    const HostileBox replier(Lab(), box, [](auto request) {
        Bytes icmp(8 + 8, 0x5a);
        std::copy(request.begin() + 20, request.begin() + 28, icmp.begin());
        icmp[0] = 0;
        PutChecksum(icmp);
        return icmp;
    });
    Helper helper;
    for (std::uint16_t sequence = 1; sequence <= 65; ++sequence) {
        helper.Request("192.0.2.2", 0x0bad, sequence);
    }
    std::vector<HelperNoticeMessage> before;
    ASSERT_TRUE(AwaitNotice(helper, HelperNotice::Sent, 65, &before)) << helper.Log();
    ASSERT_EQ(before.size(), 2u) << "a reply was passed on";
    EXPECT_EQ(before[0].notice, HelperNotice::Waiting);
    EXPECT_EQ(before[1].notice, HelperNotice::Expired);
}

// A box off the path, on another link, that the client has told its identifier and sequence
// numbers: it sends echo replies carrying them, their source spoofed as the silent
// destination's. The numbers on the wire are the helper's own, so none of them answers.
TEST_F(EchoHelper, SpoofedRepliesOfTheClientsNumbersAnswerNothing) {
    const NetLab::Host silent = Lab().AddHost("192.0.2.2/24", "192.0.2.1/24");
    Lab().Sysctl(silent, "net.ipv4.icmp_echo_ignore_all", "1");
    const NetLab::Host box = Lab().AddHost("198.51.100.2/24", "198.51.100.1/24");
    Lab().Ip(box, {"route", "add", "192.0.2.0/24", "via", "198.51.100.1"});
    Helper helper;
    constexpr std::uint16_t Told = 0x0bad;
    constexpr int Requests = 65;
    for (std::uint16_t sequence = 1; sequence <= Requests; ++sequence) {
        helper.Request("192.0.2.2", Told, sequence);
    }
    // Ours sees what reaches the helper's too.
    const int watcher = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    ASSERT_GE(watcher, 0);
    const int spoofer = Lab().RawSocket(box);
    const int on = 1;
    ASSERT_EQ(setsockopt(spoofer, IPPROTO_IP, IP_HDRINCL, &on, sizeof on), 0);
    const sockaddr_in to{AF_INET, 0, {Address("192.0.2.1")}, {}};
    for (int round = 0; round < 10; ++round) {
        for (std::uint16_t sequence = 1; sequence <= Requests; ++sequence) {
            Bytes packet{0x45, 0, 0, 28, 0, 0, 0, 0, 64, 1, 0, 0};
            const std::uint32_t source = Address("192.0.2.2");
            const std::uint32_t destination = Address("192.0.2.1");
            packet.resize(20);
            std::memcpy(&packet[12], &source, 4);
            std::memcpy(&packet[16], &destination, 4);
            Bytes reply = BuildEchoRequest(Told, sequence, {});
            reply[0] = 0;
            PutChecksum(reply);
            ASSERT_TRUE(ChecksumHolds(reply));
            packet.insert(packet.end(), reply.begin(), reply.end());
            ASSERT_EQ(sendto(spoofer, packet.data(), packet.size(), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to),
                      static_cast<ssize_t>(packet.size()));
        }
    }
    close(spoofer);
    int arrived = 0;
    for (int reads = 0; reads < 10 * Requests && arrived < Requests; ++reads) {
        pollfd ready{watcher, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, HangBoundMs), 1) << "spoofed replies seen: " << arrived;
        const auto traffic = ReadTraffic(watcher, true);
        arrived += traffic && !traffic->error && traffic->identifier == Told;
    }
    close(watcher);
    ASSERT_EQ(arrived, Requests);
    std::vector<HelperNoticeMessage> before;
    ASSERT_TRUE(AwaitNotice(helper, HelperNotice::Sent, Requests, &before)) << helper.Log();
    ASSERT_EQ(before.size(), 2u) << "a spoofed reply was passed on";
    EXPECT_EQ(before[0].notice, HelperNotice::Waiting);
    EXPECT_EQ(before[1].notice, HelperNotice::Expired) << "a slot came free before its life ended";
}

// Another user (here root) pings on a raw socket of its own with its identifier, a payload and
// a TTL of 1, so that the router answers "time exceeded" quoting its packets; a client of the
// helper holds requests to the same host with that identifier and those sequence numbers. It
// gets the errors about its own requests ("host unreachable", later) and none of the others'.
TEST_F(EchoHelper, AnotherUsersErrorsReachNoClientOfItsIdentifier) {
    BuildRoutedNetwork(Lab());
    Helper helper;
    constexpr std::uint16_t Victim = 0x1d1d;
    constexpr int Pings = 4;
    for (std::uint16_t sequence = 1; sequence <= Pings; ++sequence) {
        helper.Request("198.51.100.77", Victim, sequence);
    }
    // Requests are taken in order: once loopback has answered, all of them are outstanding.
    helper.Request("127.0.0.1", 0x0100, 1);
    const auto reply = helper.Next();
    ASSERT_TRUE(reply && !ParseHelperNotice(*reply));
    const int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    ASSERT_GE(raw, 0);
    const int ttl = 1;
    ASSERT_EQ(setsockopt(raw, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl), 0);
    const std::vector<std::uint8_t> payload(56, 0x5a);
    for (std::uint16_t sequence = 1; sequence <= Pings; ++sequence) {
        ASSERT_TRUE(SendEcho(raw, "198.51.100.77", Victim, sequence, payload))
            << std::strerror(errno);
    }
    // The victim's errors have reached every raw socket once it has them.
    int exceeded = 0;
    for (int reads = 0; reads < 100 && exceeded < Pings; ++reads) {
        pollfd ready{raw, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, HangBoundMs), 1) << "time exceeded so far: " << exceeded;
        const auto traffic = ReadTraffic(raw, true);
        exceeded += traffic && traffic->error && traffic->identifier == Victim;
    }
    close(raw);
    ASSERT_EQ(exceeded, Pings);
    // Each of the client's requests ends once, by its own error or its life.
    std::vector<std::uint8_t> types;
    for (int ended = 0; ended < Pings;) {
        const auto message = helper.Next();
        ASSERT_TRUE(message) << "ended " << ended;
        if (const auto notice = ParseHelperNotice(*message)) {
            ended += notice->notice == HelperNotice::Expired;
            continue;
        }
        types.push_back(PassedOf(*message).type);
        ++ended;
    }
    EXPECT_EQ(types, std::vector<std::uint8_t>(Pings, 3)) << "only its own host unreachable";
}

// A stop and a continue, as Ctrl+Z and fg or a cgroup freezer give them, of a helper asleep
// and of one with a request outstanding: its wait resumes, and it serves on.
struct StopCase {
    const char* name;
    bool busy;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class StoppedHelper : public NetLabTest, public ::testing::WithParamInterface<StopCase> {};

// Waits until the process sleeps in poll, where a stop interrupts a call; false when it does
// not within the hang bound.
bool AsleepInPoll(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HangBoundMs);
    const std::string proc = "/proc/" + std::to_string(pid);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string stat = FileText(proc + "/stat");
        const bool sleeping = stat.size() > stat.rfind(')') + 2 && stat[stat.rfind(')') + 2] == 'S';
        if (sleeping && FileText(proc + "/syscall").starts_with(std::to_string(SYS_poll) + " ")) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST_P(StoppedHelper, ServesOnOnceContinued) {
    const NetLab::Host silent = Lab().AddHost("192.0.2.2/24", "192.0.2.1/24");
    Lab().Sysctl(silent, "net.ipv4.icmp_echo_ignore_all", "1");
    Helper helper;
    if (GetParam().busy) {
        helper.Request("192.0.2.2", 0x5709, 1);
    }
    // A session of its own: the terminal's Ctrl+Z reaches only the program.
    EXPECT_EQ(getsid(helper.Pid()), helper.Pid());
    ASSERT_TRUE(AsleepInPoll(helper.Pid()));
    int status = 0;
    ASSERT_EQ(kill(helper.Pid(), SIGSTOP), 0);
    ASSERT_EQ(waitpid(helper.Pid(), &status, WUNTRACED), helper.Pid());
    ASSERT_TRUE(WIFSTOPPED(status)) << "wait status " << status;
    ASSERT_EQ(kill(helper.Pid(), SIGCONT), 0);
    ASSERT_EQ(waitpid(helper.Pid(), &status, WCONTINUED), helper.Pid());
    ASSERT_TRUE(WIFCONTINUED(status)) << "wait status " << status;
    helper.Request("127.0.0.1", 0x5709, 2);
    std::optional<Passed> reply;
    while (const auto message = helper.Next()) {
        if (!ParseHelperNotice(*message)) {
            reply = PassedOf(*message);
            break;
        }
    }
    ASSERT_TRUE(reply) << "no reply; " << helper.Log();
    EXPECT_EQ(reply->sequence, 2);
    if (GetParam().busy) {
        EXPECT_TRUE(AwaitNotice(helper, HelperNotice::Expired, 1)) << "the first one's life";
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedHelper,
                         ::testing::Values(StopCase{"Idle", false}, StopCase{"Busy", true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return info.param.name;
                         });

// Standard error a pipe whose reader has gone: a line of the log fails, and the helper serves
// on.
TEST_F(EchoHelper, ALogLineToAClosedPipeHarmsNothing) {
    std::array<int, 2> pipe;
    ASSERT_EQ(pipe2(pipe.data(), O_CLOEXEC), 0);
    ASSERT_EQ(fchown(pipe[1], Nobody, NoGroup), 0);
    Helper helper(pipe[1]);
    close(pipe[1]);
    close(pipe[0]);
    helper.Send({127, 0, 0, 1, 0x12, 0x34, 0});
    helper.Request("127.0.0.1", 0x1234, 1);
    const auto reply = helper.Next();
    ASSERT_TRUE(reply) << "no reply";
    EXPECT_EQ(PassedOf(*reply).sequence, 1);
}

// How a helper that may not serve greets and ends.
void ExpectRefused(Helper& helper) {
    EXPECT_EQ(helper.Hello(), EUSERS);
    const auto status = helper.WaitForEnd();
    ASSERT_TRUE(status) << "a refused helper runs on";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
    EXPECT_EQ(helper.Log(), "zentrel-echo-helper: refused: 16 helpers of this user run\n");
}

// One user starts 40 helpers at once: at most 16 serve, and the others say why and end with
// an error. Helpers that start side by side may refuse more than they must, never less: once
// the race is over, as many more serve as make 16, and no more.
TEST_F(EchoHelper, NoMoreThanSixteenOfOneUserServeAtOnce) {
    constexpr int Starts = 40;
    std::vector<std::unique_ptr<Helper>> helpers(Starts);
    std::vector<std::string> failures(Starts);
    {
        std::barrier together(Starts);
        std::vector<std::jthread> starts;
        for (int i = 0; i < Starts; ++i) {
            starts.emplace_back([&, i] {
                together.arrive_and_wait();
                try {
                    helpers[i] = std::make_unique<Helper>(-1, Helper::Greeting::Either);
                } catch (const std::exception& failed) {
                    failures[i] = failed.what();
                }
            });
        }
    }
    EXPECT_EQ(failures, std::vector<std::string>(Starts));
    std::vector<std::unique_ptr<Helper>> serving;
    for (auto& helper : helpers) {
        if (helper && helper->Hello() == 0) {
            serving.push_back(std::move(helper));
        } else if (helper) {
            ExpectRefused(*helper);
        }
    }
    std::printf("%zu of %d helpers started at once serve\n", serving.size(), Starts);
    ASSERT_LE(serving.size(), 16u);
    while (serving.size() < 16) {
        serving.push_back(std::make_unique<Helper>());
    }
    Helper seventeenth(-1, Helper::Greeting::Either);
    ExpectRefused(seventeenth);
    // A place comes free with the helper that held it.
    serving.pop_back();
    Helper another;
    another.Request("127.0.0.1", 0x1616, 1);
    EXPECT_TRUE(another.Next());
}

// Another user, who holds abstract names of nobody's helpers from a process of its own
// until the squatter ends.
class Squatter {
public:
    static constexpr uid_t Intruder = 4242;
    // What it holds a name with: a listening socket, one that never listens, a datagram
    // socket, or a listening one whose queue it has filled itself.
    enum class Hold { Listening, Bound, Datagram, QueueFull };
    struct Place {
        int number;
        Hold hold;
    };

    // Holds places, and fills the queues of those in fill, which others hold.
    explicit Squatter(const std::vector<Place>& places, const std::vector<int>& fill = {}) {
        std::vector<HelperPlace> held, filled;
        for (const Place& place : places) {
            held.push_back(HelperPlaceName(Nobody, place.number));
        }
        for (const int number : fill) {
            filled.push_back(HelperPlaceName(Nobody, number));
        }
        std::array<int, 2> ready;
        if (pipe2(ready.data(), O_CLOEXEC) != 0) {
            ThrowErrno("pipe2");
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // Until the test kills it, or dies itself.
            bool done = prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 &&
                        setresgid(Intruder, Intruder, Intruder) == 0 &&
                        setresuid(Intruder, Intruder, Intruder) == 0;
            for (std::size_t i = 0; done && i < places.size(); ++i) {
                done = HoldName(held[i], places[i].hold);
            }
            for (std::size_t i = 0; done && i < filled.size(); ++i) {
                done = FillQueue(filled[i]);
            }
            const char result = done ? 1 : 0;
            if (write(ready[1], &result, 1) == 1 && done) {
                pause();
            }
            _exit(1);
        }
        close(ready[1]);
        if (pid_ < 0) {
            ThrowErrno("fork");
        }
        pollfd told{ready[0], POLLIN, 0};
        char result = 0;
        const bool heard = poll(&told, 1, HangBoundMs) == 1 && read(ready[0], &result, 1) == 1;
        close(ready[0]);
        if (!heard || result != 1) {
            throw std::runtime_error("the squatter could not hold its places");
        }
    }
    // Its places come free with it.
    ~Squatter() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Squatter(const Squatter&) = delete;
    Squatter& operator=(const Squatter&) = delete;

    static std::vector<Place> Range(int first, int count, Hold hold) {
        std::vector<Place> places;
        for (int number = first; number < first + count; ++number) {
            places.push_back({number, hold});
        }
        return places;
    }

private:
    // Connects until the holder's queue is full; the connections stay with us.
    static bool FillQueue(const HelperPlace& name) {
        for (int tries = 0; tries < 1000; ++tries) {
            const int asking = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (connect(asking, reinterpret_cast<const sockaddr*>(&name.address), name.size) != 0) {
                return errno == EAGAIN;
            }
        }
        return false;
    }
    static bool HoldName(const HelperPlace& name, Hold hold) {
        const int held = socket(AF_UNIX, hold == Hold::Datagram ? SOCK_DGRAM : SOCK_STREAM, 0);
        if (held < 0 ||
            bind(held, reinterpret_cast<const sockaddr*>(&name.address), name.size) != 0) {
            return false;
        }
        if (hold == Hold::Bound || hold == Hold::Datagram) {
            return true;
        }
        return listen(held, 0) == 0 && (hold != Hold::QueueFull || FillQueue(name));
    }

    pid_t pid_ = -1;
};

// Another user holds the first 16 of nobody's names, all in one of the ways it can: only
// nobody's own helpers count, and nobody's helper serves.
class SquattedNames : public NetLabTest, public ::testing::WithParamInterface<Squatter::Hold> {};

TEST_P(SquattedNames, DoNotCount) {
    const Squatter squatter(Squatter::Range(0, 16, GetParam()));
    Helper helper;
    helper.Request("127.0.0.1", 0x4242, 1);
    EXPECT_TRUE(helper.Next());
}

std::string HoldName(const ::testing::TestParamInfo<Squatter::Hold>& info) {
    static constexpr const char* Names[] = {"Listening", "Bound", "Datagram", "QueueFull"};
    return Names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Places, SquattedNames,
                         ::testing::Values(Squatter::Hold::Listening, Squatter::Hold::Bound,
                                           Squatter::Hold::Datagram, Squatter::Hold::QueueFull),
                         HoldName);

// Another user holds nobody's first names while 16 helpers of nobody take the next ones,
// fills their queues so that no connection can ask them, and lets its names go: the next
// helper of nobody takes the first name, and still sees the 16 above it.
TEST_F(EchoHelper, AnotherUserCannotMakeOneUserExceedSixteen) {
    std::optional<Squatter> below(Squatter::Range(0, 16, Squatter::Hold::Listening));
    std::vector<std::unique_ptr<Helper>> serving;
    for (int i = 0; i < 16; ++i) {
        serving.push_back(std::make_unique<Helper>());
    }
    std::vector<int> theirs;
    for (int number = 16; number < 32; ++number) {
        theirs.push_back(number);
    }
    const Squatter filling({}, theirs);
    below.reset();
    Helper seventeenth(-1, Helper::Greeting::Either);
    ExpectRefused(seventeenth);
}

// What another user can still do: hold every one of nobody's names.
TEST_F(EchoHelper, AnotherUserHoldingEveryNameKeepsOneUsersHelpersOut) {
    const Squatter squatter(Squatter::Range(0, 256, Squatter::Hold::Bound));
    Helper helper(-1, Helper::Greeting::Either);
    ExpectRefused(helper);
}

TEST_F(EchoHelper, EndsWhenItsParentClosesItsEnd) {
    Helper helper;
    helper.CloseOurEnd();
    const auto status = helper.WaitForEnd();
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

}  // namespace
