#pragma once

#include <QAccessibleWidget>

class QPushButton;

// A push button of a window that is no dialog, as assistive technology meets it: what Qt tells
// of a plain push button, except that it is never the default one. Qt marks the focused button
// "default" while it has the focus, since Enter clicks it, and tells nobody when that ends; a
// screen reader that keeps the states it has read, as Orca does, then names a button that lost
// the focus long ago the window's default. A main window has no default button.
//
// Threading contract: GUI thread.
class WindowButtonAccessible : public QAccessibleWidget {
public:
    explicit WindowButtonAccessible(QPushButton* button);

    // Makes Qt tell of every push button outside a dialog this way. Before the buttons are
    // made: Qt keeps the first account it gives of a widget for the widget's life.
    static void Install();

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

private:
    QPushButton& Button() const;
};
