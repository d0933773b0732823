#include "platform/accessibility/ListAccessibility.h"

#include <QAccessibleTableInterface>
#include <QApplication>
#include <QItemSelectionModel>
#include <QStatusBar>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/accessibility/ItemViewFocus.h"
#include "platform/accessibility/UnseenAccessible.h"
#include "platform/list/MarkRole.h"
#include "platform/list/RunProgress.h"

namespace {

constexpr std::chrono::milliseconds DescriptionInterval{1000};

void TellNameChanged(QAccessibleTableInterface& table, int row) {
    if (QAccessibleInterface* cell = table.cellAt(row, 0)) {
        QAccessibleEvent event(cell, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

// Qt's bridge tells nothing when rows come or go, and a screen reader such as Orca 48 keeps a
// table's size and cells until it hears that the table's children changed. The bridge tells
// that for a child told created, so the table's first child, which its header keeps there even
// in a list without rows, is told so.
void TellChildrenChanged(QAbstractItemView& view) {
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view);
    if (QAccessibleInterface* child = list != nullptr ? list->child(0) : nullptr) {
        QAccessibleEvent event(child, QAccessible::ObjectCreated);
        QAccessible::updateAccessibility(&event);
    }
}

// The list's state: its size and marks, and how far a run going on has come.
QString Description(int rows, MarkCounts marks, std::optional<int> rowsDone) {
    if (rowsDone) {
        return QStringLiteral("Row %1 of %2: %3").arg(*rowsDone).arg(rows).arg(MarksInWords(marks));
    }
    return marks.replied + marks.noReply == 0
               ? RowsInWords(rows)
               : RowsInWords(rows) + QStringLiteral(": ") + MarksInWords(marks);
}

}  // namespace

ListAccessibility::ListAccessibility(QTableView& view, const RunProgress& progress)
    : QObject(&view),
      view_(view),
      progress_(progress),
      status_(this),
      names_(
          Coalescer::Frame, [this] { TellNames(); }, this),
      tally_(*view.model(), this),
      announcements_(progress, tally_, this),
      announcer_(view),
      description_(
          DescriptionInterval, [this] { WriteDescription(); }, this),
      gauge_(new AccessibleGauge(view, RunAnnouncements::GaugeName())),
      stateLine_(new QStatusBar(view.window())) {
    // Found by a screen reader among the window's children; it takes no pixel of the window.
    stateLine_->setObjectName(QStringLiteral("ListState"));
    stateLine_->setSizeGripEnabled(false);
    stateLine_->setGeometry(0, 0, 0, 0);
    connect(view_.model(), &QAbstractItemModel::dataChanged, this,
            &ListAccessibility::MarksChanged);
    connect(&progress_, &RunProgress::Changed, this, &ListAccessibility::DescriptionDue);
    connect(&progress_, &RunProgress::Ended, this, &ListAccessibility::RunEnded);
    connect(&announcements_, &RunAnnouncements::Said, this, [this](const QString& sentence) {
        if (Listening()) {
            announcer_.Tell(sentence);
        }
    });
    // A list cleared or cut is told at once, not at the end of the description's interval:
    // the focus told after Clear has a screen reader read the list's description.
    const auto cut = [this] {
        description_.RunNow();
        RowsChanged();
    };
    connect(view_.model(), &QAbstractItemModel::modelReset, this, cut);
    connect(view_.model(), &QAbstractItemModel::rowsRemoved, this, cut);
    connect(view_.model(), &QAbstractItemModel::rowsInserted, this,
            &ListAccessibility::RowsChanged);
    // Orca 48 tells the size it knows as the focus comes back to the list, before it takes the
    // news of rows that came or went meanwhile, as a file opened or Clear chosen in the menu:
    // what it knows is dropped as the focus leaves, so that it asks again on coming back.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old) {
        if (old == &view_) {
            RowsChanged();
        }
    });
    connect(view_.selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                focusedRow_ = current.row();
                focusedMark_ = current.siblingAtColumn(0).data(MarkRole).toInt();
            });
    connect(&status_, &AccessibilityStatus::Changed, this, &ListAccessibility::ListeningChanged);
    QAccessible::installActivationObserver(this);
    KeepItemViewFocusOnTheCell();
    ListeningChanged();
}

ListAccessibility::~ListAccessibility() {
    QAccessible::removeActivationObserver(this);
}

void ListAccessibility::accessibilityActiveChanged(bool) {
    ListeningChanged();
}

bool ListAccessibility::Listening() const {
    return QAccessible::isActive() && status_.Listening();
}

void ListAccessibility::ListeningChanged() {
    tally_.SetCounting(Listening());
    DescriptionDue();
}

void ListAccessibility::RowsChanged() {
    if (Listening()) {
        TellChildrenChanged(view_);
    }
}

void ListAccessibility::MarksChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                     const QList<int>& roles) {
    if (!Listening() || topLeft.column() != 0) {
        return;
    }
    if (IsMarkChange(topLeft, roles) && topLeft.row() == 0 &&
        bottomRight.row() == view_.model()->rowCount() - 1) {
        description_.RunNow();  // the whole list's marks at once, as Reset changes them
    }
    if (changedFirst_ > changedLast_) {
        changedFirst_ = topLeft.row();
        changedLast_ = bottomRight.row();
    } else {
        changedFirst_ = std::min(changedFirst_, topLeft.row());
        changedLast_ = std::max(changedLast_, bottomRight.row());
    }
    names_.Request();
}

void ListAccessibility::TellNames() {
    const int first = std::exchange(changedFirst_, 0);
    const int last = std::min(std::exchange(changedLast_, -1), view_.model()->rowCount() - 1);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view_);
    QAccessibleTableInterface* table = list != nullptr ? list->tableInterface() : nullptr;
    if (!Listening() || table == nullptr || first > last) {
        return;
    }
    // The rows on screen, from the top one to the one at the bottom edge or the last.
    int topShown = view_.rowAt(0);
    int bottomShown = view_.rowAt(view_.viewport()->height() - 1);
    if (topShown < 0) {
        bottomShown = -1;
    } else if (bottomShown < 0) {
        bottomShown = view_.model()->rowCount() - 1;
    }
    for (int row = std::max(first, topShown); row <= std::min(last, bottomShown); ++row) {
        TellNameChanged(*table, row);
    }
    const QModelIndex focused = view_.currentIndex();
    const int row = focused.row();
    if (!view_.hasFocus() || row < first || row > last) {
        return;
    }
    if (focused.column() == 0 && (row < topShown || row > bottomShown)) {
        TellNameChanged(*table, row);
    }
    if (QAccessibleInterface* cell = table->cellAt(row, 0)) {
        TellFocusedMark(*cell, row);
    }
}

// Orca drops the name changes of table cells, so the focused row's new mark is told as a
// sentence; only a new mark, only of that row.
void ListAccessibility::TellFocusedMark(QAccessibleInterface& cell, int row) {
    const int mark = view_.model()->index(row, 0).data(MarkRole).toInt();
    if (row == focusedRow_ && mark == focusedMark_) {
        return;
    }
    focusedRow_ = row;
    focusedMark_ = mark;
    announcer_.Tell(QStringLiteral("Row %1: %2").arg(row + 1).arg(cell.text(QAccessible::Name)));
}

void ListAccessibility::DescriptionDue() {
    if (!Listening()) {
        return;
    }
    description_.Request();
    if (progress_.Running()) {
        TellGauge();
    }
}

// The percent of rows done, and no more: a run stopped early stays where it stopped. A list
// without rows leaves it where it was, as no percent of nothing is true.
void ListAccessibility::TellGauge() {
    const int rows = progress_.Rows();
    if (rows > 0) {
        gauge_->SetPercent(static_cast<int>(qint64{progress_.RowsDone()} * 100 / rows));
    }
}

void ListAccessibility::RunEnded() {
    if (Listening()) {
        TellGauge();
    }
}

void ListAccessibility::WriteDescription() {
    if (!Listening()) {
        return;  // a write due from before the switches went off
    }
    // A run with no row done yet has the list's state stand until its first one.
    const bool running = progress_.Running() && progress_.RowsDone() > 0;
    const QString text =
        Description(view_.model()->rowCount(), {tally_.Replied(), tally_.NoReply()},
                    running ? std::optional<int>(progress_.RowsDone()) : std::nullopt);
    if (text != view_.accessibleDescription()) {
        view_.setAccessibleDescription(text);
        stateLine_->setAccessibleName(text);
    }
}
