#pragma once

#include <QObject>
#include <QString>

class MarkTally;
class RunProgress;
struct MarkCounts;

// The list's size and its marks in words, as the runs' sentences and the list's description say
// them: "1 row", "20 rows"; "16 replied, 4 no reply".
QString RowsInWords(int rows);
QString MarksInWords(MarkCounts counts);

// The runs in words, as a screen reader is told them: each run's start with the rows it goes
// over and the name of the progress bar that tells how far it has come, "Ping started: 20 rows,
// Ping progress in percent", and its end with its outcome, "Ping finished: 16 replied, 4 no
// reply", or, stopped before its last row, "Ping halted: 5 of 20 rows, 4 replied, 1 no reply".
// Counted from the tally, so only marks count.
//
// Threading contract: GUI thread, with the progress and the tally it reads.
class RunAnnouncements : public QObject {
    Q_OBJECT
public:
    RunAnnouncements(const RunProgress& progress, const MarkTally& tally, QObject* parent);

    // The name of the progress bar of the runs.
    static QString GaugeName();

signals:
    void Said(const QString& sentence);

private:
    void Began();
    void Ended();

    const RunProgress& progress_;
    const MarkTally& tally_;
};
