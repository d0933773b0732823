#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/AddressStore.h"

class TImageList;

// The address list as the list view shows it: column 0 "Result" (the mark's image, an
// editable caption), column 1 "IP Address" (the row's bytes decoded in the locale's charset).
//
// Threading contract: lives on the GUI thread. Rows appended to the store are announced in
// one batch from the event loop; marks changed on any thread are gathered into one dirty range
// and redrawn at most once a frame, so a fast run neither floods the GUI thread nor pays for
// waking it on every row.
class AddressListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    AddressListModel(std::shared_ptr<AddressStore> store, const TImageList& images,
                     QObject* parent = nullptr);
    ~AddressListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // GUI thread: the store has grown; the view learns of it from the event loop.
    void RowsAppended();
    // GUI thread: announces at once what RowsAppended has not announced yet.
    void FlushAppends();
    // GUI thread: empties the store and the view.
    void Clear();

private slots:
    void StartMarkFlush();

private:
    void MarksChanged(std::int32_t first, std::int32_t last);
    void FlushMarks();

    std::shared_ptr<AddressStore> store_;
    const TImageList& images_;
    int shownRows_ = 0;
    bool appendFlushPosted_ = false;
    std::unordered_map<int, QString> captions_;  // only rows whose caption the user edited

    QTimer markFlush_;
    // Owned by whichever thread holds dirtyLock_: the rows marked since the last flush.
    std::mutex dirtyLock_;
    std::int32_t dirtyFirst_ = 0;
    std::int32_t dirtyLast_ = -1;
    bool markFlushPosted_ = false;
};
