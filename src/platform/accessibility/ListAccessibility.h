#pragma once

#include <QAccessible>
#include <QObject>

#include "platform/Coalescer.h"
#include "platform/accessibility/AccessibilityStatus.h"
#include "platform/accessibility/Announcer.h"
#include "platform/accessibility/MarkTally.h"
#include "platform/accessibility/RunAnnouncements.h"

class AccessibleGauge;
class QAccessibleInterface;
class QModelIndex;
class QStatusBar;
class QTableView;
class RunProgress;

// What a screen reader learns of the address list without moving through it.
//
// A mark that changes on a Result cell on screen, or on the focused cell, is told as a name
// change of that cell, coalesced as the redraw is: a lone change at once, a stream of them once
// a frame. Rows off screen are not told one by one, so a run costs events in proportion to the
// rows shown, not to the list. Screen readers such as Orca drop the name changes of table
// cells, so the runs' progress is also a progress bar over the list that only assistive
// technology sees, told at each new percent of rows done, and each run's start and end, with its
// outcome, are told as sentences (RunAnnouncements), as is a new mark of the focused row. The
// list's description holds its state ("Row 12 of 254: 9 replied, 3 no reply" during a run,
// "254 rows: 200 replied, 54 no reply" after it), rewritten at most once a second. Orca does not
// speak a list's description while one of its cells has the focus, so the same text is also the
// name of a status bar of no size, which Orca reads on its own command (Orca+Keypad Enter twice, or
// Orca+/ twice on a laptop). Nothing is gathered or counted while no assistive technology
// listens: while the desktop's accessibility switches are off, even with Qt's bridge on the
// bus.
//
// Threading contract: lives on the GUI thread, with the view and its model.
class ListAccessibility : public QObject, private QAccessible::ActivationObserver {
    Q_OBJECT
public:
    ListAccessibility(QTableView& view, const RunProgress& progress);
    ~ListAccessibility() override;

private:
    void accessibilityActiveChanged(bool active) override;
    bool Listening() const;
    void ListeningChanged();
    void RowsChanged();
    void MarksChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                      const QList<int>& roles);
    void TellNames();
    void TellFocusedMark(QAccessibleInterface& cell, int row);
    void DescriptionDue();
    void TellGauge();
    void RunEnded();
    void WriteDescription();

    QTableView& view_;
    const RunProgress& progress_;
    AccessibilityStatus status_;
    // The Result rows changed since they were last told; empty when first > last.
    int changedFirst_ = 0;
    int changedLast_ = -1;
    Coalescer names_;
    MarkTally tally_;
    RunAnnouncements announcements_;
    Announcer announcer_;
    // The focused row and the mark it had when it was last looked at, told or not.
    int focusedRow_ = -1;
    int focusedMark_ = 0;
    Coalescer description_;
    // Owned, with the widgets they are the faces of, by the window.
    AccessibleGauge* const gauge_;
    QStatusBar* const stateLine_;
};
