/*
 * Serves the view from the address store but holds back growth: rowCount reports shownRows_, which
 * moves only in FlushAppends and Clear, so the view is told of new rows before it asks for them.
 * Marks take another path: MarksChanged widens a range under dirtyLock_, a queued call starts a
 * timer on the GUI thread, and FlushMarks takes the range and emits one dataChanged. Captions live
 * here, keyed by row number, so Clear drops them together with the rows.
 */
#include "platform/AddressListModel.h"

#include <algorithm>

#include "platform/ImageList.h"

namespace {

QString MarkWords(Mark mark) {
    switch (mark) {
        case MarkNoReply:
            return QStringLiteral("No reply");
        case MarkReplied:
            return QStringLiteral("Replied");
        case MarkNotProbed:
            break;
    }
    return QStringLiteral("Not probed");
}

}  // namespace

AddressListModel::AddressListModel(std::shared_ptr<AddressStore> store, const TImageList& images,
                                   QObject* parent)
    : QAbstractTableModel(parent), store_(std::move(store)), images_(images) {
    markFlush_.setSingleShot(true);
    markFlush_.setInterval(16);
    connect(&markFlush_, &QTimer::timeout, this, &AddressListModel::FlushMarks);
    // The handler holds a bare pointer to this model, so the destructor has to remove it.
    store_->SetMarksChangedHandler(
        [this](std::int32_t first, std::int32_t last) { MarksChanged(first, last); });
}

AddressListModel::~AddressListModel() {
    // Workers may outlive the window; from here on their marks reach the store alone.
    store_->SetMarksChangedHandler(nullptr);
}

int AddressListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shownRows_;
}

int AddressListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant AddressListModel::data(const QModelIndex& index, int role) const {
    // Rows past shownRows_ fail this check even when the store already has them.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const int row = index.row();
    if (index.column() == 1) {
        if (role != Qt::DisplayRole) {
            return {};
        }
        const std::string_view text = store_->RowText(row);
        return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
    }
    const Mark mark = store_->RowMark(row);
    switch (role) {
        case Qt::DecorationRole:
            return images_.Icon(mark);
        case Qt::UserRole:
            return static_cast<int>(mark);
        case Qt::AccessibleTextRole: {
            // A caption the user typed is heard after the mark: "Replied, gateway".
            const auto caption = captions_.find(row);
            return caption == captions_.end() || caption->second.isEmpty()
                       ? MarkWords(mark)
                       : MarkWords(mark) + QStringLiteral(", ") + caption->second;
        }
        case Qt::DisplayRole:
        case Qt::EditRole: {
            const auto caption = captions_.find(row);
            return caption == captions_.end() ? QString() : caption->second;
        }
        default:
            return {};
    }
}

bool AddressListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || index.column() != 0 ||
        !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return false;
    }
    // An emptied caption stays in the map as an empty string; data then speaks the mark alone,
    // without the comma.
    captions_[index.row()] = value.toString();
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

QVariant AddressListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 1) {
        return {};
    }
    return section == 0 ? QStringLiteral("Result") : QStringLiteral("IP Address");
}

Qt::ItemFlags AddressListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (!index.isValid()) {
        return flags;
    }
    // Rows never have children: the view then skips asking, row by row.
    flags |= Qt::ItemNeverHasChildren;
    if (index.column() == 0) {
        flags |= Qt::ItemIsEditable;
    }
    return flags;
}

void AddressListModel::RowsAppended() {
    if (!appendFlushPosted_) {
        appendFlushPosted_ = true;
        QMetaObject::invokeMethod(this, &AddressListModel::FlushAppends, Qt::QueuedConnection);
    }
}

// With 40 rows shown and 100 stored, rows 40 to 99 are inserted. If a direct call came first, the
// queued one finds nothing new and emits nothing.
void AddressListModel::FlushAppends() {
    appendFlushPosted_ = false;
    const int rows = store_->RowCount();
    if (rows > shownRows_) {
        beginInsertRows({}, shownRows_, rows - 1);
        shownRows_ = rows;
        endInsertRows();
    }
}

void AddressListModel::Clear() {
    beginResetModel();
    // The store is emptied inside the reset, so the view drops its old rows along with it.
    store_->Clear();
    captions_.clear();
    shownRows_ = 0;
    endResetModel();
}

void AddressListModel::MarksChanged(std::int32_t first, std::int32_t last) {
    std::lock_guard guard(dirtyLock_);
    // First above last means an empty range. Otherwise the range grows to cover both: 5 to 5 and
    // then 9 to 12 gives 5 to 12, so the rows between are redrawn too.
    if (dirtyFirst_ > dirtyLast_) {
        dirtyFirst_ = first;
        dirtyLast_ = last;
    } else {
        dirtyFirst_ = std::min(dirtyFirst_, first);
        dirtyLast_ = std::max(dirtyLast_, last);
    }
    if (!markFlushPosted_) {
        markFlushPosted_ = true;
        // Invoked by name: the call then carries no data of ours from this thread to the GUI
        // thread, whose hand-over goes through Qt's locks, which the thread sanitizer cannot
        // see. What the flush needs travels under dirtyLock_.
        [[maybe_unused]] const bool posted =
            QMetaObject::invokeMethod(this, "StartMarkFlush", Qt::QueuedConnection);
        Q_ASSERT(posted);
    }
}

// A QTimer can be started only from its own thread, so a mark set by a worker needs this hop.
void AddressListModel::StartMarkFlush() {
    markFlush_.start();
}

void AddressListModel::FlushMarks() {
    std::int32_t first = 0;
    std::int32_t last = -1;
    {
        // The swap leaves the empty range, 0 and -1, behind, and clearing the flag under the same
        // lock lets the next mark post a new flush. The signal waits until the lock is released: a
        // slot that marked a row would otherwise lock the mutex twice.
        std::lock_guard guard(dirtyLock_);
        std::swap(first, dirtyFirst_);
        std::swap(last, dirtyLast_);
        markFlushPosted_ = false;
    }
    // Marked rows that are not shown yet are cut off; the view reads their marks once they are
    // inserted.
    last = std::min(last, shownRows_ - 1);
    if (first <= last) {
        emit dataChanged(index(first, 0), index(last, 0),
                         {Qt::DecorationRole, Qt::UserRole, Qt::AccessibleTextRole});
    }
}
