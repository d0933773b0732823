#pragma once

#include <QMargins>
#include <QObject>
#include <QRect>

class QWidget;

// Where a window of the wanted frame goes on a screen whose available area is available: at
// its wanted place when it fits there; else moved up and left (or down and right) just enough
// to fit; and a frame larger than the area takes the area's size.
QRect FitToScreen(QRect wanted, QRect available);

// Places a top-level window by FitToScreen: its frame's top-left corner wanted at place, its
// client area of size client. Placed at once, and again when the window manager has framed
// the window and its frame's margins are known; from then on the window is left alone.
//
// Threading contract: GUI thread only.
class ScreenFit : public QObject {
    Q_OBJECT
public:
    ScreenFit(QWidget& window, QPoint place, QSize client);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Fit();

    QWidget& window_;
    const QRect wanted_;
    QMargins margins_{-1, -1, -1, -1};
};
