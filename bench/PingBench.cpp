// A Ping over 10,000 loopback rows through the real window classes, against a bare sequential
// echo loop over the same addresses on the same kind of socket: the ratio is what the window,
// the worker and the list add to each row. The same loop through the echo helper, against the
// bare loop, is what sending through the helper adds.
#include <QCoreApplication>
#include <QThread>
#include <array>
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

std::vector<std::string> LoopbackRows() {
    std::vector<std::string> rows;
    for (int i = 0; i < Rows; ++i) {
        rows.push_back("127.0." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250));
    }
    return rows;
}

// A handle of the process's own raw socket, or, without CAP_NET_RAW while it is opened, one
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

void EchoLoop(benchmark::State& state, bool throughHelper) {
    const auto rows = LoopbackRows();
    std::vector<std::uint32_t> addresses;
    for (const auto& row : rows) {
        addresses.push_back(AddressTextToIP(row));
    }
    const IcmpHandle handle = OpenHandle(throughHelper);
    std::array<unsigned char, ReplyBufferSize> reply{};
    std::uint32_t replies = 0;
    for (auto _ : state) {
        for (const std::uint32_t address : addresses) {
            replies += IcmpSendEcho(handle, address, nullptr, 0, nullptr, reply.data(),
                                    reply.size(), EchoTimeoutMs);
        }
    }
    IcmpCloseHandle(handle);
    state.counters["replied"] =
        static_cast<double>(replies) / static_cast<double>(state.iterations());
}

void BareEchoLoop(benchmark::State& state) {
    EchoLoop(state, false);
}

void HelperEchoLoop(benchmark::State& state) {
    EchoLoop(state, true);
}

void WindowPing(benchmark::State& state) {
    EnsureBenchApplication();
    TForm1 form;
    Form1 = &form;
    for (const auto& row : LoopbackRows()) {
        form.AppendRow(row, MarkNotProbed);
    }
    form.ListModel().FlushAppends();
    form.show();
    int replied = 0;
    for (auto _ : state) {
        form.ui.BitBtn1->click();
        while (TThread::Running() > 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        state.PauseTiming();
        QCoreApplication::processEvents();
        replied = 0;
        for (int i = 0; i < Rows; ++i) {
            replied += form.AddressList().RowMark(i) == MarkReplied;
        }
        form.Reset1Click(nullptr);
        state.ResumeTiming();
    }
    state.counters["replied"] = replied;
    PingThread.Replace(nullptr);
    Form1 = nullptr;
}

}  // namespace

BENCHMARK(BareEchoLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(WindowPing)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(HelperEchoLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

int main(int argc, char** argv) {
    EnterFreshNetworkNamespace();
    const auto times = RunBenchmarks(argc, argv);
    const double bare = times.at("BareEchoLoop") * 1000.0 / Rows;
    const double window = times.at("WindowPing") * 1000.0 / Rows;
    const double helper = times.at("HelperEchoLoop") * 1000.0 / Rows;
    std::printf(
        "\nbare echo loop:   %.2f us/row\nwindow ping:      %.2f us/row\nratio:            %.2f\n"
        "helper echo loop: %.2f us/row\nhelper ratio:     %.2f (goal <= 1.5)\n",
        bare, window, window / bare, helper, helper / bare);
    return 0;
}
