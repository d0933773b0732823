#include "platform/vcl/ActionList.h"

#include <QAbstractButton>
#include <QAction>

void TActionList::Bind(QAbstractButton& button, QAction& action) {
    if (button.text().isEmpty()) {
        button.setText(action.text());
    }
    if (button.isEnabled()) {
        button.setEnabled(action.isEnabled());
    }
    // An action's hint is its status tip: Qt makes up a tool tip from the text when none is set.
    if (button.toolTip().isEmpty()) {
        button.setToolTip(action.statusTip());
    }
    if (!button.isHidden()) {
        button.setVisible(action.isVisible());
    }
    QObject::connect(&button, &QAbstractButton::clicked, &action, &QAction::trigger);
}
