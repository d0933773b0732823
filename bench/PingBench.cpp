// A Ping over 3,000 loopback rows through the real window classes, against a bare sequential
// echo loop over the same addresses on the same kind of socket: the ratio is what the window,
// the worker and the list add to each row. The same loop through the echo helper, against the
// bare loop, is what sending through the helper adds. The three run in turn, in an order that
// moves round by round, for Rounds short rounds, on two CPUs (the last two the process may
// use, or ZENTREL_BENCH_CPUS="a,b"): the program's threads on the first, the helper on the
// second, so that no thread moves between CPUs within or between rounds. The median of the rounds'
// ratios is judged; the minimum and the spread are printed with it.
#include <sched.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Unit1.h"
#include "core/echo/Icmp.h"
#include "core/probe/AddressText.h"
#include "core/probe/PingRun.h"
#include "support/NetRaw.h"
#include "widgets/TestApplication.h"

namespace {

constexpr int Rows = 3000;
constexpr int Rounds = 15;
constexpr double Goal = 1.10;
constexpr double HelperGoal = 1.5;

using Clock = std::chrono::steady_clock;

double MicrosecondsPerRow(Clock::time_point begin, Clock::time_point end) {
    return std::chrono::duration<double, std::micro>(end - begin).count() / Rows;
}

// The two CPUs: the program's threads on the first, the helper, which inherits the CPUs of
// the thread that starts it, on the second.
std::array<int, 2> benchCpus{};

void PinThread(int cpu) {
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    CPU_SET(cpu, &pinned);
    if (sched_setaffinity(0, sizeof pinned, &pinned) != 0) {
        std::perror("sched_setaffinity");
        std::exit(2);
    }
}

// A handle of the process's own socket, or, without CAP_NET_RAW while it is opened, one
// through the helper (which gets the capability as root's program).
IcmpHandle OpenHandle(bool throughHelper) {
    if (!throughHelper) {
        return IcmpCreateFile();
    }
    SetNetRawEffective(false);
    PinThread(benchCpus[1]);
    const IcmpHandle handle = IcmpCreateFile();
    PinThread(benchCpus[0]);
    SetNetRawEffective(true);
    if (!IcmpUsesHelper(handle)) {
        std::fprintf(stderr, "no handle through the echo helper\n");
        std::exit(2);
    }
    return handle;
}

double EchoLoop(const std::vector<std::uint32_t>& addresses, bool throughHelper,
                std::uint32_t& replies) {
    const IcmpHandle handle = OpenHandle(throughHelper);
    std::array<unsigned char, ReplyBufferSize> reply{};
    replies = 0;
    const auto begin = Clock::now();
    for (const std::uint32_t address : addresses) {
        replies += IcmpSendEcho(handle, address, nullptr, 0, nullptr, reply.data(), reply.size(),
                                EchoTimeoutMs);
    }
    const auto end = Clock::now();
    IcmpCloseHandle(handle);
    return MicrosecondsPerRow(begin, end);
}

// From the click to the end of the run, which the echo session's close tells.
double WindowPing(TForm1& form, QEventLoop& runEnded, int& replied) {
    const auto begin = Clock::now();
    form.ui.BitBtn1->click();
    runEnded.exec();
    const auto end = Clock::now();
    QCoreApplication::processEvents();
    replied = 0;
    for (int i = 0; i < Rows; ++i) {
        replied += form.AddressList().RowMark(i) == MarkReplied;
    }
    form.Reset1Click(nullptr);
    return MicrosecondsPerRow(begin, end);
}

// Before the process starts any thread, so that all of them inherit the first CPU.
void PinToTwoCpus() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        std::perror("sched_getaffinity");
        std::exit(2);
    }
    std::vector<int> cpus;
    if (const char* chosen = std::getenv("ZENTREL_BENCH_CPUS")) {
        int a = -1;
        int b = -1;
        if (std::sscanf(chosen, "%d,%d", &a, &b) != 2) {
            std::fprintf(stderr, "ZENTREL_BENCH_CPUS is \"a,b\"\n");
            std::exit(2);
        }
        cpus = {a, b};
    } else {
        for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && cpus.size() < 2; --cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                cpus.push_back(cpu);
            }
        }
    }
    if (cpus.size() != 2) {
        std::fprintf(stderr, "two CPUs are needed\n");
        std::exit(2);
    }
    benchCpus = {cpus[0], cpus[1]};
    PinThread(benchCpus[0]);
    std::printf("the program on CPU %d, the helper on CPU %d\n", benchCpus[0], benchCpus[1]);
}

// The median, minimum and the middle half's spread of values.
void Report(const char* what, std::vector<double> values, double goal) {
    std::sort(values.begin(), values.end());
    const double median = Median(values);
    std::printf(
        "%s ratio over %zu rounds: median %.3f, minimum %.3f, middle half %.3f to %.3f, "
        "maximum %.3f (goal %.2f at most: %s)\n",
        what, values.size(), median, values.front(), values[values.size() / 4],
        values[values.size() * 3 / 4], values.back(), goal, median <= goal ? "met" : "missed");
}

}  // namespace

int main() {
    PinToTwoCpus();
    EnterFreshNetworkNamespace();
    EnsureApplication();
    const auto rows = LoopbackRows(Rows);
    std::vector<std::uint32_t> addresses;
    for (const auto& row : rows) {
        addresses.push_back(AddressTextToIP(row));
    }

    QEventLoop runEnded;
    auto echo = std::make_shared<WatchedEcho>();
    echo->sessionClosed = [&runEnded] {
        QMetaObject::invokeMethod(&runEnded, "quit", Qt::QueuedConnection);
    };
    WindowFixture windows(BenchWindows(echo, rows));
    TForm1& form = windows.NewWindow();
    QCoreApplication::processEvents();

    std::vector<double> ratios;
    std::vector<double> helperRatios;
    for (int round = 1; round <= Rounds; ++round) {
        std::uint32_t bareReplies = 0;
        std::uint32_t helperReplies = 0;
        int windowReplies = 0;
        double bare = 0;
        double window = 0;
        double helper = 0;
        // Each of the three comes first, second and third in turn.
        for (int step = 0; step < 3; ++step) {
            switch ((round + step) % 3) {
                case 0:
                    bare = EchoLoop(addresses, false, bareReplies);
                    break;
                case 1:
                    window = WindowPing(form, runEnded, windowReplies);
                    break;
                default:
                    helper = EchoLoop(addresses, true, helperReplies);
                    break;
            }
        }
        ratios.push_back(window / bare);
        helperRatios.push_back(helper / bare);
        std::printf(
            "round %d: bare echo loop %.2f us/row, window ping %.2f us/row, ratio %.3f; "
            "helper echo loop %.2f us/row, ratio %.3f (replies %u, %d and %u of %d)\n",
            round, bare, window, ratios.back(), helper, helperRatios.back(), bareReplies,
            windowReplies, helperReplies, Rows);
    }
    Report("window", ratios, Goal);
    Report("helper", helperRatios, HelperGoal);
    return 0;
}
