#include "platform/vcl/ActiveWindow.h"

#include <QApplication>

void MakeActiveWindow(QWidget& window) {
    // Qt 6.5 deprecates this for QWidget::activateWindow and keeps no other way to it.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QApplication::setActiveWindow(&window);
    QT_WARNING_POP
}
