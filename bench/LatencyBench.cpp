// How the real window answers while runs go: the lateness of the GUI thread's event loop when
// nothing runs and during a Ping over 100,000 loopback rows with marked rows on screen, the
// time from a mark being stored to the paint that shows it, Reset and Clear IP List of a
// million rows with the view's update, and the GUI thread's CPU share during a sweep. Each
// figure is the median of 5 repetitions; one line per figure, "name: value unit", then the
// goals.
#include <time.h>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPaintEvent>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "BenchSupport.h"
#include "Unit1.h"
#include "core/AddressText.h"

namespace {

constexpr int SweepRows = 100000;
constexpr int BigRows = 1000000;
constexpr int Repeats = 5;

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

std::int64_t Nanoseconds(Clock::time_point moment) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(moment.time_since_epoch()).count();
}

double Percentile(std::vector<double> samples, double fraction) {
    if (samples.empty()) {
        return NAN;
    }
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * samples.size()));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

double Median(std::vector<double> values) {
    return Percentile(std::move(values), 0.5);
}

double GuiThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Posts an event to the GUI thread every half millisecond from a thread of its own and keeps
// how late each one is delivered: what a user's input would wait.
class LatenessProbe : public QObject {
public:
    void Start() {
        samples_.clear();
        running_ = true;
        poster_ = std::thread([this] {
            while (running_.load()) {
                QCoreApplication::postEvent(this, new Stamp(Clock::now()));
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    }
    std::vector<double> Stop() {
        running_ = false;
        poster_.join();
        QCoreApplication::sendPostedEvents(this);
        return samples_;
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() != Stamp::Type) {
            return QObject::event(event);
        }
        samples_.push_back(Ms(Clock::now() - static_cast<Stamp*>(event)->sent));
        return true;
    }

private:
    struct Stamp : QEvent {
        static constexpr auto Type = static_cast<QEvent::Type>(QEvent::User + 1);
        explicit Stamp(Clock::time_point when) : QEvent(Type), sent(when) {}
        Clock::time_point sent;
    };

    std::thread poster_;
    std::atomic<bool> running_{false};
    std::vector<double> samples_;
};

// Watches the list view's paints: counts them, and for every row on screen whose mark a
// request of this sweep stored, the time from the request's end to the first paint over it.
class PaintWatch : public QObject {
public:
    PaintWatch(TForm1& form, const std::vector<std::string>& rows) : form_(form) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            rowOf_[AddressTextToIP(rows[i])] = static_cast<int>(i);
        }
        requestEnd_ = std::make_unique<std::atomic<std::int64_t>[]>(rows.size());
        shown_.assign(rows.size(), false);
        form_.ui.ListView1->viewport()->installEventFilter(this);
    }
    // On the run's thread, right before the run stores the mark.
    void RequestDone(std::uint32_t destination) {
        const auto row = rowOf_.find(destination);
        if (row != rowOf_.end()) {
            requestEnd_[static_cast<std::size_t>(row->second)].store(Nanoseconds(Clock::now()));
        }
    }
    void NewSweep() {
        for (std::size_t i = 0; i < shown_.size(); ++i) {
            requestEnd_[i].store(0);
            shown_[i] = false;
        }
    }
    int Paints() const { return paints_; }
    std::vector<double>& MarkToPaint() { return markToPaint_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Paint) {
            return false;
        }
        ++paints_;
        const std::int64_t now = Nanoseconds(Clock::now());
        const QRegion region = static_cast<QPaintEvent*>(event)->region();
        auto* view = form_.ui.ListView1;
        const QModelIndex top = view->indexAt(QPoint(0, 0));
        for (int row = top.isValid() ? top.row() : 0;
             row < static_cast<int>(shown_.size()) && row < form_.AddressList().RowCount(); ++row) {
            const QRect rect = view->visualRect(form_.ListModel().index(row, 0));
            if (rect.top() > view->viewport()->height()) {
                break;
            }
            const std::int64_t ended = requestEnd_[static_cast<std::size_t>(row)].load();
            if (!shown_[static_cast<std::size_t>(row)] && ended != 0 &&
                form_.AddressList().RowMark(row) != MarkNotProbed && region.intersects(rect)) {
                shown_[static_cast<std::size_t>(row)] = true;
                markToPaint_.push_back(static_cast<double>(now - ended) / 1e6);
            }
        }
        return false;
    }

private:
    TForm1& form_;
    std::unordered_map<std::uint32_t, int> rowOf_;
    std::unique_ptr<std::atomic<std::int64_t>[]> requestEnd_;
    std::vector<bool> shown_;
    int paints_ = 0;
    std::vector<double> markToPaint_;
};

void RunEventLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the list view has painted once more.
void UntilPainted(const PaintWatch& watch) {
    const int before = watch.Paints();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (watch.Paints() == before && Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    if (watch.Paints() == before) {
        std::fprintf(stderr, "the list view did not paint\n");
        std::exit(2);
    }
}

void Fill(TForm1& form, const std::vector<std::string>& rows) {
    form.ListModel().AppendRows([&](const auto& append) {
        for (const auto& row : rows) {
            append(row);
        }
    });
}

struct Figures {
    std::map<std::string, std::vector<double>> values;  // one per repetition
    void Add(const std::string& name, double value) { values[name].push_back(value); }
};

void MeasureSweeps(Figures& figures) {
    const auto rows = LoopbackRows(SweepRows);
    QEventLoop runEnded;
    auto echo = std::make_shared<WatchedEcho>();
    TForm1 form;
    Form1 = &form;
    PaintWatch watch(form, rows);
    echo->requestDone = [&watch](std::uint32_t destination) { watch.RequestDone(destination); };
    echo->sessionClosed = [&runEnded] {
        QMetaObject::invokeMethod(&runEnded, "quit", Qt::QueuedConnection);
    };
    form.SetEchoService(echo);
    Fill(form, rows);
    form.show();
    RunEventLoopFor(200);

    LatenessProbe probe;
    // One sweep; with the probe, the lateness, without it, the GUI thread's CPU share.
    const auto sweep = [&](bool probed) {
        form.Reset1Click(nullptr);
        RunEventLoopFor(50);
        watch.NewSweep();
        if (probed) {
            probe.Start();
        }
        const double cpuBefore = GuiThreadCpuMs();
        const auto begin = Clock::now();
        form.ui.BitBtn1->click();
        runEnded.exec();
        const double wall = Ms(Clock::now() - begin);
        const double cpu = GuiThreadCpuMs() - cpuBefore;
        if (probed) {
            const auto late = probe.Stop();
            figures.Add("sweep p50", Percentile(late, 0.5));
            figures.Add("sweep p99", Percentile(late, 0.99));
            figures.Add("sweep p99.9", Percentile(late, 0.999));
        } else {
            figures.Add("gui cpu share", 100.0 * cpu / wall);
        }
    };
    for (int repeat = 0; repeat < Repeats; ++repeat) {
        probe.Start();
        RunEventLoopFor(1000);
        const auto idle = probe.Stop();
        figures.Add("idle p50", Percentile(idle, 0.5));
        figures.Add("idle p99", Percentile(idle, 0.99));
        figures.Add("idle p99.9", Percentile(idle, 0.999));
        sweep(true);
        sweep(false);
        figures.Add("mark-to-paint p50", Percentile(watch.MarkToPaint(), 0.5));
        figures.Add("mark-to-paint p99", Percentile(watch.MarkToPaint(), 0.99));
        watch.MarkToPaint().clear();
    }
    RunEventLoopFor(50);
    PingThread.Replace(nullptr);
    Form1 = nullptr;
}

void MeasureResetAndClear(Figures& figures) {
    const auto rows = LoopbackRows(BigRows);
    TForm1 form;
    Form1 = &form;
    PaintWatch watch(form, {});
    form.show();
    RunEventLoopFor(100);
    for (int repeat = 0; repeat < Repeats; ++repeat) {
        Fill(form, rows);
        for (int i = 0; i < BigRows; i += 2) {
            form.SetRowMark(i, MarkReplied);
        }
        form.ListModel().Drain();
        RunEventLoopFor(50);

        auto begin = Clock::now();
        form.ui.Reset1->trigger();
        UntilPainted(watch);
        figures.Add("reset 1M", Ms(Clock::now() - begin));

        begin = Clock::now();
        form.ui.ClearIPList1->trigger();
        UntilPainted(watch);
        figures.Add("clear 1M", Ms(Clock::now() - begin));
    }
    Form1 = nullptr;
}

}  // namespace

int main() {
    EnterFreshNetworkNamespace();
    EnsureBenchApplication();
    Figures figures;
    MeasureSweeps(figures);
    MeasureResetAndClear(figures);

    const auto median = [&](const char* name) { return Median(figures.values.at(name)); };
    const struct {
        const char* name;
        const char* unit;
    } lines[] = {{"idle p50", "ms"},          {"idle p99", "ms"},          {"idle p99.9", "ms"},
                 {"sweep p50", "ms"},         {"sweep p99", "ms"},         {"sweep p99.9", "ms"},
                 {"mark-to-paint p50", "ms"}, {"mark-to-paint p99", "ms"}, {"reset 1M", "ms"},
                 {"clear 1M", "ms"},          {"gui cpu share", "%"}};
    for (const auto& line : lines) {
        std::printf("%s: %.3f %s\n", line.name, median(line.name), line.unit);
    }
    const struct {
        const char* goal;
        bool met;
    } goals[] = {
        {"sweep p99 <= idle p99 + 2 ms", median("sweep p99") <= median("idle p99") + 2},
        {"sweep p99.9 <= 16 ms", median("sweep p99.9") <= 16},
        {"mark-to-paint p99 <= 33 ms", median("mark-to-paint p99") <= 33},
        {"reset 1M <= 16 ms", median("reset 1M") <= 16},
        {"clear 1M <= 16 ms", median("clear 1M") <= 16},
        {"gui cpu share < 10 %", median("gui cpu share") < 10},
    };
    for (const auto& goal : goals) {
        std::printf("goal %s: %s\n", goal.goal, goal.met ? "met" : "missed");
    }
    return 0;
}
