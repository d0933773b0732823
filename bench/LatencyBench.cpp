// How the real window answers while runs go: the lateness of the GUI thread's event loop when
// nothing runs and during a Ping over 100,000 loopback rows with marked rows on screen, the
// time from a mark being stored to the paint that shows it, both in that sweep, where the rows
// on screen are marked within a frame, and for lone marks a few frames apart, Reset and Clear
// IP List of a
// million rows with the view's update, and the GUI thread's CPU share during a sweep; then the
// lateness during the same sweep with a screen reader listening, and the accessibility events
// it receives. Each figure is the median of 5 repetitions; one line per figure,
// "name: value unit", then the goals.
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPaintEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "Unit1.h"
#include "core/probe/AddressText.h"
#include "platform/vcl/Application.h"
#include "process/VirtualDisplay.h"
#include "screen_reader/AccessibilityBus.h"
#include "screen_reader/AtspiClient.h"
#include "support/ScratchFolder.h"
#include "widgets/TestApplication.h"
#include "widgets/WindowFixture.h"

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
    // The lateness of one measurement: name p50, p99 and p99.9.
    void AddLateness(const std::string& name, const std::vector<double>& late) {
        for (const auto& [suffix, fraction] :
             {std::pair{" p50", 0.5}, std::pair{" p99", 0.99}, std::pair{" p99.9", 0.999}}) {
            Add(name + suffix, Percentile(late, fraction));
        }
    }
};

// The window over the loopback rows, filled and shown, whose Ping sweeps them all through the
// real echo service. With a pace, the run's thread waits that long after each request before
// it stores the mark, so that every mark comes alone.
class SweepWindow {
public:
    explicit SweepWindow(const std::vector<std::string>& rows,
                         std::chrono::milliseconds pace = std::chrono::milliseconds(0))
        : windows_(BenchWindows(echo_, rows)), form_(windows_.NewWindow()), watch_(form_, rows) {
        echo_->requestDone = [this, pace](std::uint32_t destination) {
            std::this_thread::sleep_for(pace);
            watch_.RequestDone(destination);
        };
        echo_->sessionClosed = [this] {
            QMetaObject::invokeMethod(&runEnded_, "quit", Qt::QueuedConnection);
        };
        RunEventLoopFor(200);
    }
    // The window goes before the watch over its paints.
    ~SweepWindow() { windows_.Close(); }
    SweepWindow(const SweepWindow&) = delete;
    SweepWindow& operator=(const SweepWindow&) = delete;

    PaintWatch& Watch() { return watch_; }
    // Resets the marks and lets the view settle, calls started, and sweeps the list; returns
    // once the run has ended.
    void Sweep(const std::function<void()>& started) {
        form_.Reset1Click(nullptr);
        RunEventLoopFor(50);
        watch_.NewSweep();
        started();
        form_.ui.BitBtn1->click();
        runEnded_.exec();
    }

private:
    QEventLoop runEnded_;
    std::shared_ptr<WatchedEcho> echo_ = std::make_shared<WatchedEcho>();
    WindowFixture windows_;
    TForm1& form_;
    PaintWatch watch_;
};

void MeasureSweeps(Figures& figures) {
    SweepWindow window(LoopbackRows(SweepRows));
    LatenessProbe probe;
    // One sweep; with the probe, the lateness, without it, the GUI thread's CPU share.
    const auto sweep = [&](bool probed) {
        double cpuBefore = 0;
        Clock::time_point begin;
        window.Sweep([&] {
            if (probed) {
                probe.Start();
            }
            cpuBefore = GuiThreadCpuMs();
            begin = Clock::now();
        });
        const double wall = Ms(Clock::now() - begin);
        const double cpu = GuiThreadCpuMs() - cpuBefore;
        if (probed) {
            figures.AddLateness("sweep", probe.Stop());
        } else {
            figures.Add("gui cpu share", 100.0 * cpu / wall);
        }
    };
    for (int repeat = 0; repeat < Repeats; ++repeat) {
        probe.Start();
        RunEventLoopFor(1000);
        figures.AddLateness("idle", probe.Stop());
        sweep(true);
        sweep(false);
        figures.Add("mark-to-paint p50", Percentile(window.Watch().MarkToPaint(), 0.5));
        figures.Add("mark-to-paint p99", Percentile(window.Watch().MarkToPaint(), 0.99));
        window.Watch().MarkToPaint().clear();
    }
}

// Marks three frames apart: what a list of real hosts sees, whose replies come one by one.
void MeasureLoneMarks(Figures& figures) {
    constexpr int Rows = 10;  // all on screen
    SweepWindow window(LoopbackRows(Rows), std::chrono::milliseconds(50));
    for (int repeat = 0; repeat < Repeats; ++repeat) {
        window.Sweep([] {});
        figures.Add("lone mark-to-paint p50", Percentile(window.Watch().MarkToPaint(), 0.5));
        figures.Add("lone mark-to-paint p99", Percentile(window.Watch().MarkToPaint(), 0.99));
        window.Watch().MarkToPaint().clear();
    }
}

void MeasureResetAndClear(Figures& figures) {
    const auto rows = LoopbackRows(BigRows);
    WindowFixture windows(BenchWindows());
    TForm1& form = windows.NewWindow();
    PaintWatch watch(form, {});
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
}

// The accessibility events a client received, without the barrier's own.
class EventCount {
public:
    explicit EventCount(AtspiClient& client) : client_(client) {}
    // Forgets what came until now.
    void Restart() { Take(); }
    // The events received since the last call, all of those sent before it included: the bus
    // keeps the order of one sender's signals, so once a marker sent last has come, so has
    // the rest.
    qsizetype Take() {
        const QString marker = QStringLiteral("barrier %1").arg(++barriers_);
        barrier_.setAccessibleDescription(marker);
        if (client_.WaitFor(QStringLiteral("object:property-change:accessible-description"), marker)
                .isEmpty()) {
            throw std::runtime_error("the AT-SPI client did not receive the window's events");
        }
        qsizetype count = 0;
        for (const QJsonValue& event : client_.Events()) {
            count += event[QStringLiteral("text")].toString().startsWith(QStringLiteral("barrier"))
                         ? 0
                         : 1;
        }
        return count;
    }

private:
    AtspiClient& client_;
    QWidget barrier_;
    int barriers_ = 0;
};

// The sweep with a screen reader listening: the window on an X display of its own with Qt's
// AT-SPI bridge on, and a client on the accessibility bus that reads each event's object
// back from the window, as a screen reader does, so the GUI thread answers it meanwhile.
// Throws std::runtime_error when the display, the buses or the bridge do not come up.
void MeasureAccessibleSweeps(Figures& figures, const std::string& folder) {
    VirtualDisplay display(folder);
    AccessibilityBus bus(folder);
    bus.Enter();
    setenv("DISPLAY", display.Name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Listening from before the application starts, as a screen reader running at login.
    AtspiClient client(bus.Environment());
    TApplication application;
    if (!WaitUntil([] { return QAccessible::isActive(); })) {
        throw std::runtime_error("Qt's AT-SPI bridge did not come up on the accessibility bus");
    }
    SweepWindow window(LoopbackRows(SweepRows));
    LatenessProbe probe;
    EventCount events(client);
    for (int repeat = 0; repeat < Repeats; ++repeat) {
        Clock::time_point begin;
        window.Sweep([&] {
            events.Restart();
            probe.Start();
            begin = Clock::now();
        });
        const double seconds = Ms(Clock::now() - begin) / 1e3;
        figures.AddLateness("a11y sweep", probe.Stop());
        figures.Add("a11y events per second", static_cast<double>(events.Take()) / seconds);
    }
}

// The accessible sweeps with the display and the buses in a folder of their own, removed after
// them; a failure is told with their logs. False on a failure.
bool MeasureInScratchFolder(Figures& figures) {
    try {
        const ScratchFolder folder("latency-a11y");
        try {
            MeasureAccessibleSweeps(figures, folder.Path());
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "%s; the display's and the buses' logs:\n%s", failure.what(),
                         folder.Logs().c_str());
            return false;
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return false;
    }
    return true;
}

// The accessible sweeps in a child process, which hands back its figures, one "name<tab>value"
// line each. Qt connects the session bus once a process, and the offscreen application of the
// other figures would do it before the private buses are there; the child starts Qt afresh on
// them. Called while this process has no thread but its own, so that the child can.
void MeasureAccessibleSweepsApart(Figures& figures) {
    int channel[2];
    if (pipe(channel) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        std::exit(2);
    }
    if (child == 0) {
        close(channel[0]);
        Figures own;
        if (!MeasureInScratchFolder(own)) {
            _exit(2);
        }
        FILE* out = fdopen(channel[1], "w");
        for (const auto& [name, values] : own.values) {
            for (const double value : values) {
                std::fprintf(out, "%s\t%.17g\n", name.c_str(), value);
            }
        }
        _exit(std::fclose(out) == 0 ? 0 : 2);
    }
    close(channel[1]);
    FILE* in = fdopen(channel[0], "r");
    char line[256];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        char* tab = std::strchr(line, '\t');
        if (tab == nullptr) {
            std::fprintf(stderr, "the accessible sweeps handed back \"%s\"\n", line);
            std::exit(2);
        }
        *tab = '\0';
        figures.Add(line, std::strtod(tab + 1, nullptr));
    }
    std::fclose(in);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the accessible sweeps failed\n");
        std::exit(2);
    }
}

}  // namespace

int main() {
    EnterFreshNetworkNamespace();
    Figures figures;
    MeasureAccessibleSweepsApart(figures);
    // Before the sweep window's own event loop.
    EnsureApplication();
    MeasureSweeps(figures);
    MeasureLoneMarks(figures);
    MeasureResetAndClear(figures);

    const auto median = [&](const char* name) { return Median(figures.values.at(name)); };
    const struct {
        const char* name;
        const char* unit;
    } lines[] = {{"idle p50", "ms"},
                 {"idle p99", "ms"},
                 {"idle p99.9", "ms"},
                 {"sweep p50", "ms"},
                 {"sweep p99", "ms"},
                 {"sweep p99.9", "ms"},
                 {"mark-to-paint p50", "ms"},
                 {"mark-to-paint p99", "ms"},
                 {"lone mark-to-paint p50", "ms"},
                 {"lone mark-to-paint p99", "ms"},
                 {"reset 1M", "ms"},
                 {"clear 1M", "ms"},
                 {"gui cpu share", "%"},
                 {"a11y sweep p50", "ms"},
                 {"a11y sweep p99", "ms"},
                 {"a11y sweep p99.9", "ms"},
                 {"a11y events per second", "/s"}};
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
        {"lone mark-to-paint p50 <= 4 ms", median("lone mark-to-paint p50") <= 4},
        {"reset 1M <= 16 ms", median("reset 1M") <= 16},
        {"clear 1M <= 16 ms", median("clear 1M") <= 16},
        {"gui cpu share < 10 %", median("gui cpu share") < 10},
        {"a11y sweep p99 <= idle p99 + 2 ms", median("a11y sweep p99") <= median("idle p99") + 2},
        {"a11y sweep p99.9 <= 16 ms", median("a11y sweep p99.9") <= 16},
    };
    for (const auto& goal : goals) {
        std::printf("goal %s: %s\n", goal.goal, goal.met ? "met" : "missed");
    }
    return 0;
}
