#include "Unit1.h"

#include <QFile>

#include "core/ListFile.h"
#include "core/PingRun.h"
#include "platform/Application.h"
#include "platform/MessageBox.h"

TForm1* Form1 = nullptr;
WorkerSlot& PingThread = *new WorkerSlot;

void PingList(AddressStore& list, const EchoService& echo) {
    RunPings(list, echo, [] { return PingThread.StopRequested(); });
}

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent),
      ImageList1(new TImageList(this)),
      OpenFileButton(new QToolButton),
      OpenDialog1(new TOpenDialog(this)),
      list_(std::make_shared<AddressStore>()),
      echo_(std::make_shared<IcmpEchoService>()) {
    ui.setupUi(this);
    ImageList1->setObjectName(QStringLiteral("ImageList1"));
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenFileButton->setObjectName(QStringLiteral("OpenFileButton"));
    OpenFileButton->setText(QStringLiteral("Open"));
    OpenFileButton->setIcon(ImageList1->Icon(7));
    OpenFileButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ui.ToolBar1->addWidget(OpenFileButton);
    connect(OpenFileButton, &QToolButton::clicked, this, [this] {
        Application->Guard([this] { OpenFileButtonClick(OpenFileButton); });
    });
    model_ = std::make_unique<AddressListModel>(list_, *ImageList1);
    ui.ListView1->setModel(model_.get());

    for (auto [button, action] : {std::pair{ui.BitBtn1, ui.Ping}, std::pair{ui.BitBtn2, ui.Stop},
                                  std::pair{ui.CloseButton, ui.CloseApp}}) {
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
    }
    Connect(ui.Ping, &TForm1::PingExecute);
    Connect(ui.Stop, &TForm1::StopExecute);
    Connect(ui.CloseApp, &TForm1::CloseAppExecute);
    Connect(ui.Reset1, &TForm1::Reset1Click);
    Connect(ui.ClearIPList1, &TForm1::ClearIPList1Click);
    Connect(ui.Exit1, &TForm1::Exit1Click);
    Connect(ui.OpenFile1, &TForm1::OpenFileButtonClick);
}

TForm1::~TForm1() {
    // The view goes before the model it shows.
    ui.ListView1->setModel(nullptr);
}

template <class Handler>
void TForm1::Connect(QAction* trigger, Handler handler) {
    connect(trigger, &QAction::triggered, this,
            [this, trigger, handler] { Application->Guard([&] { (this->*handler)(trigger); }); });
}

void TForm1::AppendRow(std::string_view text, Mark mark) {
    list_->AppendRow(text, mark);
    model_->RowsAppended();
}

void TForm1::OpenFileButtonClick(QObject*) {
    OpenDialog1->Title = QStringLiteral("Open hostname or IP list");
    OpenDialog1->Options.reset();
    for (const TOpenOption option : {ofHideReadOnly, ofPathMustExist, ofFileMustExist,
                                     ofEnableSizing}) {
        OpenDialog1->Options.set(option);
    }
    OpenDialog1->FileName = QStringLiteral("*.*");
    OpenDialog1->Filter = QStringLiteral("All files (*.*)|*.*");
    if (!OpenDialog1->Execute()) {
        return;
    }
    try {
        ListFileBuffer file = ReadListFile(QFile::encodeName(OpenDialog1->FileName).toStdString());
        WalkListLines(file.Bytes(), [this](std::string_view line) { AppendRow(line, MarkNotProbed); });
    } catch (const std::exception&) {
        // Every failure of the reading, running out of memory included, is told to the user in
        // these same words; the rows appended before it stay.
        ShowMessageBox(QStringLiteral("Unable to open file!"), QStringLiteral("File Error"),
                       MessageIcon::None);
    }
}

void TForm1::Exit1Click(QObject*) { close(); }

void TForm1::CloseAppExecute(QObject*) { close(); }

void TForm1::PingExecute(QObject*) {
    auto worker = TThread::Create<TMyThread>(list_, echo_);
    // The worker is in PingThread before its first stop test.
    PingThread.Replace(worker);
    worker->Resume();
}

void TForm1::StopExecute(QObject*) {
    PingThread.RequestStop();
    ShowMessageBox(QStringLiteral("Ping Process Halted."), QStringLiteral("Infomation"),
                   MessageIcon::None);
}

void TForm1::Reset1Click(QObject*) {
    for (std::int32_t i = 0; i < list_->RowCount(); ++i) {
        list_->SetRowMark(i, MarkNotProbed);
    }
}

void TForm1::ClearIPList1Click(QObject*) { model_->Clear(); }
