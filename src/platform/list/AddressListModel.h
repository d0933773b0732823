#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "core/list/AddressStore.h"
#include "platform/Coalescer.h"

class TImageList;

// The address list as the list view shows it: column 0 "Result" (the mark's image, an
// editable caption), column 1 "IP Address" (the row's bytes decoded in the locale's charset).
//
// The one owner of the list on the GUI thread: every change to the rows goes through it, and
// it alone tells the view, with the model's own signals, each change once: rowsInserted for
// rows appended, dataChanged for marks (Reset included: every row), a model reset for Clear.
// Marks that workers set reach it through the store's wake-up as one queued signal, and are
// collected by a Coalescer of a frame: at once when nothing was collected within the last
// frame, else at that frame's end. While nothing changes, no timer runs.
//
// Threading contract: lives on the GUI thread, and every operation runs there (the store
// asserts so in debug builds); only ChangesWaiting is emitted by workers.
class AddressListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // clock: what the frame between collections is measured on.
    AddressListModel(std::shared_ptr<AddressStore> store, const TImageList& images,
                     QObject* parent = nullptr, Coalescer::Clock clock = Coalescer::SteadyNow);
    ~AddressListModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // One row; the view learns of it with the next collection.
    void AppendRow(std::string_view text, Mark mark);
    // A batch: fill(append) calls append(text) once per row; the view learns of the rows at
    // once, as one insertion, those appended before a failure of fill included.
    template <class Fill>
    void AppendRows(Fill fill);
    void SetRowMark(std::int32_t index, Mark mark);
    void Reset();
    void Clear();
    // Tells the view now what the store recorded since the last look.
    void Drain();

signals:
    // The store recorded changes the view has not been told of. Emitted by the worker that
    // made them, on its thread; the model collects them on its own.
    void ChangesWaiting();

private:
    struct WakeRelay;

    void DrainSoon();

    void TellChanges();

    std::shared_ptr<AddressStore> store_;
    const TImageList& images_;
    std::shared_ptr<WakeRelay> relay_;
    int shownRows_ = 0;
    std::unordered_map<int, QString> captions_;  // only rows whose caption the user edited
    Coalescer collections_;
};

template <class Fill>
void AddressListModel::AppendRows(Fill fill) {
    try {
        fill([this](std::string_view text) { store_->AppendRow(text, MarkNotProbed); });
    } catch (...) {
        Drain();
        throw;
    }
    Drain();
}
