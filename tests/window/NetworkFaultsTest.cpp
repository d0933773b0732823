// Network faults through the whole program: real windows with their real echo service, each
// fault in a network namespace of its own, on ping sockets and on raw sockets. For every row the
// table says the mark it must get and when that mark may come.
#include <gtest/gtest.h>
#include <QRegularExpression>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Unit1.h"
#include "platform/list/MarkRole.h"
#include "support/HelperPlaces.h"
#include "support/NetLab.h"
#include "widgets/ModalWatcher.h"
#include "widgets/TestApplication.h"
#include "widgets/WindowFixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// Hosts on links of their own: one answers, one never does, one answers each request 1700 ms
// after it came, which is after the run's 1500 ms have gone by. The last answers 2500 ms after,
// which is 1000 ms into the wait of a run started at once after the one that asked.
constexpr const char* Live = "192.0.2.2";
constexpr const char* Silent = "192.0.2.6";
constexpr const char* Late = "192.0.2.10";
constexpr const char* Later = "192.0.2.14";

void AddLive(NetLab& lab) {
    lab.AddHost("192.0.2.2/30", "192.0.2.1/30");
}

void AddSilent(NetLab& lab) {
    lab.Sysctl(lab.AddHost("192.0.2.6/30", "192.0.2.5/30"), "net.ipv4.icmp_echo_ignore_all", "1");
}

void AddLate(NetLab& lab) {
    const NetLab::Host late = lab.AddHost("192.0.2.10/30", "192.0.2.9/30");
    lab.Sysctl(late, "net.ipv4.icmp_echo_ignore_all", "1");
    lab.AnswerLate(late, 1700ms);
}

void AddLater(NetLab& lab) {
    const NetLab::Host later = lab.AddHost("192.0.2.14/30", "192.0.2.13/30");
    lab.Sysctl(later, "net.ipv4.icmp_echo_ignore_all", "1");
    lab.AnswerLate(later, 2500ms);
}

// A route of this type for 203.0.113.0/24, and the live host.
void AddRoute(NetLab& lab, const char* type) {
    lab.Ip({"route", "add", type, "203.0.113.0/24"});
    AddLive(lab);
}

struct Row {
    const char* address;
    Mark mark;
    // The row's outcome (its mark, or for a row left unmarked the end of the run) comes this
    // long after the outcome of the row before it in its window, or after the click. These are
    // bounds on behaviour about time: a failure or a reply comes at once, below 1200 ms, which
    // tells it from a wait for the 1500 ms timeout and leaves room for a loaded machine; a
    // timeout comes no sooner than 1500 ms, and its upper bound only catches a hang.
    Ms atLeast;
    Ms below;
};

const Row Failing{"203.0.113.5", MarkNoReply, 0ms, 1200ms};
const Row Answered{Live, MarkReplied, 0ms, 1200ms};
const Row TimedOut{Silent, MarkNoReply, 1500ms, 4000ms};

// What the run may use: ping sockets, raw sockets (we are root), or the echo helper, which
// has no capability (Neither) or may not start because 16 helpers of its user run.
enum class Sockets { Ping, Raw, Neither, HelperFull };

struct Fault {
    const char* name;
    void (*build)(NetLab& lab);
    // One window for each list, their runs started side by side.
    std::vector<std::vector<Row>> windows;
    std::uint64_t replies;  // echo replies that reach us meanwhile
    // No way to send echo requests, on the sockets of unavailableOn alone: the failure box with
    // the usual text, whatever kept the helper from serving, and no row marked.
    bool unavailable = false;
    // Runs of every window one after the other, each started at once after the one before
    // with its marks reset.
    int runs = 1;
    Sockets unavailableOn = Sockets::Neither;
};

const Fault Faults[] = {
    {"SilentHost", AddSilent, {{TimedOut}}, 0},
    {"UnreachableRoute",
     [](NetLab& lab) { AddRoute(lab, "unreachable"); },
     {{Failing, Answered}},
     1},
    {"ProhibitRoute", [](NetLab& lab) { AddRoute(lab, "prohibit"); }, {{Failing, Answered}}, 1},
    {"BlackholeRoute", [](NetLab& lab) { AddRoute(lab, "blackhole"); }, {{Failing, Answered}}, 1},
    {"RouterSaysHostUnreachable",
     BuildRoutedNetwork,
     {{{"198.51.100.2", MarkReplied, 0ms, 1200ms}, {"198.51.100.77", MarkNoReply, 0ms, 1200ms}}},
     1},
    // The late reply to the first row comes 200 ms into the second row's wait.
    {"LateReplyDoesNotAnswerTheNextRow",
     [](NetLab& lab) {
         AddLate(lab);
         AddSilent(lab);
     },
     {{{Late, MarkNoReply, 1500ms, 4000ms}, TimedOut}},
     1},
    // On raw sockets each run sees the other's traffic.
    {"SideBySideRunsKeepToTheirOwnReplies",
     [](NetLab& lab) {
         AddLive(lab);
         AddSilent(lab);
     },
     {{Answered, Answered, Answered}, {TimedOut}},
     3},
    // Both windows ask the one host, and the answers to the first runs come while the second
    // runs wait on theirs; only the first runs' answers come before the end.
    {"LateReplyDoesNotAnswerTheNextRun",
     AddLater,
     {{{Later, MarkNoReply, 1500ms, 4000ms}}, {{Later, MarkNoReply, 1500ms, 4000ms}}},
     2,
     false,
     2},
    {"NoWayToSendEchoRequests", AddLive, {{{Live, MarkNotProbed, 0ms, 1200ms}}}, 0, true},
    {"SixteenHelpersOfTheUserRun",
     AddLive,
     {{{Live, MarkNotProbed, 0ms, 1200ms}}},
     0,
     true,
     1,
     Sockets::HelperFull},
};

struct Case {
    const Fault* fault;
    Sockets sockets;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const Fault& fault : Faults) {
        if (fault.unavailable) {
            cases.push_back({&fault, fault.unavailableOn});
        } else {
            cases.push_back({&fault, Sockets::Ping});
            cases.push_back({&fault, Sockets::Raw});
        }
    }
    return cases;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    static constexpr const char* socketNames[] = {"_PingSocket", "_RawSocket", "", ""};
    return std::string(info.param.fault->name) + socketNames[static_cast<int>(info.param.sockets)];
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.fault->name;
}

const char* MarkName(Mark mark) {
    return mark == MarkReplied ? "Replied" : mark == MarkNoReply ? "NoReply" : "NotProbed";
}

class NetworkFaults : public NetLabTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        NetLabTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        windows_.emplace(WindowFixture::Options{.echo = std::make_shared<IcmpEchoService>()});
        // A new namespace forbids ping sockets, and we are root: raw sockets it is, unless
        // ping sockets are allowed here.
        if (GetParam().sockets == Sockets::Ping) {
            Lab().AllowPingSockets(true);
        }
        GetParam().fault->build(Lab());
        if (GetParam().sockets == Sockets::HelperFull) {
            HoldHelperPlaces();
        }
    }

    void TearDown() override {
        // The runs end before the lab their sockets are in.
        windows_.reset();
        for (const int place : places_) {
            close(place);
        }
        NetLabTest::TearDown();
    }

    // The 16 places of our user's helpers in the lab's namespace, held as a helper holds one.
    void HoldHelperPlaces() {
        for (int number = 0; number < 16; ++number) {
            const HelperPlace place = HelperPlaceName(getuid(), number);
            places_.push_back(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            ASSERT_EQ(
                bind(places_.back(), reinterpret_cast<const sockaddr*>(&place.address), place.size),
                0)
                << std::strerror(errno);
            ASSERT_EQ(listen(places_.back(), 16), 0) << std::strerror(errno);
        }
    }

    TForm1& NewWindow(const std::vector<Row>& rows) {
        std::vector<std::string> texts;
        for (const Row& row : rows) {
            texts.emplace_back(row.address);
        }
        return windows_->NewWindow(texts);
    }

    std::optional<WindowFixture> windows_;
    std::vector<int> places_;
};

}  // namespace

TEST_P(NetworkFaults, EachRowGetsItsMarkInTime) {
    const Fault& fault = *GetParam().fault;
    for (const auto& rows : fault.windows) {
        NewWindow(rows);
    }
    const auto& windows = windows_->Windows();
    const std::uint64_t repliesBefore = Lab().Snmp("Icmp", "InEchoReps");

    for (int run = 1; run <= fault.runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        if (run > 1) {
            for (const auto& window : windows) {
                window->Reset1Click(nullptr);
            }
        }
        // The time of each row's outcome since the clicks, as the GUI thread sees it.
        std::vector<std::vector<std::optional<Ms>>> outcomes;
        for (const auto& rows : fault.windows) {
            outcomes.emplace_back(rows.size());
        }
        const auto noteMarks = [&](Clock::time_point start) {
            const auto now = std::chrono::duration_cast<Ms>(Clock::now() - start);
            for (std::size_t w = 0; w < windows.size(); ++w) {
                for (std::size_t i = 0; i < outcomes[w].size(); ++i) {
                    const auto index = static_cast<std::int32_t>(i);
                    if (!outcomes[w][i] &&
                        windows[w]->AddressList().RowMark(index) != MarkNotProbed) {
                        outcomes[w][i] = now;
                    }
                }
            }
            return now;
        };

        Clock::time_point start;
        {
            // The workers are made by this thread during the clicks and start with its
            // capabilities.
            std::optional<NetRawDropped> noNetRaw;
            if (GetParam().sockets == Sockets::Neither) {
                noNetRaw.emplace();
            } else if (GetParam().sockets == Sockets::HelperFull) {
                noNetRaw.emplace(NetRawDropped::Helper::Privileged);
            }
            start = Clock::now();
            for (const auto& window : windows) {
                window->ui.BitBtn1->click();
            }
        }
        ASSERT_TRUE(WaitUntil([&] {
            noteMarks(start);
            return TThread::Running() == 0;
        })) << "runs did not end";
        const Ms ended = noteMarks(start);

        for (std::size_t w = 0; w < windows.size(); ++w) {
            const auto& rows = fault.windows[w];
            const auto& model = windows[w]->ListModel();
            QCoreApplication::processEvents();
            Ms earliest = 0ms;
            Ms latest = 0ms;
            Ms previous = 0ms;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const Row& row = rows[i];
                SCOPED_TRACE("window " + std::to_string(w + 1) + ", row " + std::to_string(i + 1) +
                             " " + row.address);
                const auto mark =
                    static_cast<Mark>(model.index(static_cast<int>(i), 0).data(MarkRole).toInt());
                EXPECT_EQ(mark, row.mark) << "expected " << MarkName(row.mark);
                const Ms outcome = outcomes[w][i].value_or(ended);
                earliest += row.atLeast;
                latest += row.below;
                EXPECT_GE(outcome, earliest);
                EXPECT_LT(outcome, latest);
                std::printf(
                    "%s run %d window %zu row %zu %s: %s after %lld ms (own %lld ms, "
                    "bound >= %lld, < %lld)\n",
                    ::testing::UnitTest::GetInstance()->current_test_info()->name(), run, w + 1,
                    i + 1, row.address, MarkName(mark), static_cast<long long>(outcome.count()),
                    static_cast<long long>((outcome - previous).count()),
                    static_cast<long long>(row.atLeast.count()),
                    static_cast<long long>(row.below.count()));
                previous = outcome;
            }
        }
    }
    EXPECT_EQ(Lab().Snmp("Icmp", "InEchoReps") - repliesBefore, fault.replies)
        << "the faults did not come about as built";

    const std::size_t boxes = fault.unavailable ? 1 : 0;
    EXPECT_TRUE(WaitUntil([&] { return windows_->Watcher().Boxes().size() >= boxes; }, 5000));
    QCoreApplication::processEvents();
    ASSERT_EQ(windows_->Watcher().Boxes().size(), boxes);
    if (fault.unavailable) {
        const ModalWatcher::Box& box = windows_->Watcher().Boxes()[0];
        EXPECT_EQ(box.caption, "Application Error");
        const QRegularExpression report(
            QStringLiteral("^Exception EIcmpUnavailable in module network_faults_tests at "
                           "[0-9A-F]{16}\\.\nUnable to send ping requests \\(%1\\)\\. "
                           ".*net\\.ipv4\\.ping_group_range.*cap_net_raw.*\\.$")
                .arg(QRegularExpression::escape(QString::fromLocal8Bit(std::strerror(EPERM)))));
        EXPECT_TRUE(report.match(box.text).hasMatch()) << box.text.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, NetworkFaults, ::testing::ValuesIn(Cases()), CaseName);
