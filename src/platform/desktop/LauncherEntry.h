#pragma once

#include <QObject>
#include <QString>

#include "platform/Coalescer.h"

class RunProgress;

// The run's progress on the program's task bar entry, through the launcher-entry D-Bus
// signal (com.canonical.Unity.LauncherEntry.Update) that KDE's task manager and the docks of
// Ubuntu and GNOME show: the fraction of rows done by the newest run while one goes on, and
// no progress once none is left. Sent at most a few times a second; without a session bus,
// nothing is sent.
//
// Threading contract: lives on the GUI thread, which sends every signal.
class LauncherEntry : public QObject {
    Q_OBJECT
public:
    // desktopId names the desktop entry, without its ".desktop".
    LauncherEntry(const QString& desktopId, const RunProgress& progress, QObject* parent);

private:
    void ProgressChanged();
    void Send();

    const QString appUri_;
    const RunProgress& progress_;
    bool shown_ = false;
    double sentProgress_ = -1;
    Coalescer send_;
};
