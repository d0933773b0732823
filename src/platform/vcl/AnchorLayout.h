#pragma once

#include <QObject>
#include <QRect>
#include <QSize>
#include <vector>

class QScrollArea;
class QWidget;

enum Anchor { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

// Keeps the controls of a scrolling client area where their anchors say as the client area
// changes size, and shows scroll bars when the client area is smaller than the controls'
// extent. Positions follow from the designed geometry and the total change of size, so
// shrinking to nothing and growing back restores the design.
//
// Threading contract: GUI thread only.
class AnchorLayout : public QObject {
    Q_OBJECT
public:
    // The controls are children of the scroll area's widget, at their designed geometry for a
    // client area of designedClient.
    AnchorLayout(QScrollArea& client, QSize designedClient);

    // keepsSize: the control takes its content's size, so anchors on both sides of an axis
    // keep it at the near edge instead of stretching it.
    void Anchor(QWidget& control, int anchors, bool keepsSize = false);
    // Docked at the top edge over the client area's full width; outside the extent.
    void DockTop(QWidget& control);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QWidget* control;
        QRect designed;
        int anchors;
        bool keepsSize;
    };
    QRect Placed(const Entry& entry, QSize client) const;
    // The largest right and bottom edges of the controls for a client area of that size.
    QSize Extent(QSize client) const;
    void ShowScrollBars();
    void Apply();

    QScrollArea& client_;
    // Kept apart: the filter still sees events while the scroll area is being destroyed.
    QWidget* const viewport_;
    QSize designedClient_;
    std::vector<Entry> entries_;
    std::vector<QWidget*> docked_;
};
