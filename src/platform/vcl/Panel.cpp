/*
 * Repaints only the rectangle the event asks for.
 */
#include "platform/vcl/Panel.h"

#include <QPaintEvent>
#include <QPainter>

void TPanel::paintEvent(QPaintEvent* event) {
    QPainter(this).fillRect(event->rect(), palette().color(QPalette::Window));
}
