// The raw-socket sweep per row on a quiet host, against the same sweep while a flood of echo
// traffic that is not ours runs on the host: another raw socket pinging another loopback
// address, one request at a time, some 80,000 exchanges a second. Measured with the kernel
// filters on raw echo sockets and without them, in interleaved pairs, with the wall time and
// the worker's CPU time per row.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "core/echo/EchoFilter.h"
#include "core/echo/EchoService.h"
#include "core/echo/IcmpPacket.h"
#include "core/list/AddressStore.h"
#include "core/probe/PingRun.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Rows = 20000;
constexpr int Pairs = 5;
constexpr int FloodPerSecond = 80000;
// Bounds of one flood, far beyond one sweep.
constexpr long FloodMostExchanges = 4000000;
constexpr auto FloodMostTime = std::chrono::seconds(30);
constexpr const char* FloodTarget = "127.1.0.1";  // none of the sweep's rows

[[noreturn]] void Fail(const char* what) {
    std::perror(what);
    std::exit(2);
}

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Sweep {
    double wallUsPerRow;
    double cpuUsPerRow;
    // Loopback always answers: a row without its reply lost it, as when a flood fills the
    // socket's receive queue and the kernel drops what comes next.
    int unanswered;
};

// One run of the core over the loopback rows, on a worker thread of its own, as the window's.
Sweep SweepOnce(AddressStore& rows) {
    const IcmpEchoService echo;
    Sweep sweep{};
    std::thread([&, view = rows.ForWorker()]() mutable {
        const Clock::time_point start = Clock::now();
        const double cpuStart = ThreadCpuSeconds();
        RunPings(std::move(view), echo, [] { return false; });
        sweep.cpuUsPerRow = (ThreadCpuSeconds() - cpuStart) * 1e6 / Rows;
        sweep.wallUsPerRow =
            std::chrono::duration<double, std::micro>(Clock::now() - start).count() / Rows;
    }).join();
    for (std::int32_t i = 0; i < Rows; ++i) {
        sweep.unanswered += rows.RowMark(i) != MarkReplied;
    }
    rows.ResetMarks();
    return sweep;
}

// Echo exchanges with FloodTarget, one at a time, paced to FloodPerSecond in slices of a
// millisecond, until stopped or out of bounds. Its own socket is filtered, as a well-behaved
// neighbour's would be, so that it pays for its own traffic only.
class Flood {
public:
    Flood() : thread_([this](std::stop_token stop) { Run(stop); }) {}
    ~Flood() { thread_.request_stop(); }
    // Stops the flood and returns the exchanges it made per second.
    double Stop() {
        thread_.request_stop();
        thread_.join();
        return rate_;
    }

private:
    void Run(const std::stop_token& stop) {
        const int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        constexpr std::uint16_t identifier = 0xf10d;
        if (raw < 0 || !AttachRawEchoFilters(raw, identifier)) {
            Fail("flood socket");
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        inet_pton(AF_INET, FloodTarget, &to.sin_addr);
        std::vector<std::uint8_t> packet(65535);
        const Clock::time_point start = Clock::now();
        long exchanges = 0;
        while (!stop.stop_requested() && exchanges < FloodMostExchanges &&
               Clock::now() - start < FloodMostTime) {
            const auto slice = std::chrono::milliseconds(exchanges * 1000 / FloodPerSecond);
            std::this_thread::sleep_until(start + slice);
            const auto sequence = static_cast<std::uint16_t>(exchanges);
            const std::vector<std::uint8_t> request = BuildEchoRequest(identifier, sequence, {});
            if (sendto(raw, request.data(), request.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
                Fail("flood send");
            }
            // Its reply, or a short wait for it; loopback answers within microseconds.
            pollfd ready{raw, POLLIN, 0};
            while (poll(&ready, 1, 100) > 0) {
                const ssize_t length = recv(raw, packet.data(), packet.size(), 0);
                const std::size_t header = (packet[0] & 0x0f) * 4u;
                if (length >= static_cast<ssize_t>(header + 8) &&
                    (packet[header + 6] << 8 | packet[header + 7]) == sequence) {
                    break;
                }
            }
            ++exchanges;
        }
        rate_ = static_cast<double>(exchanges) /
                std::chrono::duration<double>(Clock::now() - start).count();
        close(raw);
    }

    double rate_ = 0;
    std::jthread thread_;
};

struct Series {
    std::vector<double> ratio, quietCpu, floodedCpu, floodRate;
    int unanswered = 0;  // rows over all sweeps
};

void MeasurePair(AddressStore& rows, bool filters, Series& series) {
    SetRawEchoFiltersOn(filters);
    const Sweep quiet = SweepOnce(rows);
    Flood flood;
    // The flood under way before the sweep starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const Sweep flooded = SweepOnce(rows);
    series.floodRate.push_back(flood.Stop());
    series.ratio.push_back(flooded.wallUsPerRow / quiet.wallUsPerRow);
    series.quietCpu.push_back(quiet.cpuUsPerRow);
    series.floodedCpu.push_back(flooded.cpuUsPerRow);
    series.unanswered += quiet.unanswered + flooded.unanswered;
}

void Print(const char* name, const Series& series) {
    std::printf(
        "%-16s flooded/quiet %.3f (median of %d pairs); worker CPU per row quiet %.2f us, "
        "flooded %.2f us; flood %.0f exchanges/s; %d rows lost their reply\n",
        name, Median(series.ratio), Pairs, Median(series.quietCpu), Median(series.floodedCpu),
        Median(series.floodRate), series.unanswered);
}

}  // namespace

int main() {
    EnterFreshNetworkNamespace();
    AddressStore rows;
    for (int i = 0; i < Rows; ++i) {
        rows.AppendRow(LoopbackRow(i), MarkNotProbed);
    }
    SweepOnce(rows);  // a first sweep brings in what any first sweep makes once
    Series filtered;
    Series unfiltered;
    for (int pair = 0; pair < Pairs; ++pair) {
        MeasurePair(rows, true, filtered);
        MeasurePair(rows, false, unfiltered);
    }
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) != 0) {
        Fail("sched_getaffinity");
    }
    std::printf("cores: %d, %d loopback rows a sweep, raw sockets\n", CPU_COUNT(&cores), Rows);
    Print("with filters:", filtered);
    Print("without filters:", unfiltered);
    std::printf("goal: with filters at most 1.05 on 4 cores or more, CPU per row flat\n");
    return 0;
}
