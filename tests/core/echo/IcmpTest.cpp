#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/Exceptions.h"
#include "core/echo/EchoHelperLink.h"
#include "core/echo/EchoService.h"
#include "core/echo/Icmp.h"
#include "core/list/AddressStore.h"
#include "core/list/Marks.h"
#include "core/probe/PingRun.h"
#include "support/ChildProcess.h"
#include "support/NetLab.h"
#include "support/ScratchFolder.h"

#if defined(__SANITIZE_THREAD__)
constexpr bool ThreadSanitizer = true;
#else
constexpr bool ThreadSanitizer = false;
#endif

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// Only there to notice a hang.
constexpr Ms HangBound = 10s;

enum class SocketMode { Ping, Raw, Helper };

const char* ModeName(SocketMode mode) {
    static constexpr const char* Names[] = {"PingSocket", "RawSocket", "Helper"};
    return Names[static_cast<int>(mode)];
}

void PrintTo(SocketMode mode, std::ostream* os) {
    *os << ModeName(mode);
}

SocketMode ModeOf(IcmpHandle handle) {
    return IcmpUsesHelper(handle)      ? SocketMode::Helper
           : IcmpUsesRawSocket(handle) ? SocketMode::Raw
                                       : SocketMode::Ping;
}

std::uint32_t Address(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

struct CloseIcmp {
    void operator()(IcmpHandle handle) const { IcmpCloseHandle(handle); }
};
using Handle = std::unique_ptr<IcmpHandleState, CloseIcmp>;

struct Outcome {
    std::uint32_t count;
    IcmpEchoReply reply;  // as stored; meaningful when count is 1
    Ms elapsed;
};

// One request into a reply buffer of the ping run's size.
Outcome Echo(IcmpHandle handle, const char* destination, std::uint32_t timeoutMs,
             std::size_t payloadSize = 0, const IpOptionInformation* options = nullptr) {
    const std::vector<std::uint8_t> payload(payloadSize, 0x5a);
    std::array<std::byte, ReplyBufferSize> buffer{};
    const Clock::time_point start = Clock::now();
    Outcome outcome{};
    outcome.count = IcmpSendEcho(handle, Address(destination), payload.data(),
                                 static_cast<std::uint16_t>(payloadSize), options, buffer.data(),
                                 buffer.size(), timeoutMs);
    outcome.elapsed = std::chrono::duration_cast<Ms>(Clock::now() - start);
    std::memcpy(&outcome.reply, buffer.data(), sizeof outcome.reply);
    return outcome;
}

using EchoHelperLinkTest = NetLabTest;

// Each test in three modes: ping sockets allowed in the lab's namespace, or left forbidden so
// that the handle falls back to a raw socket (we are root), or to the echo helper when the
// handle is opened without CAP_NET_RAW.
class IcmpTest : public NetLabTest, public ::testing::WithParamInterface<SocketMode> {
protected:
    void SetUp() override {
        NetLabTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (GetParam() == SocketMode::Ping) {
            Lab().AllowPingSockets(true);
        }
    }

    Handle Open() const {
        std::optional<NetRawDropped> dropped;
        if (Helper()) {
            dropped.emplace(NetRawDropped::Helper::Privileged);
        }
        Handle handle(IcmpCreateFile());
        if (!handle) {
            throw std::system_error(errno, std::generic_category(), "IcmpCreateFile");
        }
        EXPECT_EQ(ModeOf(handle.get()), GetParam());
        return handle;
    }

    // The helper sends no payload and no options: requests that carry them fail.
    static bool Helper() { return GetParam() == SocketMode::Helper; }

    // A host on a link of its own.
    NetLab::Host AddPeer() { return Lab().AddHost("192.0.2.2/24", "192.0.2.1/24"); }
};

TEST_P(IcmpTest, LoopbackAnswersEveryRequest) {
    const Handle icmp = Open();
    for (const std::size_t payload : {0, 1, 56, 9000, 0}) {
        SCOPED_TRACE("payload of " + std::to_string(payload) + " bytes");
        const Outcome outcome = Echo(icmp.get(), "127.0.0.1", 1500, payload);
        if (Helper() && payload != 0) {
            EXPECT_EQ(outcome.count, 0u);
            continue;
        }
        EXPECT_EQ(outcome.count, 1u);
        EXPECT_EQ(outcome.reply.Address, Address("127.0.0.1"));
        EXPECT_EQ(outcome.reply.Status, IP_SUCCESS);
        EXPECT_EQ(outcome.reply.DataSize, payload);
    }
}

TEST_P(IcmpTest, ReplyBufferSmallerThanTheRecordGetsNothing) {
    const Handle icmp = Open();
    std::array<std::byte, sizeof(IcmpEchoReply) - 1> small{};
    EXPECT_EQ(IcmpSendEcho(icmp.get(), Address("127.0.0.1"), nullptr, 0, nullptr, small.data(),
                           small.size(), 1500),
              0u);
    EXPECT_EQ(Echo(icmp.get(), "127.0.0.1", 1500).count, 1u) << "the handle still works";
}

TEST_P(IcmpTest, SilentHostTimesOut) {
    const NetLab::Host peer = AddPeer();
    const Handle icmp = Open();
    ASSERT_EQ(Echo(icmp.get(), "192.0.2.2", 1500).count, 1u) << "the host answers at first";
    Lab().Sysctl(peer, "net.ipv4.icmp_echo_ignore_all", "1");
    const Outcome outcome = Echo(icmp.get(), "192.0.2.2", 200);
    EXPECT_EQ(outcome.count, 0u);
    EXPECT_GE(outcome.elapsed, 200ms);
    EXPECT_LT(outcome.elapsed, HangBound);
}

TEST_P(IcmpTest, UnreachableRouteFailsAtOnce) {
    Lab().Ip({"route", "add", "unreachable", "203.0.113.0/24"});
    const Handle icmp = Open();
    const Outcome outcome = Echo(icmp.get(), "203.0.113.5", 4000);
    EXPECT_EQ(outcome.count, 0u);
    EXPECT_LT(outcome.elapsed, 2000ms) << "the failed send ends the wait";
}

struct RoutedCase {
    const char* destination;
    std::optional<IpOptionInformation> options;
    std::uint32_t count;
    const char* note;
};

TEST_P(IcmpTest, RouterErrorsEndTheWait) {
    BuildRoutedNetwork(Lab());
    const Handle icmp = Open();
    const RoutedCase cases[] = {
        {"198.51.100.2", std::nullopt, 1, "the far host answers through the router"},
        {"198.51.100.77", std::nullopt, 0, "no such host: the router says host unreachable"},
        {"198.51.100.2", IpOptionInformation{1, 0}, 0, "TTL 1 ends at the router: time exceeded"},
        {"198.51.100.2", IpOptionInformation{2, 0x10}, 1, "TTL 2 is enough"},
        {"198.51.100.77", std::nullopt, 0, "host unreachable again"},
        {"198.51.100.2", std::nullopt, 1, "without options the default TTL again"},
    };
    for (const RoutedCase& c : cases) {
        SCOPED_TRACE(c.note);
        if (Helper() && c.options) {
            continue;
        }
        const Outcome outcome =
            Echo(icmp.get(), c.destination, 4000, 0, c.options ? &*c.options : nullptr);
        EXPECT_EQ(outcome.count, c.count);
        if (c.count == 0) {
            EXPECT_LT(outcome.elapsed, 2000ms) << "the ICMP error ends the wait";
        } else {
            EXPECT_EQ(outcome.reply.Address, Address(c.destination));
        }
    }
}

// "Host unreachable" for 198.51.100.77 comes some 100 ms after the request, later than these
// requests wait for it.
TEST_P(IcmpTest, LateErrorsAboutEarlierRequestsAreIgnored) {
    BuildRoutedNetwork(Lab());
    const NetLab::Host silent = Lab().AddHost("203.0.113.2/24", "203.0.113.1/24");
    Lab().Sysctl(silent, "net.ipv4.icmp_echo_ignore_all", "1");
    const Handle icmp = Open();
    const std::uint64_t errorsBefore = Lab().Snmp("Icmp", "InDestUnreachs");
    EXPECT_EQ(Echo(icmp.get(), "198.51.100.77", 10).count, 0u);
    const Outcome waited = Echo(icmp.get(), "203.0.113.2", 400);
    EXPECT_EQ(waited.count, 0u);
    EXPECT_GE(waited.elapsed, 400ms) << "the error about the request before ended this wait";
    EXPECT_EQ(Echo(icmp.get(), "198.51.100.77", 10).count, 0u);
    // Both errors have reached our socket, the second while nobody waits.
    const auto deadline = Clock::now() + HangBound;
    while (Lab().Snmp("Icmp", "InDestUnreachs") < errorsBefore + 2) {
        ASSERT_LT(Clock::now(), deadline) << "the router's errors did not come";
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(Echo(icmp.get(), "198.51.100.2", 1500).count, 1u)
        << "the error about the request before failed this one";
}

TEST_P(IcmpTest, StaleReplyDoesNotAnswerTheNextRequest) {
    const NetLab::Host peer = AddPeer();
    Lab().Sysctl(peer, "net.ipv4.icmp_echo_ignore_all", "1");
    Lab().AnswerLate(peer, 300ms);
    const Handle icmp = Open();
    EXPECT_EQ(Echo(icmp.get(), "192.0.2.2", 200).count, 0u) << "its answer comes 300 ms late";
    EXPECT_EQ(Echo(icmp.get(), "192.0.2.2", 200).count, 0u)
        << "the late answer to the first request came during this wait";
    const Outcome outcome = Echo(icmp.get(), "192.0.2.2", 3000);
    EXPECT_EQ(outcome.count, 1u) << "late answers do come";
    // The answer to the second request comes some 200 ms into this wait, its own 500 ms in.
    EXPECT_GE(outcome.elapsed, 300ms) << "a reply to the request before was taken";
}

// Two copies of a program ask one host, each in two one-row runs one after the other with a
// handle per run. The host answers 2500 ms late: the answers to the first runs come 1000 ms
// into the second runs' waits, to the same address.
TEST_P(IcmpTest, LateRepliesAnswerNoLaterRunOfTwoProcesses) {
    const NetLab::Host peer = AddPeer();
    Lab().Sysctl(peer, "net.ipv4.icmp_echo_ignore_all", "1");
    Lab().AnswerLate(peer, 2500ms);
    const std::uint64_t repliesBefore = Lab().Snmp("Icmp", "InEchoReps");
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    const ScratchFolder folder("echo-runs");
    std::vector<std::unique_ptr<ChildProcess>> copies;
    for (const char* output : {"first.txt", "second.txt"}) {
        copies.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{ZENTREL_ECHO_RUNS, "192.0.2.2", "2",
                                     Helper() ? "helper" : "own"},
            environment, folder.Path(output)));
    }
    const std::string expected = std::string(GetParam() == SocketMode::Raw      ? "raw"
                                             : GetParam() == SocketMode::Helper ? "helper"
                                                                                : "ping") +
                                 " 0 0\n";
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const auto exit = copies[i]->Wait(2 * HangBound);
        ASSERT_TRUE(exit) << "copy " << i + 1 << " hangs";
        EXPECT_TRUE(exit->ExitedWith(0)) << exit->Text();
    }
    for (const char* output : {"first.txt", "second.txt"}) {
        std::stringstream text;
        text << std::ifstream(folder.Path(output)).rdbuf();
        EXPECT_EQ(text.str(), expected) << "socket kind and replies per run of " << output;
    }
    EXPECT_GE(Lab().Snmp("Icmp", "InEchoReps") - repliesBefore, 2u)
        << "the answers to the first runs did not come";
}

TEST_P(IcmpTest, ReservedDestinationsAreNotProbed) {
    // With this route a request to 224.0.0.1 could leave; 0.0.0.0 would be answered locally.
    Lab().Ip({"route", "add", "224.0.0.0/4", "dev", "lo"});
    const Handle icmp = Open();
    const std::uint64_t firstCount = Lab().Snmp("Icmp", "OutEchos");
    ASSERT_EQ(Echo(icmp.get(), "127.0.0.1", 1500).count, 1u);
    ASSERT_EQ(Lab().Snmp("Icmp", "OutEchos"), firstCount + 1) << "the counter sees our requests";
    for (const char* destination : {"0.0.0.0", "0.1.2.3", "255.255.255.255", "224.0.0.1"}) {
        SCOPED_TRACE(destination);
        const std::uint64_t sentBefore = Lab().Snmp("Icmp", "OutEchos");
        const Outcome outcome = Echo(icmp.get(), destination, 4000);
        EXPECT_EQ(outcome.count, 0u);
        EXPECT_LT(outcome.elapsed, 2000ms);
        EXPECT_EQ(Lab().Snmp("Icmp", "OutEchos"), sentBefore) << "a request was sent";
    }
}

// Two handles ask one host in step and, on raw sockets and through the helper, each sees the
// other's replies; the payload sizes tell whose reply each took, where there are payloads. A
// third handle waits on a silent host meanwhile, seeing all of that traffic too.
TEST_P(IcmpTest, SideBySideHandlesTakeOnlyTheirOwnReplies) {
    AddPeer();
    const NetLab::Host silent = Lab().AddHost("198.51.100.2/24", "198.51.100.1/24");
    Lab().Sysctl(silent, "net.ipv4.icmp_echo_ignore_all", "1");
    const Handle small = Open();
    const Handle large = Open();
    const Handle quiet = Open();
    constexpr int Rounds = 20;
    std::barrier inStep(2);
    const auto askLive = [&](IcmpHandle handle, std::size_t payload,
                             std::vector<Outcome>& outcomes) {
        for (int i = 0; i < Rounds; ++i) {
            inStep.arrive_and_wait();
            outcomes.push_back(Echo(handle, "192.0.2.2", 1500, payload));
        }
    };
    std::vector<Outcome> smallOutcomes;
    std::vector<Outcome> largeOutcomes;
    std::vector<Outcome> quietOutcomes;
    {
        std::jthread asksSmall(askLive, small.get(), Helper() ? 0 : 16, std::ref(smallOutcomes));
        std::jthread asksLarge(askLive, large.get(), Helper() ? 0 : 48, std::ref(largeOutcomes));
        std::jthread waits([&] {
            for (int i = 0; i < 2; ++i) {
                quietOutcomes.push_back(Echo(quiet.get(), "198.51.100.2", 300));
            }
        });
    }
    for (const auto& [outcomes, payload] : {std::pair{&smallOutcomes, Helper() ? 0u : 16u},
                                            std::pair{&largeOutcomes, Helper() ? 0u : 48u}}) {
        for (const Outcome& outcome : *outcomes) {
            EXPECT_EQ(outcome.count, 1u);
            EXPECT_EQ(outcome.reply.Address, Address("192.0.2.2"));
            EXPECT_EQ(outcome.reply.DataSize, payload) << "took the other handle's reply";
        }
    }
    for (const Outcome& outcome : quietOutcomes) {
        EXPECT_EQ(outcome.count, 0u);
        EXPECT_GE(outcome.elapsed, 300ms);
    }
}

// More runs side by side than the helper has slots, each over two silent rows and then
// loopback rows, as many presses of Ping make them: the bound on requests outstanding slows
// the runs, but every run reaches its last row and no loopback row gets a cross. Through the
// helper also with more runs than its end of the pair holds messages, so that it must keep
// what the program has no room for yet.
TEST_P(IcmpTest, ManyRunsSideBySideTickEveryLoopbackRow) {
    const NetLab::Host silent = AddPeer();
    Lab().Sysctl(silent, "net.ipv4.icmp_echo_ignore_all", "1");
    // Through the helper, the runs queue behind its slots, which a silent row holds for its
    // whole wait: 1,300 of them take some 30 s. Under ThreadSanitizer each of a thousand
    // threads runs many times slower, and on a loaded machine they keep the helper from its
    // replies past their 1500 ms, so there the helper's case stops at 300 runs.
    for (const int Runs :
         Helper() ? std::vector{300, ThreadSanitizer ? 300 : 1000} : std::vector{100}) {
        SCOPED_TRACE(std::to_string(Runs) + " runs");
        std::vector<std::unique_ptr<AddressStore>> lists;
        for (int run = 0; run < Runs; ++run) {
            lists.push_back(std::make_unique<AddressStore>());
            for (const char* row : {"192.0.2.2", "127.0.0.1", "127.0.0.1"}) {
                lists.back()->AppendRow(row, MarkNotProbed);
            }
        }
        std::vector<std::string> failures(Runs);
        // The lists' views, taken on the thread that owns the lists.
        std::vector<AddressStore::WorkerView> views;
        for (const auto& list : lists) {
            views.push_back(list->ForWorker());
        }
        // Capabilities belong to a thread; the runs' threads start from one without them.
        std::thread([&] {
            std::optional<NetRawDropped> dropped;
            if (Helper()) {
                dropped.emplace(NetRawDropped::Helper::Privileged);
            }
            const IcmpEchoService echo;
            std::vector<std::jthread> runs;
            for (int run = 0; run < Runs; ++run) {
                runs.emplace_back(
                    [&echo, &failure = failures[run], rows = std::move(views[run])]() mutable {
                        try {
                            RunPings(std::move(rows), echo, [] { return false; });
                        } catch (const std::exception& failed) {
                            failure = failed.what();
                        }
                    });
            }
        }).join();
        int crosses = 0;
        for (int run = 0; run < Runs; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            EXPECT_EQ(failures[run], "");
            EXPECT_EQ(lists[run]->RowMark(0), MarkNoReply);
            crosses += lists[run]->RowMark(1) != MarkReplied;
            crosses += lists[run]->RowMark(2) != MarkReplied;
        }
        EXPECT_EQ(crosses, 0) << "loopback rows without a tick";
    }
}

INSTANTIATE_TEST_SUITE_P(Sockets, IcmpTest,
                         ::testing::Values(SocketMode::Ping, SocketMode::Raw, SocketMode::Helper),
                         [](const ::testing::TestParamInfo<SocketMode>& info) {
                             return ModeName(info.param);
                         });

// The running helper: the child of this process that is it.
pid_t HelperChild() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        for (pid_t child; children >> child;) {
            std::error_code failed;
            const auto program =
                std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", failed);
            if (!failed && program == EchoHelperLink::HelperPath()) {
                return child;
            }
        }
    }
    return -1;
}

// A helper stopped by hand holds up the program's end only until the link's deadline: it is
// then killed and reaped.
TEST_F(EchoHelperLinkTest, AStoppedHelperHoldsUpNoClose) {
    auto link = EchoHelperLink::Shared();
    ASSERT_TRUE(link) << std::strerror(errno);
    const pid_t helper = HelperChild();
    ASSERT_GT(helper, 0) << "no helper among our children";
    ASSERT_EQ(kill(helper, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(helper, &status, WUNTRACED), helper);
    ASSERT_TRUE(WIFSTOPPED(status)) << "wait status " << status;
    std::promise<void> closed;
    std::jthread closing([&] {
        link.reset();
        closed.set_value();
    });
    const bool inTime = closed.get_future().wait_for(HangBound) == std::future_status::ready;
    if (!inTime) {
        // So that the test ends and tells rather than hangs.
        kill(helper, SIGKILL);
    }
    ASSERT_TRUE(inTime) << "the link's close waited for the stopped helper";
    EXPECT_EQ(waitpid(helper, nullptr, WNOHANG), -1) << "the helper is left unreaped";
    EXPECT_EQ(errno, ECHILD);
}

// Which socket a handle gets, by what the namespace and the thread's capabilities allow.
struct ChoiceCase {
    const char* name;
    bool pingSocketsAllowed;
    bool netRaw;
    bool helperNetRaw;                 // the echo helper has its capability
    std::optional<SocketMode> opened;  // empty: no handle
    const char* note;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.note;
}

class SocketChoiceTest : public NetLabTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(SocketChoiceTest, OpensWhatIsAllowed) {
    const ChoiceCase& c = GetParam();
    Lab().AllowPingSockets(c.pingSocketsAllowed);
    struct Seen {
        bool opened = false;
        int error = 0;
        SocketMode mode = SocketMode::Ping;
        std::uint32_t loopbackReplies = 0;
        std::optional<std::string> unavailable;  // the message of EIcmpUnavailable
    } seen;
    std::exception_ptr failure;
    // Capabilities belong to a thread, so they are dropped on one made for it.
    std::thread([&] {
        try {
            std::optional<NetRawDropped> dropped;
            if (!c.netRaw) {
                dropped.emplace(c.helperNetRaw ? NetRawDropped::Helper::Privileged
                                               : NetRawDropped::Helper::Unprivileged);
            }
            const Handle handle(IcmpCreateFile());
            seen.error = errno;
            seen.opened = handle != nullptr;
            if (handle) {
                seen.mode = ModeOf(handle.get());
                seen.loopbackReplies = Echo(handle.get(), "127.0.0.1", 1500).count;
            }
            try {
                IcmpEchoService().Open();
            } catch (const EIcmpUnavailable& unavailable) {
                seen.unavailable = unavailable.Message();
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }).join();
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (c.opened) {
        ASSERT_TRUE(seen.opened) << std::strerror(seen.error);
        EXPECT_EQ(seen.mode, *c.opened);
        EXPECT_EQ(seen.loopbackReplies, 1u);
        EXPECT_FALSE(seen.unavailable) << *seen.unavailable;
    } else {
        EXPECT_FALSE(seen.opened);
        EXPECT_EQ(seen.error, EPERM) << std::strerror(seen.error);
        ASSERT_TRUE(seen.unavailable) << "IcmpEchoService::Open threw no EIcmpUnavailable";
        const std::string start =
            "Unable to send ping requests (" + std::string(std::strerror(EPERM)) + ")";
        EXPECT_TRUE(seen.unavailable->starts_with(start)) << *seen.unavailable;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Permissions, SocketChoiceTest,
    ::testing::Values(ChoiceCase{"Both", true, true, true, SocketMode::Ping,
                                 "ping sockets allowed: they come first"},
                      ChoiceCase{"PingOnly", true, false, false, SocketMode::Ping,
                                 "a ping socket needs no CAP_NET_RAW"},
                      ChoiceCase{"RawOnly", false, true, true, SocketMode::Raw,
                                 "ping sockets forbidden: raw with CAP_NET_RAW"},
                      ChoiceCase{"HelperOnly", false, false, true, SocketMode::Helper,
                                 "neither socket allowed: the helper with its CAP_NET_RAW"},
                      ChoiceCase{"Neither", false, false, false, std::nullopt,
                                 "no socket allowed, the helper without CAP_NET_RAW: no handle"}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

}  // namespace
