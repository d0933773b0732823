#include "platform/list/AddressListModel.h"

#include <algorithm>
#include <functional>
#include <mutex>

#include "platform/list/MarkRole.h"
#include "platform/vcl/ImageList.h"

namespace {

QString MarkWords(Mark mark) {
    const std::string_view words = KindOf(mark).words;
    return QString::fromUtf8(words.data(), static_cast<qsizetype>(words.size()));
}

}  // namespace

// Lets workers post a collection to the model while it lives. Its lock is held only to post
// one queued call, by a worker, or to disarm, by the model's destructor: a short section that
// no worker can prolong.
struct AddressListModel::WakeRelay {
    std::mutex lock;
    AddressListModel* model = nullptr;

    void Post() {
        std::lock_guard guard(lock);
        if (model != nullptr) {
            emit model->ChangesWaiting();
        }
    }
};

AddressListModel::AddressListModel(std::shared_ptr<AddressStore> store, const TImageList& images,
                                   QObject* parent, Coalescer::Clock clock)
    : QAbstractTableModel(parent),
      store_(std::move(store)),
      images_(images),
      relay_(std::make_shared<WakeRelay>()),
      collections_(Coalescer::Frame, std::bind_front(&AddressListModel::TellChanges, this), this,
                   std::move(clock)) {
    // Queued, and made here: only the signal crosses from the worker's thread, while the
    // connection's slot object is made and called on the GUI thread. So no data of ours goes
    // from thread to thread through Qt's locks, which the thread sanitizer cannot see.
    connect(this, &AddressListModel::ChangesWaiting, this, &AddressListModel::DrainSoon,
            Qt::QueuedConnection);
    relay_->model = this;
    store_->SetWake([relay = relay_] { relay->Post(); });
}

AddressListModel::~AddressListModel() {
    // Workers may outlive the window; from here on their marks reach the store alone.
    std::lock_guard guard(relay_->lock);
    relay_->model = nullptr;
}

int AddressListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shownRows_;
}

int AddressListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant AddressListModel::data(const QModelIndex& index, int role) const {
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
        case MarkRole:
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

// The view asks for indexes and flags row by row over every range it is told of, a million
// times for a Reset of a million rows: both are answered without the base class's virtual
// checks.
QModelIndex AddressListModel::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || row >= shownRows_ || column < 0 || column > 1) {
        return {};
    }
    return createIndex(row, column);
}

Qt::ItemFlags AddressListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    // Rows never have children: the view then skips asking, row by row.
    const Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    return index.column() == 0 ? flags | Qt::ItemIsEditable : flags;
}

void AddressListModel::AppendRow(std::string_view text, Mark mark) {
    store_->AppendRow(text, mark);
}

void AddressListModel::SetRowMark(std::int32_t index, Mark mark) {
    store_->SetRowMark(index, mark);
}

void AddressListModel::Reset() {
    store_->ResetMarks();
    Drain();
}

void AddressListModel::Clear() {
    beginResetModel();
    store_->Clear();
    captions_.clear();
    shownRows_ = 0;
    endResetModel();
}

void AddressListModel::DrainSoon() {
    collections_.Request();
}

void AddressListModel::Drain() {
    collections_.RunNow();
}

void AddressListModel::TellChanges() {
    const AddressStore::Changes changes = store_->TakeChanges();
    if (changes.rowCount > shownRows_) {
        beginInsertRows({}, shownRows_, changes.rowCount - 1);
        shownRows_ = changes.rowCount;
        endInsertRows();
    }
    const int last = std::min(changes.lastMark, shownRows_ - 1);
    if (changes.firstMark <= last) {
        emit dataChanged(index(changes.firstMark, 0), index(last, 0),
                         {Qt::DecorationRole, MarkRole, Qt::AccessibleTextRole});
    }
}
