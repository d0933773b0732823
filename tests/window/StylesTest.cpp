#include <gtest/gtest.h>
#include <QHeaderView>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include "Unit1.h"
#include "widgets/TestApplication.h"
#include "widgets/WindowFixture.h"

namespace {

constexpr QRgb navy = 0xff000080;

// Close enough to tell a colour from another, not the blends of an edge.
bool Near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue()) <
           24;
}

std::string Named(QColor colour) {
    return colour.name().toStdString();
}

}  // namespace

// Under every style that Debian 12 ships for Qt 6, Qt's own and those of adwaita-qt6: the
// client area navy, the toolbar in the menu colour, the list and its header in the system's
// colours.
class Styles : public WindowTest, public ::testing::WithParamInterface<const char*> {
protected:
    // The window is made under the style, and goes before the style is put back.
    void SetUp() override {
        EnsureApplication();
        QStyle* const style = QStyleFactory::create(QString::fromLatin1(GetParam()));
        ASSERT_NE(style, nullptr) << GetParam()
                                  << " is missing; scripts/install-deps.sh installs adwaita-qt6";
        originalName_ = QApplication::style()->name();
        QApplication::setStyle(style);
        system_ = QApplication::palette();
        WindowTest::SetUp();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form()));
    }
    void TearDown() override {
        WindowTest::TearDown();
        if (!originalName_.isEmpty()) {
            QApplication::setStyle(QStyleFactory::create(originalName_));
        }
    }

    QString originalName_;
    QPalette system_;
};

TEST_P(Styles, NavyClientAreaAndSystemColouredList) {
    TForm1& form = Form();
    const QImage shot = form.grab().toImage();
    const auto at = [&](QWidget* widget, QPoint point) {
        const QPointF p = QPointF(widget->mapTo(&form, point)) * shot.devicePixelRatio();
        return shot.pixelColor(p.toPoint());
    };
    QWidget* client = form.ui.ClientArea;
    // Left of the list, between the list and the picture, and below the buttons.
    for (const QPoint point : {QPoint(4, 40), QPoint(297, 200), QPoint(300, 466)}) {
        EXPECT_EQ(at(client, point), QColor(navy))
            << Named(at(client, point)) << " at " << point.x() << ", " << point.y();
    }
    const QColor toolbar = at(form.ui.ToolBar1, QPoint(200, 15));
    EXPECT_TRUE(Near(toolbar, system_.color(QPalette::Button)))
        << "toolbar " << Named(toolbar) << ", menu colour "
        << Named(system_.color(QPalette::Button));

    QAbstractItemView* list = form.ui.ListView1;
    const QColor base = system_.color(QPalette::Base);
    const QColor rows = at(list->viewport(), QPoint(100, 100));
    EXPECT_TRUE(Near(rows, base)) << "list " << Named(rows) << ", system " << Named(base);
    // The header's spare area right of the last column, and its bottom line.
    QHeaderView* header = form.ui.ListView1->horizontalHeader();
    const int spare = header->length() + (header->width() - header->length()) / 2;
    ASSERT_LT(header->length(), header->width());
    for (const QPoint point :
         {QPoint(spare, header->height() / 2), QPoint(spare, header->height() - 1),
          QPoint(header->length() / 2, header->height() - 1)}) {
        EXPECT_FALSE(Near(at(header, point), QColor(navy)))
            << "header at " << point.x() << ", " << point.y();
    }
}

INSTANTIATE_TEST_SUITE_P(Debian, Styles,
                         ::testing::Values("Fusion", "Windows", "Adwaita", "Adwaita-Dark",
                                           "HighContrast", "HighContrastInverse"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });
