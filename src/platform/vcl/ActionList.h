#pragma once

#include <QObject>

class QAbstractButton;
class QAction;

// Holds the window's actions and binds buttons to them.
//
// Threading contract: GUI thread only.
class TActionList : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Binds once, after the button's own settings are in place: an empty caption or hint
    // takes the action's, an enabled or visible button takes the action's state, and a click
    // runs the action.
    static void Bind(QAbstractButton& button, QAction& action);
};
