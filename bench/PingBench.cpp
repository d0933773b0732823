// A Ping over 10,000 loopback rows through the real window classes, against a bare sequential
// echo loop over the same addresses on the same kind of socket: the ratio is what the window,
// the worker and the list add to each row. The two run in turn, pair after pair, and the
// median of the pairs' ratios is judged, since a shared machine is noisy. The same loop through
// the echo helper, against the bare loop, is what sending through the helper adds.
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
#include "core/AddressText.h"
#include "core/Icmp.h"
#include "core/PingRun.h"
#include "support/NetRaw.h"

namespace {

constexpr int Rows = 10000;
constexpr int Pairs = 7;
constexpr double Goal = 1.15;
constexpr double HelperGoal = 1.5;

using Clock = std::chrono::steady_clock;

double MicrosecondsPerRow(Clock::time_point begin, Clock::time_point end) {
    return std::chrono::duration<double, std::micro>(end - begin).count() / Rows;
}

// A handle of the process's own socket, or, without CAP_NET_RAW while it is opened, one
// through the helper (which gets the capability as root's program).
IcmpHandle OpenHandle(bool throughHelper) {
    if (!throughHelper) {
        return IcmpCreateFile();
    }
    SetNetRawEffective(false);
    const IcmpHandle handle = IcmpCreateFile();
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

}  // namespace

int main() {
    EnterFreshNetworkNamespace();
    EnsureBenchApplication();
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
    TForm1 form;
    Form1 = &form;
    form.SetEchoService(echo);
    form.ListModel().AppendRows([&](const auto& append) {
        for (const auto& row : rows) {
            append(row);
        }
    });
    form.show();
    QCoreApplication::processEvents();

    std::vector<double> ratios;
    std::vector<double> helperRatios;
    for (int pair = 1; pair <= Pairs; ++pair) {
        std::uint32_t bareReplies = 0;
        std::uint32_t helperReplies = 0;
        int windowReplies = 0;
        const double bare = EchoLoop(addresses, false, bareReplies);
        const double window = WindowPing(form, runEnded, windowReplies);
        const double helper = EchoLoop(addresses, true, helperReplies);
        ratios.push_back(window / bare);
        helperRatios.push_back(helper / bare);
        std::printf(
            "round %d: bare echo loop %.2f us/row, window ping %.2f us/row, ratio %.3f; "
            "helper echo loop %.2f us/row, ratio %.3f (replies %u, %d and %u of %d)\n",
            pair, bare, window, ratios.back(), helper, helperRatios.back(), bareReplies,
            windowReplies, helperReplies, Rows);
    }
    const auto report = [](const char* what, std::vector<double>& values, double goal) {
        std::nth_element(values.begin(), values.begin() + Pairs / 2, values.end());
        const double median = values[Pairs / 2];
        std::printf("median %s ratio of %d rounds: %.3f (goal %.2f at most: %s)\n", what, Pairs,
                    median, goal, median <= goal ? "met" : "missed");
    };
    report("window", ratios, Goal);
    report("helper", helperRatios, HelperGoal);
    PingThread.Replace(nullptr);
    Form1 = nullptr;
    return 0;
}
