// Loading a list file of a million rows through the window's Open command, against a bare parse
// of the same file into strings: the ratio is what the dialog, the command, the store and the
// model add. Also the resident memory each loaded row holds beyond its own text.
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Unit1.h"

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
};

ListFile WriteListFile(const QString& path, int rows) {
    std::string bytes;
    ListFile file{path};
    for (int i = 0; i < rows; ++i) {
        const std::string text = RowText(i);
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

QTemporaryDir& Folder() {
    static QTemporaryDir folder;
    return folder;
}

const ListFile& BigFile() {
    static const ListFile file = WriteListFile(Folder().filePath("million.txt"), Rows);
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
            } else {
                dialog->selectFile(path_);
                static_cast<QDialog*>(dialog)->accept();
            }
        }
    }

    QString path_;
    QTimer timer_;
};

// The Open command choosing file; returns once the model shows every row.
void OpenInWindow(TForm1& form, const QString& path) {
    const int expected = form.AddressList().RowCount() + (path.isEmpty() ? 0 : Rows);
    FileDialogAnswer answer(path);
    form.OpenFileButtonClick(form.OpenFileButton);
    if (form.AddressList().RowCount() != expected) {
        std::fprintf(stderr, "the Open command loaded %d rows, not %d\n",
                     form.AddressList().RowCount(), expected);
        std::exit(2);
    }
    while (form.ListModel().rowCount() != expected) {
        QCoreApplication::processEvents();
    }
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
    EnsureBenchApplication();
    for (auto _ : state) {
        state.PauseTiming();
        {
            TForm1 form;
            Form1 = &form;
            form.show();
            QCoreApplication::processEvents();
            state.ResumeTiming();
            run(state, form);
            state.PauseTiming();
            Form1 = nullptr;
        }
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void WindowLoad(benchmark::State& state) {
    double viewMs = 0;
    InFreshWindow(state, [&](benchmark::State& s, TForm1& form) {
        OpenInWindow(form, BigFile().path);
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
    InFreshWindow(state, [](benchmark::State&, TForm1& form) { OpenInWindow(form, {}); });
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
    EnsureBenchApplication();
    {
        const ListFile small = WriteListFile(Folder().filePath("small.txt"), 3);
        TForm1 form;
        Form1 = &form;
        form.show();
        FileDialogAnswer answer(small.path);
        form.OpenFileButtonClick(form.OpenFileButton);
        ShowLastRow(form);
        Form1 = nullptr;
    }
    TForm1 form;
    Form1 = &form;
    form.show();
    QCoreApplication::processEvents();
    const std::size_t before = ResidentBytes();
    OpenInWindow(form, BigFile().path);
    ShowLastRow(form);
    const std::size_t after = ResidentBytes();
    Form1 = nullptr;
    return (static_cast<double>(after) - static_cast<double>(before) -
            static_cast<double>(BigFile().textBytes)) /
           Rows;
}

}  // namespace

BENCHMARK(BareParse)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(WindowLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(WindowOpenCancelled)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

int main(int argc, char** argv) {
    EnsureBenchApplication();
    if (!Folder().isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 2;
    }
    const double bytesPerRow = BytesPerRowBeyondText();
    const auto times = RunBenchmarks(argc, argv);
    if (times.size() < 3) {
        return 0;  // a filter left some out: no summary
    }
    const double bare = times.at("BareParse");
    const double window = times.at("WindowLoad");
    std::printf(
        "\nbare parse:        %8.1f ms\nwindow load:       %8.1f ms (dialog alone %.1f ms)\n"
        "ratio:             %8.2f (goal 2.0 at most)\n"
        "memory beyond text: %7.1f bytes per row (goal 48 at most)\n",
        bare, window, times.at("WindowOpenCancelled"), window / bare, bytesPerRow);
    return 0;
}
