#pragma once

#include <QAccessible>
#include <QObject>

#include "platform/Coalescer.h"
#include "platform/accessibility/AccessibilityStatus.h"
#include "platform/accessibility/MarkTally.h"

class AccessibleGauge;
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
// technology sees, told at each new percent and reaching 100 when the last run ends. The list's
// description holds its state ("Row 12 of 254: 9 replied, 3 no reply" during a run, "254 rows:
// 200 replied, 54 no reply" after it), rewritten at most once a second. Orca does not speak a
// list's description while one of its cells has the focus, so the same text is also the name
// of a status bar of no size, which Orca reads on its own command (Orca+Keypad Enter twice, or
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
    void MarksChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);
    void TellNames();
    void DescriptionDue();
    void WriteDescription();

    QTableView& view_;
    const RunProgress& progress_;
    AccessibilityStatus status_;
    // The Result rows changed since they were last told; empty when first > last.
    int changedFirst_ = 0;
    int changedLast_ = -1;
    Coalescer names_;
    MarkTally tally_;
    Coalescer description_;
    // Owned by Qt's accessibility records until this goes.
    AccessibleGauge* const gauge_;
    QStatusBar* const stateLine_;
};
