/*
 * Each change of the run's progress asks the coalescer for a send; Send then reads the progress
 * afresh and emits one Update signal if it differs from the last. shown_ and sentProgress_ hold
 * what was last handed to the bus, and both functions decide by them.
 */
#include "platform/desktop/LauncherEntry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#include <chrono>
#include <functional>

#include "platform/list/RunProgress.h"

namespace {

constexpr std::chrono::milliseconds MinInterval{250};
const QString EntryPath = QStringLiteral("/org/zentrel/Zentrel/LauncherEntry");
const QString EntryInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");

}  // namespace

LauncherEntry::LauncherEntry(const QString& desktopId, const RunProgress& progress, QObject* parent)
    : QObject(parent),
      appUri_(QStringLiteral("application://%1.desktop").arg(desktopId)),
      progress_(progress),
      send_(MinInterval, std::bind_front(&LauncherEntry::Send, this), this) {
    connect(&progress_, &RunProgress::Changed, this, &LauncherEntry::ProgressChanged);
}

// After a run ends, shown_ is still set, which lets through the one send that hides the progress;
// later changes while idle are dropped.
void LauncherEntry::ProgressChanged() {
    if (progress_.Running() || shown_) {
        send_.Request();
    }
}

void LauncherEntry::Send() {
    const bool running = progress_.Running();
    const int rows = progress_.Rows();
    // The cast comes before the division: 30 of 120 rows give 0.25, where integers would give 0.
    // Without rows nothing is divided.
    const double done = running && rows > 0 ? double(progress_.RowsDone()) / rows : 0.0;
    if (running == shown_ && done == sentProgress_) {
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    QDBusMessage update =
        QDBusMessage::createSignal(EntryPath, EntryInterface, QStringLiteral("Update"));
    update << appUri_
           << QVariantMap{{QStringLiteral("progress"), done},
                          {QStringLiteral("progress-visible"), running}};
    if (!bus.send(update)) {
        return;  // the bus went away: the entry shows nothing of ours any more
    }
    // Recorded only after a successful send, so a failed update is not taken for one already
    // shown.
    shown_ = running;
    sentProgress_ = done;
}
