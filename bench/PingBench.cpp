// A Ping over 10,000 loopback rows through the real window classes, against a bare sequential
// echo loop over the same addresses on the same kind of socket: the ratio is what the window,
// the worker and the list add to each row.
#include <QCoreApplication>
#include <QThread>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Unit1.h"
#include "core/AddressText.h"
#include "core/Icmp.h"
#include "core/PingRun.h"

namespace {

constexpr int Rows = 10000;

std::vector<std::string> LoopbackRows() {
    std::vector<std::string> rows;
    for (int i = 0; i < Rows; ++i) {
        rows.push_back("127.0." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250));
    }
    return rows;
}

void BareEchoLoop(benchmark::State& state) {
    const auto rows = LoopbackRows();
    std::vector<std::uint32_t> addresses;
    for (const auto& row : rows) {
        addresses.push_back(AddressTextToIP(row));
    }
    const IcmpHandle handle = IcmpCreateFile();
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

void WindowPing(benchmark::State& state) {
    EnsureBenchApplication();
    TForm1 form;
    Form1 = &form;
    for (const auto& row : LoopbackRows()) {
        form.AppendRow(row, MarkNotProbed);
    }
    form.ListModel().Drain();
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

int main(int argc, char** argv) {
    EnterFreshNetworkNamespace();
    const auto times = RunBenchmarks(argc, argv);
    const double bare = times.at("BareEchoLoop") * 1000.0 / Rows;
    const double window = times.at("WindowPing") * 1000.0 / Rows;
    std::printf(
        "\nbare echo loop: %.2f us/row\nwindow ping:    %.2f us/row\nratio:          %.2f\n", bare,
        window, window / bare);
    return 0;
}
