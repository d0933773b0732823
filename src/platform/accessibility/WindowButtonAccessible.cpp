/*
 * Install hands Qt a factory, and Qt asks it for an accessible object when one is needed for a
 * widget. For a push button outside a dialog the factory makes one of these; for anything else it
 * returns null, which leaves the widget to Qt's other factories. The object stores no copy of the
 * button's data: each query reads the live button, and what it has no answer for goes to
 * QAccessibleWidget.
 */
#include "platform/accessibility/WindowButtonAccessible.h"

#include <QDialog>
#include <QKeySequence>
#include <QPushButton>

#include "platform/vcl/MenuKeys.h"

namespace {

QAccessibleInterface* WindowButtonFactory(const QString& className, QObject* object) {
    auto* button = qobject_cast<QPushButton*>(object);
    // Qt asks with the object's own class name first, then with the names of its base classes. A
    // subclass of QPushButton is therefore taken too, but only at the QPushButton step, after
    // factories that know the subclass by name.
    if (className != QLatin1String("QPushButton") || button == nullptr ||
        qobject_cast<QDialog*>(button->window()) != nullptr) {
        return nullptr;
    }
    return new WindowButtonAccessible(button);
}

}  // namespace

WindowButtonAccessible::WindowButtonAccessible(QPushButton* button)
    : QAccessibleWidget(button, QAccessible::Button) {}

void WindowButtonAccessible::Install() {
    QAccessible::installFactory(WindowButtonFactory);
}

QPushButton& WindowButtonAccessible::Button() const {
    return *static_cast<QPushButton*>(widget());
}

QString WindowButtonAccessible::text(QAccessible::Text t) const {
    QString text;
    if (t == QAccessible::Name) {
        text = widget()->accessibleName();
        if (text.isEmpty()) {
            text = WithoutMnemonics(Button().text());
        }
    } else if (t == QAccessible::Accelerator) {
        // A caption of "&Ping" gives Alt+P, written as the platform writes it. Without a mnemonic
        // the text stays empty and the base class answers.
        text = QKeySequence::mnemonic(Button().text()).toString(QKeySequence::NativeText);
    }
    return text.isEmpty() ? QAccessibleWidget::text(t) : text;
}

QAccessible::State WindowButtonAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.pressed = Button().isDown();
    return state;
}

QStringList WindowButtonAccessible::actionNames() const {
    QStringList names;
    if (widget()->isEnabled()) {
        names << pressAction();
    }
    return names + QAccessibleWidget::actionNames();
}

// A press on a disabled button is dropped here, and click() checks again when it runs, in case the
// button was disabled meanwhile. The queued call belongs to the button, so Qt discards it if the
// button is destroyed first.
void WindowButtonAccessible::doAction(const QString& actionName) {
    if (actionName != pressAction()) {
        QAccessibleWidget::doAction(actionName);
    } else if (widget()->isEnabled()) {
        // One click for each press, as each click or key press is one: Qt's animated click
        // makes one of all the presses within its 100 ms. After the call has its answer, for a
        // command may open a modal box.
        QMetaObject::invokeMethod(&Button(), &QAbstractButton::click, Qt::QueuedConnection);
    }
}

QStringList WindowButtonAccessible::keyBindingsForAction(const QString& actionName) const {
    return actionName == pressAction() ? QStringList{Button().shortcut().toString()}
                                       : QStringList();
}
