#pragma once

#include <QMainWindow>
#include <memory>
#include <string_view>

#include "Unit2.h"
#include "core/echo/EchoService.h"
#include "core/list/AddressStore.h"
#include "platform/list/AddressListModel.h"
#include "platform/vcl/ActionList.h"
#include "platform/vcl/ImageList.h"
#include "platform/vcl/OpenDialog.h"
#include "ui_Unit1.h"

// The main window: the address list with its marks and every command of the program.
//
// Threading contract: lives on the GUI thread; every handler runs there. Ping workers reach
// the rows only through the store, never through a widget.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    Ui::TForm1 ui;
    TImageList* const ImageList1;
    TActionList* const ActionList1;
    TOpenDialog* const OpenDialog1;

    // Handlers; each takes the sender of its command and ignores it.
    void OpenFileButtonClick(QObject* Sender);
    void Exit1Click(QObject* Sender);
    void CloseAppExecute(QObject* Sender);
    void PingExecute(QObject* Sender);
    void StopExecute(QObject* Sender);
    void Reset1Click(QObject* Sender);
    void ClearIPList1Click(QObject* Sender);

    // The rows, as the commands and the ping runs share them. Every change goes through the
    // list model.
    const AddressStore& AddressList() const { return *list_; }
    void AppendRow(std::string_view text, Mark mark) { model_->AppendRow(text, mark); }
    void SetRowMark(std::int32_t index, Mark mark) { model_->SetRowMark(index, mark); }
    AddressListModel& ListModel() { return *model_; }

    // The echo service the next runs use.
    void SetEchoService(std::shared_ptr<const EchoService> echo) { echo_ = std::move(echo); }

private:
    // The steps of the construction that the form cannot hold, in their order.
    void AdoptComponents();
    void ApplyFonts();
    void ShowImages();
    void ApplyColours();
    void ShowList();
    void SetUpAccessibility();
    void AnchorControls();
    void BindActions();
    void BindHandlers();
    void FitToScreen();

    // Runs handler for the signal, with the sender, inside the failure display.
    template <class Sender, class Signal>
    void Connect(Sender* sender, Signal signal, void (TForm1::*handler)(QObject*));

    std::shared_ptr<AddressStore> list_;
    std::unique_ptr<AddressListModel> model_;
    std::shared_ptr<const EchoService> echo_;
};

extern TForm1* Form1;
// The newest ping worker. Never destroyed: a run still going at the end of the program reads
// it until the process ends.
extern WorkerSlot& PingThread;

// One ping run over the rows, on the worker's thread; the stop test reads the newest worker's
// flag.
void PingList(AddressStore::WorkerView rows, const EchoService& echo);
