// Resident memory over a thousand real runs of a ten-row loopback list: it must stay flat.
#include <QCoreApplication>
#include <cstdio>
#include <fstream>
#include <string>

#include "BenchSupport.h"
#include "Unit1.h"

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

void Run(TForm1& form) {
    form.ui.BitBtn1->click();
    while (TThread::Running() > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    QCoreApplication::processEvents();
}

}  // namespace

int main() {
    EnterFreshNetworkNamespace();
    EnsureBenchApplication();
    TForm1 form;
    Form1 = &form;
    for (int i = 1; i <= 10; ++i) {
        form.AppendRow("127.0.0." + std::to_string(i), MarkNotProbed);
    }
    for (int run = 0; run < 100; ++run) {
        Run(form);
    }
    const long after100 = ResidentKiB();
    for (int run = 100; run < 1000; ++run) {
        Run(form);
    }
    const long after1000 = ResidentKiB();
    std::printf(
        "resident after 100 runs: %ld KiB\nresident after 1000 runs: %ld KiB\n"
        "growth over 900 runs: %ld KiB (%.1f bytes per run)\n",
        after100, after1000, after1000 - after100, (after1000 - after100) * 1024.0 / 900.0);
    PingThread.Replace(nullptr);
    Form1 = nullptr;
    return 0;
}
