// Resident memory over a thousand real runs of a ten-row loopback list: it must stay flat.
#include <QCoreApplication>
#include <cstdio>
#include <fstream>
#include <string>

#include "BenchSupport.h"
#include "Unit1.h"
#include "widgets/TestApplication.h"
#include "widgets/WindowFixture.h"

namespace {

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// One run, waited for, and what it posted last handled; a box it showed is a fault of the
// benchmark.
void Run(TForm1& form, WindowFixture& windows) {
    form.ui.BitBtn1->click();
    if (!WaitUntil([] { return TThread::Running() == 0; })) {
        EndWithFault("a run of ten loopback rows did not end");
    }
    QCoreApplication::processEvents();
    if (!windows.Watcher().Boxes().empty()) {
        EndWithFault("a run showed \"" + windows.Watcher().Boxes().front().text.toStdString() +
                     "\"");
    }
}

}  // namespace

int main() {
    EnterFreshNetworkNamespace();
    WindowFixture windows({.rows = LoopbackRows(10), .show = false, .fault = EndWithFault});
    TForm1& form = windows.NewWindow();
    for (int run = 0; run < 100; ++run) {
        Run(form, windows);
    }
    const long after100 = ResidentKiB();
    for (int run = 100; run < 1000; ++run) {
        Run(form, windows);
    }
    const long after1000 = ResidentKiB();
    std::printf(
        "resident after 100 runs: %ld KiB\nresident after 1000 runs: %ld KiB\n"
        "growth over 900 runs: %ld KiB (%.1f bytes per run)\n",
        after100, after1000, after1000 - after100, (after1000 - after100) * 1024.0 / 900.0);
    return 0;
}
