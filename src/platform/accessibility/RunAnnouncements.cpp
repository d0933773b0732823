/*
 * Turns the start and end of a run into sentences, sent out through Said. The numbers are read
 * from the progress and the tally at the moment of each signal, so both must be up to date by
 * then. Said goes out whether or not anyone listens; ListAccessibility does that filtering.
 */
#include "platform/accessibility/RunAnnouncements.h"

#include "platform/accessibility/MarkTally.h"
#include "platform/list/RunProgress.h"

QString RowsInWords(int rows) {
    return rows == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(rows);
}

QString MarksInWords(MarkCounts counts) {
    return QStringLiteral("%1 replied, %2 no reply").arg(counts.replied).arg(counts.noReply);
}

RunAnnouncements::RunAnnouncements(const RunProgress& progress, const MarkTally& tally,
                                   QObject* parent)
    : QObject(parent), progress_(progress), tally_(tally) {
    connect(&progress_, &RunProgress::Began, this, &RunAnnouncements::Began);
    connect(&progress_, &RunProgress::Ended, this, &RunAnnouncements::Ended);
}

QString RunAnnouncements::GaugeName() {
    // Also the accessible name ListAccessibility gives the progress bar, so the start sentence and
    // the bar agree.
    return QStringLiteral("Ping progress");
}

void RunAnnouncements::Began() {
    // An empty list's run is told once, as it ends.
    if (progress_.Rows() > 0) {
        // Orca 43 speaks the gauge's updates by their value alone, so its name comes here.
        emit Said(QStringLiteral("Ping started: %1, %2 in percent")
                      .arg(RowsInWords(progress_.Rows()), GaugeName()));
    }
}

void RunAnnouncements::Ended() {
    const int rows = progress_.Rows();
    const int done = progress_.RowsDone();
    if (rows == 0) {
        emit Said(QStringLiteral("Ping ended: the list is empty"));
    } else if (done >= rows) {
        emit Said(QStringLiteral("Ping finished: ") + MarksInWords(tally_.Within(rows)));
    } else {
        // Only the first done rows are counted: halted at 5 of 20, marks still standing in rows 6
        // to 20 stay out of the outcome.
        emit Said(QStringLiteral("Ping halted: %1 of %2, ").arg(done).arg(RowsInWords(rows)) +
                  MarksInWords(tally_.Within(done)));
    }
}
