#pragma once

#include <QWidget>

// A plain area that paints its background in its palette's window colour itself. Some widget
// styles (Adwaita) turn a widget's background fill off when they polish it; this one keeps
// its colour under every style.
//
// Threading contract: GUI thread only.
class TPanel : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};
