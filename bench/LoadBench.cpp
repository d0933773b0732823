// Loading a list file of a million rows through the window's Open command, against a bare parse
// of the same file into strings: the ratio is what the dialog, the command, the store and the
// model add. Also the resident memory each loaded row holds beyond its own text, and how much
// longer an Open of 100,000 rows, and a Clear IP List, take while runs sweep the list.
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "Unit1.h"
#include "support/ScratchFolder.h"
#include "widgets/ModalWatcher.h"
#include "widgets/TestApplication.h"
#include "widgets/WindowFixture.h"

namespace {

constexpr int Rows = 1000000;

// File-parsing texts only: these rows are never pinged.
std::string RowText(int i) {
    return "10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." +
           std::to_string(i & 255);
}

struct ListFile {
    QString path;
    std::size_t textBytes = 0;  // the rows' texts without their CR LF
    int rows = 0;
};

ListFile WriteListFile(const QString& path, int rows, std::string (*rowText)(int) = RowText) {
    std::string bytes;
    ListFile file{path, 0, rows};
    for (int i = 0; i < rows; ++i) {
        const std::string text = rowText(i);
        file.textBytes += text.size();
        bytes.append(text).append("\r\n");
    }
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size())) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(2);
    }
    return file;
}

// The list files' folder, removed at the program's exit.
const ScratchFolder& Folder() {
    static const ScratchFolder folder("load-bench");
    return folder;
}

QString PathInFolder(const char* name) {
    return QString::fromStdString(Folder().Path(name));
}

const ListFile& BigFile() {
    static const ListFile file = WriteListFile(PathInFolder("million.txt"), Rows);
    return file;
}

// While it lives, answers every file dialog as a user would: choosing path, or cancelling when
// path is empty. A message box means the load failed, which ends the benchmark.
class FileDialogAnswer {
public:
    explicit FileDialogAnswer(QString path) : path_(std::move(path)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
        timer_.start(1);
    }

private:
    void Answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) {
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            std::fprintf(stderr, "the Open command showed \"%s\"\n", qPrintable(box->text()));
            std::exit(2);
        }
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            if (path_.isEmpty()) {
                dialog->reject();
            } else if (!answering_) {
                // Once the dialog is gone: then the command reads and lists the file.
                QObject::connect(dialog, &QDialog::finished,
                                 [this] { chosen_ = std::chrono::steady_clock::now(); });
                // Posted: a box that the dialog opened would otherwise wait for this timer.
                answering_ = true;
                QTimer::singleShot(0, dialog, [this, dialog] {
                    if (!ModalWatcher::Choose(*dialog, path_)) {
                        std::fprintf(stderr, "the file dialog refused %s\n", qPrintable(path_));
                        std::exit(2);
                    }
                });
            }
        }
    }

public:
    // When the dialog closed on the file's choice.
    std::chrono::steady_clock::time_point Chosen() const { return chosen_; }

private:
    QString path_;
    QTimer timer_;
    bool answering_ = false;
    std::chrono::steady_clock::time_point chosen_;
};

// The Open command choosing file (none: cancelled); returns once the model shows every row,
// with the moment the file was chosen.
std::chrono::steady_clock::time_point OpenInWindow(TForm1& form, const ListFile& file) {
    const int expected = form.AddressList().RowCount() + file.rows;
    FileDialogAnswer answer(file.path);
    form.OpenFileButtonClick(form.ui.OpenFileButton);
    if (form.AddressList().RowCount() != expected) {
        std::fprintf(stderr, "the Open command loaded %d rows, not %d\n",
                     form.AddressList().RowCount(), expected);
        std::exit(2);
    }
    while (form.ListModel().rowCount() != expected) {
        QCoreApplication::processEvents();
    }
    return answer.Chosen();
}

// The view laid out and scrolled to the last row, as a user would look for it.
void ShowLastRow(TForm1& form) {
    form.ui.ListView1->scrollToBottom();
    QCoreApplication::processEvents();
}

std::vector<std::string> ParseIntoStrings(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string text(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    std::vector<std::string> rows;
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find("\r\n", begin)) != std::string::npos; begin = end + 2) {
        rows.emplace_back(text, begin, end - begin);
    }
    return rows;
}

void BareParse(benchmark::State& state) {
    const std::string path = BigFile().path.toStdString();
    for (auto _ : state) {
        const auto rows = ParseIntoStrings(path);
        if (rows.size() != Rows) {
            state.SkipWithError("the bare parse found the wrong number of rows");
        }
    }
}

template <class Run>
void InFreshWindow(benchmark::State& state, Run run) {
    for (auto _ : state) {
        state.PauseTiming();
        {
            WindowFixture windows(BenchWindows());
            TForm1& form = windows.NewWindow();
            QCoreApplication::processEvents();
            state.ResumeTiming();
            run(state, form);
            state.PauseTiming();
        }
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void WindowLoad(benchmark::State& state) {
    double viewMs = 0;
    InFreshWindow(state, [&](benchmark::State& s, TForm1& form) {
        OpenInWindow(form, BigFile());
        s.PauseTiming();
        QElapsedTimer clock;
        clock.start();
        ShowLastRow(form);
        viewMs += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        s.ResumeTiming();
    });
    state.counters["view_layout_ms"] = viewMs / static_cast<double>(state.iterations());
}

// The dialog alone: the Open command cancelled.
void WindowOpenCancelled(benchmark::State& state) {
    InFreshWindow(state, [](benchmark::State&, TForm1& form) { OpenInWindow(form, ListFile{}); });
}

// Resident bytes, with the blocks freed so far given back first: without that, a block freed by
// an earlier load would stay resident and hide what the next load adds.
std::size_t ResidentBytes() {
    malloc_trim(0);
    std::size_t size = 0;
    std::size_t resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%zu %zu", &size, &resident) != 2) {
        std::fprintf(stderr, "cannot read /proc/self/statm\n");
        std::exit(2);
    }
    std::fclose(statm);
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// What one million loaded rows hold beyond their texts, per row, in a fresh window whose view
// has laid them out. A small load into another window first brings in what any first load
// makes once: the dialog's classes, fonts, the view's caches.
double BytesPerRowBeyondText() {
    WindowFixture windows(BenchWindows());
    {
        const ListFile small = WriteListFile(PathInFolder("small.txt"), 3);
        TForm1& first = windows.NewWindow();
        FileDialogAnswer answer(small.path);
        first.OpenFileButtonClick(first.ui.OpenFileButton);
        ShowLastRow(first);
        windows.DestroyWindow(first);
    }
    TForm1& form = windows.NewWindow();
    QCoreApplication::processEvents();
    const std::size_t before = ResidentBytes();
    OpenInWindow(form, BigFile());
    ShowLastRow(form);
    const std::size_t after = ResidentBytes();
    return (static_cast<double>(after) - static_cast<double>(before) -
            static_cast<double>(BigFile().textBytes)) /
           Rows;
}

// Opens of 100,000 loopback rows into a list of 50,000 that 0, 1, 4 or 8 runs sweep, once they
// mark rows; with 4 runs, then a Clear IP List of the 150,000 rows. The echo requests sent
// meanwhile show that the runs went on during each.
constexpr int SweptRows = 50000;
constexpr int OpenedRows = 100000;
constexpr int CaseRepeats = 5;

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point begin) {
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

struct Timed {
    double ms;
    long requests;
    double afterChoiceMs = 0;  // from the file's choice on: reading, storing, the view
};

struct RunsCase {
    std::vector<Timed> open;
    std::vector<Timed> clear;
};

RunsCase OpenDuringRuns(int runs) {
    static const ListFile opened = WriteListFile(PathInFolder("opened.txt"), OpenedRows,
                                                 [](int i) { return LoopbackRow(SweptRows + i); });
    const auto swept = LoopbackRows(SweptRows);
    std::atomic<long> sent{0};
    auto echo = std::make_shared<WatchedEcho>();
    echo->requestDone = [&sent](std::uint32_t) { sent.fetch_add(1, std::memory_order_relaxed); };
    RunsCase result;
    for (int repeat = 0; repeat < CaseRepeats; ++repeat) {
        // Its close stops the runs and waits for them.
        WindowFixture windows(BenchWindows(echo, swept));
        TForm1& form = windows.NewWindow();
        QCoreApplication::processEvents();
        sent = 0;
        for (int run = 0; run < runs; ++run) {
            form.PingExecute(nullptr);
        }
        // A deadline far beyond the normal time ends the benchmark instead of hanging it.
        if (!WaitUntil([&] { return sent.load() >= 10L * runs; }, 60000)) {
            EndWithFault("gave up waiting until the runs mark rows");
        }

        long before = sent.load();
        auto begin = Clock::now();
        const auto chosen = OpenInWindow(form, opened);
        result.open.push_back({MsSince(begin), sent.load() - before, MsSince(chosen)});

        before = sent.load();
        begin = Clock::now();
        form.ClearIPList1Click(nullptr);
        QCoreApplication::processEvents();
        result.clear.push_back({MsSince(begin), sent.load() - before});
    }
    return result;
}

// Each field's median on its own.
Timed MedianOf(const std::vector<Timed>& samples) {
    const auto median = [&](auto field) {
        std::vector<double> values;
        for (const Timed& sample : samples) {
            values.push_back(static_cast<double>(sample.*field));
        }
        return Median(std::move(values));
    };
    return {median(&Timed::ms), std::lround(median(&Timed::requests)),
            median(&Timed::afterChoiceMs)};
}

// One line per case, "<what> during N runs: T ms, ratio R, E requests during it", then whether
// the ratios keep to 2 at most: judged only where there are more cores than runs plus one.
void ReportRunsCases() {
    const unsigned cores = std::thread::hardware_concurrency();
    std::printf("cores: %u\n", cores);
    const RunsCase idle = OpenDuringRuns(0);
    const Timed idleOpen = MedianOf(idle.open);
    const Timed idleClear = MedianOf(idle.clear);
    struct Line {
        const char* what;
        int runs;
        Timed timed;
        double idle;
        double idleAfterChoice;
    };
    std::vector<Line> lines{{"open", 0, idleOpen, idleOpen.ms, idleOpen.afterChoiceMs}};
    for (const int runs : {1, 4, 8}) {
        const RunsCase measured = OpenDuringRuns(runs);
        lines.push_back(
            {"open", runs, MedianOf(measured.open), idleOpen.ms, idleOpen.afterChoiceMs});
        if (runs == 4) {
            lines.push_back({"clear", runs, MedianOf(measured.clear), idleClear.ms, 0});
        }
    }
    std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        return std::string_view(a.what) > std::string_view(b.what);  // the opens first
    });
    for (const Line& line : lines) {
        const auto verdict = [&](double ratio) {
            return cores <= static_cast<unsigned>(line.runs) + 1 ? "not judged"
                   : ratio <= 2.0                                ? "goal 2.0 met"
                                                                 : "goal 2.0 missed";
        };
        const double ratio = line.timed.ms / line.idle;
        std::printf("%s during %d runs: %.1f ms, ratio %.2f, %ld requests during it (%s)",
                    line.what, line.runs, line.timed.ms, ratio, line.timed.requests,
                    verdict(ratio));
        // The file dialog's own time varies most on a busy machine; what the command does
        // once the file is chosen is shown on its own.
        if (line.idleAfterChoice > 0) {
            const double after = line.timed.afterChoiceMs / line.idleAfterChoice;
            std::printf("; from the choice on: %.1f ms, ratio %.2f (%s)", line.timed.afterChoiceMs,
                        after, verdict(after));
        }
        std::printf("\n");
    }
}

}  // namespace

BENCHMARK(BareParse)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(WindowLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(WindowOpenCancelled)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

int main(int argc, char** argv) {
    // Runs sweep the list in the Open cases: their requests reach loopback only.
    EnterFreshNetworkNamespace();
    EnsureApplication();
    Folder();
    const double bytesPerRow = BytesPerRowBeyondText();
    const auto times = RunBenchmarks(argc, argv);
    if (times.size() < 3) {
        return 0;  // a filter left some out: no summary
    }
    const double bare = times.at("BareParse");
    const double window = times.at("WindowLoad");
    std::printf(
        "\nbare parse:        %8.1f ms\nwindow load:       %8.1f ms (dialog alone %.1f ms)\n"
        "ratio:             %8.2f (goal 1.5 at most: %s)\n"
        "memory beyond text: %7.1f bytes per row (goal 48 at most: %s)\n",
        bare, window, times.at("WindowOpenCancelled"), window / bare,
        window / bare <= 1.5 ? "met" : "missed", bytesPerRow, bytesPerRow <= 48 ? "met" : "missed");
    ReportRunsCases();
    return 0;
}
