#include <gtest/gtest.h>
#include <QAccessible>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <QWindow>

#include "Unit1.h"
#include "platform/vcl/ActiveWindow.h"
#include "support/FakeEcho.h"
#include "widgets/ModalWatcher.h"
#include "widgets/TestApplication.h"
#include "widgets/WindowFixture.h"

namespace {

class WindowLayout : public WindowTest {
protected:
    WindowFixture::Options WindowOptions() override { return {.echo = echo_, .show = false}; }
    void SetUp() override {
        WindowTest::SetUp();
        designedWindow_ = Form().size();
        Form().show();
        MakeActiveWindow(Form());
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Form()));
    }

    QRect Geometry(const char* name) {
        return Form().findChild<QWidget*>(QString::fromLatin1(name))->geometry();
    }
    QSize Client() { return Form().ui.ClientScroll->viewport()->size(); }
    // Grows the client area by dx, dy from its designed size.
    void ResizeClientBy(int dx, int dy) {
        const QSize designed = designedWindow_;
        const QSize wanted(std::max(1, designed.width() + dx), std::max(1, designed.height() + dy));
        Form().resize(wanted);
        QCoreApplication::processEvents();
    }

    std::shared_ptr<FakeEcho> echo_ = std::make_shared<FakeEcho>();
    QSize designedWindow_;  // before the window first shows
};

}  // namespace

TEST_F(WindowLayout, OpensAsDesigned) {
    EXPECT_EQ(Form().windowTitle(), "Zentrel");
    EXPECT_EQ(Form().objectName(), "Form1");
    EXPECT_EQ(Client(), QSize(593, 472));
    const struct {
        const char* name;
        QRect geometry;
    } controls[] = {
        {"ToolBar1", {0, 0, 593, 29}},         {"ListView1", {16, 48, 257, 379}},
        {"PictureImage", {321, 53, 256, 374}}, {"BitBtn1", {8, 436, 75, 25}},
        {"BitBtn2", {96, 436, 75, 25}},        {"CloseButton", {184, 436, 75, 25}},
    };
    for (const auto& control : controls) {
        EXPECT_EQ(Geometry(control.name), control.geometry) << control.name;
    }
    EXPECT_EQ(Form().ui.OpenFileButton->geometry(), QRect(0, 2, 23, 22));
    EXPECT_EQ(Form().ui.OpenFileButton->toolTip(), "");
    EXPECT_EQ(Form().ui.OpenFileButton->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_FALSE(Form().ui.OpenFileButton->autoRaise());

    EXPECT_EQ(Form().ui.BitBtn1->text(), "Ping");
    EXPECT_EQ(Form().ui.BitBtn2->text(), "Stop");
    EXPECT_EQ(Form().ui.CloseButton->text(), "Close");
    for (QPushButton* button : {Form().ui.BitBtn1, Form().ui.BitBtn2, Form().ui.CloseButton}) {
        EXPECT_TRUE(button->isEnabled());
        EXPECT_EQ(button->toolTip(), "");
    }

    QHeaderView* header = Form().ui.ListView1->horizontalHeader();
    EXPECT_EQ(header->sectionSize(0), 50);
    EXPECT_EQ(header->sectionSize(1), 200);
    EXPECT_TRUE(header->sectionsClickable());
    EXPECT_FALSE(Form().ui.ListView1->isSortingEnabled());
    EXPECT_EQ(Form().ui.ListView1->model()->headerData(0, Qt::Horizontal).toString(), "Result");
    EXPECT_EQ(Form().ui.ListView1->model()->headerData(1, Qt::Horizontal).toString(), "IP Address");
    EXPECT_EQ(Form().font().pixelSize(), 11);
    EXPECT_EQ(Form().ui.ClientArea->palette().color(QPalette::Window), QColor(0, 0, 128));
}

// Every control has the window's font, the menus' drop-down lists too, although Qt gives a
// pop-up window the platform's font of its own.
TEST_F(WindowLayout, MenuItemsHaveTheWindowsFont) {
    const QList<QMenu*> menus = Form().findChildren<QMenu*>();
    ASSERT_TRUE(menus.contains(Form().ui.File1));
    EXPECT_EQ(Form().menuBar()->font(), Form().font());
    for (QMenu* menu : menus) {
        // Qt 6.8's tool bar has a drop-down list of its own for the buttons that do not fit,
        // empty while all fit, and an empty menu never opens.
        if (menu->isEmpty()) {
            continue;
        }
        SCOPED_TRACE(menu->objectName().toStdString());
        menu->popup(Form().mapToGlobal(QPoint(0, 0)));
        ASSERT_TRUE(menu->isVisible());
        EXPECT_EQ(menu->font().toString().toStdString(), Form().font().toString().toStdString());
        EXPECT_EQ(QFontInfo(menu->font()).pixelSize(), QFontInfo(Form().font()).pixelSize());
        menu->close();
    }
}

TEST_F(WindowLayout, PingHasTheFocusAndTabGoesPingStopCloseList) {
    EXPECT_EQ(QApplication::focusWidget(), Form().ui.BitBtn1);
    const std::vector<QWidget*> order = {Form().ui.BitBtn2, Form().ui.CloseButton,
                                         Form().ui.ListView1, Form().ui.BitBtn1};
    for (QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
}

// Enter clicks the focused button, but the window has no default button, and assistive
// technology is told of none: a screen reader keeps the states it has read, and would go on
// naming a button the default long after the focus left it.
TEST_F(WindowLayout, NoButtonIsToldAsTheDefault) {
    for (QPushButton* button : {Form().ui.BitBtn1, Form().ui.BitBtn2, Form().ui.CloseButton}) {
        SCOPED_TRACE(button->objectName().toStdString());
        if (QApplication::focusWidget() != button) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        ASSERT_EQ(QApplication::focusWidget(), button);
        QAccessibleInterface* told = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(told, nullptr);
        EXPECT_TRUE(told->state().focused);
        EXPECT_FALSE(told->state().defaultButton);
        EXPECT_EQ(told->role(), QAccessible::Button);
        EXPECT_EQ(told->text(QAccessible::Name), button->text());
    }
}

// Each row: how the client area changes, and which scroll bars that shows.
TEST_F(WindowLayout, ResizingFollowsTheAnchors) {
    const struct {
        int dx, dy;
        bool horizontal, vertical;
        const char* note;
    } cases[] = {
        {100, 50, false, false, "larger: list taller, picture right, buttons down"},
        {-200, 0, false, false, "narrower, still wider than the list"},
        {0, -30, false, false, "lower, still as low as the picture's bottom"},
        {0, -100, false, true, "lower than the picture's bottom: vertical scroll bar"},
        {-330, 0, true, false, "narrower than the list's right edge: horizontal scroll bar"},
        {-500, -420, true, true, "shrunk until the list has no height"},
        {10, 20, false, false, "grown back: the design plus the change"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        ResizeClientBy(c.dx, c.dy);
        const QScrollArea& scroll = *Form().ui.ClientScroll;
        // Under a window manager the last resize arrives after the ones before it.
        EXPECT_TRUE(WaitUntil(
            [&] {
                return scroll.horizontalScrollBar()->isVisible() == c.horizontal &&
                       scroll.verticalScrollBar()->isVisible() == c.vertical;
            },
            5000))
            << "horizontal " << scroll.horizontalScrollBar()->isVisible() << ", vertical "
            << scroll.verticalScrollBar()->isVisible();
        // Scroll bars take room from the client area.
        const int dx = Client().width() - 593;
        const int dy = Client().height() - 472;
        EXPECT_EQ(Geometry("ToolBar1"), QRect(0, 0, Client().width(), 29));
        EXPECT_EQ(Geometry("ListView1"), QRect(16, 48, 257, std::max(0, 379 + dy)));
        EXPECT_EQ(Geometry("PictureImage"), QRect(321 + dx, 53, 256, 374));
        EXPECT_EQ(Geometry("BitBtn1"), QRect(8, 436 + dy, 75, 25));
        EXPECT_EQ(Geometry("CloseButton"), QRect(184, 436 + dy, 75, 25));
    }
}

TEST_F(WindowLayout, MenuItemsAreChosenByMarkedKeyOrFirstLetter) {
    const struct {
        Qt::Key key;
        QAction* chosen;
    } cases[] = {
        {Qt::Key_R, Form().ui.Reset1},    {Qt::Key_C, Form().ui.ClearIPList1},
        {Qt::Key_E, Form().ui.Exit1},     {Qt::Key_X, Form().ui.Exit1},
        {Qt::Key_O, Form().ui.OpenFile1},
    };
    Watcher().AnswerFileDialogs([](QFileDialog& dialog) { dialog.reject(); });  // Open's
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen->text().toStdString() + " by " +
                     QKeySequence(c.key).toString().toStdString());
        Form().show();
        MakeActiveWindow(Form());
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Form()));
        QSignalSpy chosen(c.chosen, &QAction::triggered);
        QTest::keyClick(Form().windowHandle(), Qt::Key_F, Qt::AltModifier);
        ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
        ASSERT_EQ(QApplication::activePopupWidget(), Form().ui.File1);
        QTest::keyClick(Form().ui.File1, c.key);
        EXPECT_TRUE(WaitUntil([&] { return chosen.count() == 1; }));
        EXPECT_FALSE(Form().ui.File1->isVisible());
    }
    // A letter that starts no item chooses nothing.
    MakeActiveWindow(Form());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Form()));
    QSignalSpy anything(Form().ui.File1, &QMenu::triggered);
    QTest::keyClick(Form().windowHandle(), Qt::Key_F, Qt::AltModifier);
    ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    QTest::keyClick(Form().ui.File1, Qt::Key_Z);
    QCoreApplication::processEvents();
    EXPECT_EQ(anything.count(), 0);
    QTest::keyClick(Form().ui.File1, Qt::Key_Escape);
}

TEST_F(WindowLayout, ButtonsWorkByMouseSpaceAndEnterAndStayEnabledDuringARun) {
    Form().AppendRow("127.0.0.1", MarkNotProbed);
    echo_->Hold();
    QTest::keyClick(Form().ui.BitBtn1, Qt::Key_Space);  // focus is on Ping at start
    echo_->WaitForSent(1);
    for (QPushButton* button : {Form().ui.BitBtn1, Form().ui.BitBtn2, Form().ui.CloseButton}) {
        EXPECT_TRUE(button->isEnabled());
    }
    QTest::keyClick(Form().ui.BitBtn1, Qt::Key_Return);
    echo_->WaitForSent(2);
    QTest::mouseClick(Form().ui.BitBtn2, Qt::LeftButton);
    ASSERT_EQ(Watcher().Boxes().size(), 1u);
    EXPECT_EQ(Watcher().Boxes()[0].text, "Ping Process Halted.");

    // No button is the window's default or cancel button.
    Form().ui.ListView1->setFocus();
    QTest::keyClick(Form().ui.ListView1, Qt::Key_Return);
    QTest::keyClick(Form().ui.ListView1, Qt::Key_Escape);
    EXPECT_EQ(echo_->Sent().size(), 2u);
    EXPECT_TRUE(Form().isVisible());

    QSignalSpy closing(Form().ui.CloseApp, &QAction::triggered);
    Form().ui.CloseButton->setFocus();
    QTest::keyClick(Form().ui.CloseButton, Qt::Key_Space);
    EXPECT_EQ(closing.count(), 1);
    EXPECT_FALSE(Form().isVisible());
}

namespace {

// The share of pixels in rect (logical, within both images' widgets) that on and alone show
// alike; fractional scales blend the edges, so the whole is not compared exactly.
double ShareAlike(const QImage& on, QPoint onOrigin, const QImage& alone, QRect rect) {
    const qreal ratio = on.devicePixelRatio();
    const QRect a =
        QRectF(QRectF(rect.translated(onOrigin)).topLeft() * ratio, QSizeF(rect.size()) * ratio)
            .toAlignedRect();
    const QPoint shift = (QPointF(rect.topLeft()) * ratio).toPoint();
    int alike = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = on.pixelColor(a.x() + x, a.y() + y);
            const QColor q = alone.pixelColor(std::min(alone.width() - 1, shift.x() + x),
                                              std::min(alone.height() - 1, shift.y() + y));
            alike += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) +
                         std::abs(p.blue() - q.blue()) <
                     24;
        }
    }
    return double(alike) / (a.width() * a.height());
}

}  // namespace

TEST_F(WindowLayout, ListAndButtonsAreDrawnOverThePicture) {
    // Narrow and low: the picture moves left under the list and the buttons move up over it.
    ResizeClientBy(-250, -60);
    const QRect picture = Geometry("PictureImage");
    const QImage client = Form().ui.ClientArea->grab().toImage();
    for (QWidget* control : std::initializer_list<QWidget*>{
             Form().ui.ListView1, Form().ui.BitBtn1, Form().ui.BitBtn2, Form().ui.CloseButton}) {
        SCOPED_TRACE(control->objectName().toStdString());
        // Inside the control's edges, which blend with what lies below.
        const QRect overlap = control->geometry()
                                  .adjusted(4, 4, -4, -4)
                                  .intersected(picture)
                                  .translated(-control->pos());
        ASSERT_FALSE(overlap.isEmpty());
        EXPECT_GT(ShareAlike(client, control->pos(), control->grab().toImage(), overlap), 0.75);
    }
}

TEST_F(WindowLayout, HasNoLowerSizeLimit) {
    Form().resize(1, 1);
    EXPECT_TRUE(WaitUntil([&] { return Form().size() == QSize(1, 1); }, 5000))
        << Form().width() << " x " << Form().height();
    // What the window manager is told.
    EXPECT_EQ(Form().windowHandle()->minimumSize(), QSize(0, 0));
}

TEST_F(WindowLayout, EveryControlIsWholeAndOnTheScreen) {
    const QRect available = Form().screen()->availableGeometry();
    EXPECT_TRUE(available.contains(Form().frameGeometry()))
        << "screen " << available.width() << " x " << available.height() << ", "
        << "frame " << Form().frameGeometry().x() << ", " << Form().frameGeometry().y() << ", "
        << Form().frameGeometry().width() << " x " << Form().frameGeometry().height();
    // The designed place holds wherever the window fits there.
    if (available.contains(QRect(QPoint(383, 217), Form().frameGeometry().size()))) {
        EXPECT_EQ(Form().frameGeometry().topLeft(), QPoint(383, 217));
    }
    for (QPushButton* button : {Form().ui.BitBtn1, Form().ui.BitBtn2, Form().ui.CloseButton}) {
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 8, button->width())
            << button->text().toStdString();
        EXPECT_LE(button->fontMetrics().height(), button->height());
    }
    // The picture keeps its size, drawn for the screen's density.
    const QPixmap picture = Form().ui.PictureImage->pixmap();
    EXPECT_EQ(picture.deviceIndependentSize(), QSizeF(256, 374));
    EXPECT_EQ(picture.devicePixelRatio(), Form().devicePixelRatioF() > 1 ? 2.0 : 1.0);
    QHeaderView* header = Form().ui.ListView1->horizontalHeader();
    EXPECT_LE(header->fontMetrics().horizontalAdvance("IP Address"), header->sectionSize(1));
    EXPECT_LE(Form().menuBar()->fontMetrics().horizontalAdvance("File"),
              Form().menuBar()->actionGeometry(Form().ui.File1->menuAction()).width());
}

namespace {

// Notes whether either scroll bar shows when the window shows and when its client area is
// first painted.
class ScrollBarWatch : public QObject {
public:
    explicit ScrollBarWatch(TForm1& form) : form_(form) {
        form.installEventFilter(this);
        form.ui.ClientArea->installEventFilter(this);
    }
    std::vector<std::string> seen;

    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool shown = watched == &form_ && event->type() == QEvent::Show;
        const bool painted =
            watched == form_.ui.ClientArea && event->type() == QEvent::Paint && !painted_;
        if (shown || painted) {
            painted_ = painted_ || painted;
            const QScrollArea& scroll = *form_.ui.ClientScroll;
            seen.push_back(std::string(shown ? "show" : "first paint") + ": horizontal " +
                           (scroll.horizontalScrollBar()->isVisibleTo(&form_) ? "on" : "off") +
                           ", vertical " +
                           (scroll.verticalScrollBar()->isVisibleTo(&form_) ? "on" : "off"));
        }
        return false;
    }

private:
    TForm1& form_;
    bool painted_ = false;
};

class WindowFirstShow : public WindowTest {
protected:
    WindowFixture::Options WindowOptions() override { return {.show = false}; }
};

}  // namespace

TEST_F(WindowFirstShow, ShowsNoScrollBarAtItsShowOrFirstPaint) {
    TForm1& form = Form();
    ScrollBarWatch watch(form);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_TRUE(WaitUntil([&] { return watch.seen.size() >= 2; }, 5000));
    EXPECT_EQ(watch.seen, (std::vector<std::string>{"show: horizontal off, vertical off",
                                                    "first paint: horizontal off, vertical off"}));
}

// The list as a report list: no grid, no row numbers, uniform rows, one cell selected and
// highlighted only with the focus, the Result caption edited in place, headers that sort
// nothing, and Tab leaving the list instead of walking its cells.
TEST_F(WindowLayout, ListBehavesAsAReportList) {
    QTableView& list = *Form().ui.ListView1;
    for (const char* text : {"127.0.0.3", "127.0.0.1", "127.0.0.2"}) {
        Form().AppendRow(text, MarkNotProbed);
    }
    QCoreApplication::processEvents();
    ASSERT_EQ(list.model()->rowCount(), 3);
    EXPECT_FALSE(list.showGrid());
    EXPECT_FALSE(list.verticalHeader()->isVisible());
    EXPECT_FALSE(list.tabKeyNavigation());
    // As high as the rows of a tree list with the same font and contents.
    {
        QTreeView tree;
        tree.setFont(list.font());
        tree.setModel(list.model());
        tree.resize(list.size());
        tree.doItemsLayout();
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(list.rowHeight(row), tree.visualRect(tree.model()->index(row, 0)).height())
                << row;
        }
    }
    const QPalette colours = list.palette();
    EXPECT_EQ(colours.color(QPalette::Inactive, QPalette::Highlight),
              colours.color(QPalette::Active, QPalette::Base));
    EXPECT_NE(colours.color(QPalette::Active, QPalette::Highlight),
              colours.color(QPalette::Active, QPalette::Base));

    list.setFocus();
    list.setCurrentIndex(list.model()->index(0, 0));
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(list.currentIndex(), list.model()->index(1, 0));
    QTest::keyClick(&list, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(list.currentIndex().row(), 2);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list.visualRect(list.model()->index(0, 0)).center());
    EXPECT_EQ(list.selectionModel()->selectedIndexes().size(), 1);

    // F2 edits the Result caption; the address column is not editable.
    list.setCurrentIndex(list.model()->index(1, 1));
    QTest::keyClick(&list, Qt::Key_F2);
    EXPECT_EQ(QApplication::focusWidget(), &list);
    list.setCurrentIndex(list.model()->index(1, 0));
    QTest::keyClick(&list, Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    // Named for its row, beside the list (where a screen reader finds it), over the cell.
    EXPECT_EQ(editor->accessibleName(), "Caption of row 2");
    EXPECT_EQ(editor->parentWidget(), list.parentWidget());
    const QPoint middle = editor->mapTo(list.viewport()->window(), editor->rect().center());
    EXPECT_TRUE(list.visualRect(list.currentIndex())
                    .contains(list.viewport()->mapFrom(list.viewport()->window(), middle)));
    QTest::keyClicks(editor, "gateway");
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits from the event loop.
    EXPECT_TRUE(WaitUntil([&] { return list.model()->index(1, 0).data() == "gateway"; }));
    EXPECT_EQ(QApplication::focusWidget(), &list);
    // A click on the selected item edits it too. Another row's: a press on the cell whose
    // editor has just closed, before the view's zero timer notes the close, edits nothing.
    list.setCurrentIndex(list.model()->index(2, 0));
    const QPoint selected = list.visualRect(list.currentIndex()).center();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, selected);
    EXPECT_TRUE(WaitUntil([] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(QApplication::focusWidget(), &list);

    // The header can be clicked, and nothing is sorted.
    QHeaderView& header = *list.horizontalHeader();
    QSignalSpy clicked(&header, &QHeaderView::sectionClicked);
    QTest::mouseClick(header.viewport(), Qt::LeftButton, {},
                      QPoint(header.sectionViewportPosition(1) + 5, header.height() / 2));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(list.model()->index(0, 1).data().toString(), "127.0.0.3");
    EXPECT_EQ(list.visualRect(list.model()->index(0, 1)).top(), 0);
}
