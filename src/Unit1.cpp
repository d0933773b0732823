#include "Unit1.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>

#include "core/list/ListFile.h"
#include "core/probe/PingRun.h"
#include "platform/accessibility/ItemViewFocus.h"
#include "platform/accessibility/ListAccessibility.h"
#include "platform/accessibility/MenuItemKeys.h"
#include "platform/accessibility/WindowButtonAccessible.h"
#include "platform/desktop/LauncherEntry.h"
#include "platform/desktop/ScreenFit.h"
#include "platform/list/CaptionEditors.h"
#include "platform/list/ReportListKeys.h"
#include "platform/list/RunProgress.h"
#include "platform/vcl/ActionList.h"
#include "platform/vcl/AnchorLayout.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/MenuKeys.h"
#include "platform/vcl/MessageBox.h"
#include "platform/vcl/Resources.h"

TForm1* Form1 = nullptr;
WorkerSlot& PingThread = *new WorkerSlot;

void PingList(AddressStore::WorkerView rows, const EchoService& echo) {
    RunPings(std::move(rows), echo, [] { return PingThread.StopRequested(); });
}

namespace {

// The client area as designed, below the menu bar.
constexpr QSize DesignedClient(593, 472);

QFont WindowFont() {
    QFont font;
    // 8 points at 96 dpi: 11 pixels. Where MS Sans Serif is missing, a sans font of the same
    // pixel height.
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

// The selected row is highlighted only while the list has the focus. The system's colours,
// not the client area's navy, which the header's spare area and its bottom line would show:
// every role is set, so none is taken from the client area.
QPalette ListColours() {
    QPalette colours = QApplication::palette();
    colours.setResolveMask(~QPalette::ResolveMask(0));
    colours.setColor(QPalette::Inactive, QPalette::Highlight,
                     colours.color(QPalette::Active, QPalette::Base));
    colours.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     colours.color(QPalette::Active, QPalette::Text));
    return colours;
}

// Every row as high as one with a mark and a line of text, as a report list draws them;
// a fixed height also spares the view from measuring rows. The form lets a row be lower
// than the style's least section size.
void SetUniformRowHeight(QTableView& view) {
    QStyleOptionViewItem row;
    row.initFrom(&view);
    row.font = view.font();
    row.features = QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasDisplay;
    row.decorationSize = QSize(16, 16);
    row.text = QStringLiteral("0");
    const int height =
        view.style()->sizeFromContents(QStyle::CT_ItemViewItem, &row, {}, &view).height();
    QHeaderView& rows = *view.verticalHeader();
    rows.setDefaultSectionSize(height);
    rows.setSectionResizeMode(QHeaderView::Fixed);
}

}  // namespace

// The form builds the controls with their settings; what it cannot hold follows in steps.
TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent),
      ImageList1(new TImageList(this)),
      ActionList1(new TActionList(this)),
      OpenDialog1(new TOpenDialog(this)),
      list_(std::make_shared<AddressStore>()),
      echo_(std::make_shared<IcmpEchoService>()) {
    // Before the form makes the buttons, which assistive technology may ask about at once.
    WindowButtonAccessible::Install();
    ui.setupUi(this);
    AdoptComponents();
    ApplyFonts();
    ShowImages();
    ApplyColours();
    ShowList();
    SetUpAccessibility();
    AnchorControls();
    BindActions();
    BindHandlers();
    FitToScreen();
    ui.BitBtn1->setFocus();
}

// What the form cannot place: the components that are no widgets, named as the form names
// its controls; the actions in the action list; the Open button in the toolbar.
void TForm1::AdoptComponents() {
    ImageList1->setObjectName(QStringLiteral("ImageList1"));
    ActionList1->setObjectName(QStringLiteral("ActionList1"));
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    for (QAction* action : {ui.Ping, ui.Stop, ui.CloseApp}) {
        action->setParent(ActionList1);
    }
    // By hand: a toolbar lays out a widget added to it, which would resize the button. Raised,
    // although a toolbar makes its buttons flat.
    ui.OpenFileButton->setParent(ui.ToolBar1);
    ui.OpenFileButton->setAutoRaise(false);
}

void TForm1::ApplyFonts() {
    setFont(WindowFont());
    // A drop-down list is a window of its own, which Qt gives the platform's font instead.
    for (QMenu* menu : findChildren<QMenu*>()) {
        menu->setFont(font());
    }
}

void TForm1::ShowImages() {
    setWindowIcon(WindowIcon());
    ui.OpenFileButton->setIcon(ImageList1->Icon(OpenFolderImage));
    // Drawn for the screen's density, so a scaled window shows it sharp.
    ui.PictureImage->setPixmap(QPixmap::fromImage(PictureFor(devicePixelRatioF())));
    ui.PictureImage->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// After the fonts: a widget with a style sheet keeps the font it had when the sheet was set.
void TForm1::ApplyColours() {
    // The client area's navy also where the window is larger than the client area.
    ui.ClientScroll->viewport()->setPalette(ui.ClientArea->palette());
    // The toolbar in the menu colour, not the window's navy, with a line along its top.
    ui.ToolBar1->setStyleSheet(QStringLiteral(
        "QToolBar { background: palette(button); border-top: 1px solid palette(dark); }"));
    ui.ListView1->setPalette(ListColours());
}

void TForm1::ShowList() {
    model_ = std::make_unique<AddressListModel>(list_, *ImageList1);
    ui.ListView1->setModel(model_.get());
    QHeaderView& columns = *ui.ListView1->horizontalHeader();
    columns.resizeSection(1, 200);
    columns.setSectionsClickable(true);
    columns.setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    SetUniformRowHeight(*ui.ListView1);
    new ReportListKeys(*ui.ListView1);
    ui.ListView1->setItemDelegate(new NamedCaptionEditors(*ui.ListView1));
    ui.ListView1->setContentsMargins(2, 2, 2, 2);
}

// For assistive technology the list's state as its description; the run's progress also on
// the task bar entry.
void TForm1::SetUpAccessibility() {
    auto* progress = new RunProgress(*model_, this);
    connect(ui.Ping, &QAction::triggered, progress, &RunProgress::RunStarted);
    new ListAccessibility(*ui.ListView1, *progress);
    new LauncherEntry(QStringLiteral(ZENTREL_APP_ID), *progress, this);
}

void TForm1::AnchorControls() {
    auto* layout = new AnchorLayout(*ui.ClientScroll, DesignedClient);
    layout->DockTop(*ui.ToolBar1);
    layout->Anchor(*ui.ListView1, akLeft | akTop | akBottom);
    // The picture takes its own size, so the bottom anchor does not stretch it.
    layout->Anchor(*ui.PictureImage, akTop | akRight | akBottom, true);
    for (QPushButton* button : {ui.BitBtn1, ui.BitBtn2, ui.CloseButton}) {
        layout->Anchor(*button, akLeft | akBottom);
    }
}

// The buttons run their actions; a letter typed in the open menu chooses the item it begins,
// and is told as its key. F10 opens the menu, as on the desktops the program runs on.
void TForm1::BindActions() {
    TActionList::Bind(*ui.BitBtn1, *ui.Ping);
    TActionList::Bind(*ui.BitBtn2, *ui.Stop);
    TActionList::Bind(*ui.CloseButton, *ui.CloseApp);
    new FirstLetterChoice(*ui.File1);
    TellFirstLetterKeys(*ui.File1);
    connect(new QShortcut(QKeySequence(Qt::Key_F10), this), &QShortcut::activated, this,
            [this] { menuBar()->setActiveAction(ui.File1->menuAction()); });
}

void TForm1::BindHandlers() {
    Connect(ui.Ping, &QAction::triggered, &TForm1::PingExecute);
    Connect(ui.Stop, &QAction::triggered, &TForm1::StopExecute);
    Connect(ui.CloseApp, &QAction::triggered, &TForm1::CloseAppExecute);
    Connect(ui.Reset1, &QAction::triggered, &TForm1::Reset1Click);
    Connect(ui.ClearIPList1, &QAction::triggered, &TForm1::ClearIPList1Click);
    Connect(ui.Exit1, &QAction::triggered, &TForm1::Exit1Click);
    Connect(ui.OpenFile1, &QAction::triggered, &TForm1::OpenFileButtonClick);
    Connect(ui.OpenFileButton, &QToolButton::clicked, &TForm1::OpenFileButtonClick);
}

void TForm1::FitToScreen() {
    // No lower size limit: the window manager's is the only one.
    QMainWindow::layout()->setSizeConstraint(QLayout::SetNoConstraint);
    // Linux launchers pass no show command: the window opens in its normal state where it
    // was designed, moved and shrunk only as far as the screen's available area needs.
    new ScreenFit(
        *this, QPoint(383, 217),
        QSize(DesignedClient.width(), menuBar()->sizeHint().height() + DesignedClient.height()));
}

TForm1::~TForm1() {
    // The view goes before the model it shows.
    ui.ListView1->setModel(nullptr);
}

template <class Sender, class Signal>
void TForm1::Connect(Sender* sender, Signal signal, void (TForm1::*handler)(QObject*)) {
    connect(sender, signal, this,
            [this, sender, handler] { Application->Guard([&] { (this->*handler)(sender); }); });
}

void TForm1::OpenFileButtonClick(QObject*) {
    OpenDialog1->Title = QStringLiteral("Open hostname or IP list");
    OpenDialog1->Options.reset();
    for (const TOpenOption option :
         {ofHideReadOnly, ofPathMustExist, ofFileMustExist, ofEnableSizing}) {
        OpenDialog1->Options.set(option);
    }
    OpenDialog1->FileName = QStringLiteral("*.*");
    OpenDialog1->Filter = QStringLiteral("All files (*.*)|*.*");
    // The focus that the closing dialog gives back is told with the file's rows in the list.
    const HeldFocus held(*this);
    if (!OpenDialog1->Execute()) {
        return;
    }
    try {
        ListFileBuffer file = ReadListFile(QFile::encodeName(OpenDialog1->FileName).toStdString());
        model_->AppendRows([&](const auto& append) { WalkListLines(file.Bytes(), append); });
    } catch (const std::exception&) {
        // Every failure of the reading, running out of memory included, is told to the user in
        // these same words; the rows appended before it stay.
        ShowMessageBox(QStringLiteral("Unable to open file!"), QStringLiteral("File Error"),
                       MessageIcon::None);
    }
}

void TForm1::Exit1Click(QObject*) {
    close();
}

void TForm1::CloseAppExecute(QObject*) {
    close();
}

void TForm1::PingExecute(QObject*) {
    auto worker = TThread::Create<TMyThread>(list_->ForWorker(), echo_);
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
    model_->Reset();
    TellFocusAgain();
}

void TForm1::ClearIPList1Click(QObject*) {
    model_->Clear();
    TellFocusAgain();
}
