/*
 * Gives menu items without a marked key an accessible object that reports their first letter as
 * the key. TellFirstLetterKeys records a menu and, the first time, installs a factory with Qt;
 * when Qt later asks for an action's accessible face, the factory looks for a recorded menu that
 * holds the action and builds the item from the two. Where it returns null, Qt goes on to its own
 * ways of making one.
 */
#include "platform/accessibility/MenuItemKeys.h"

#include <QAccessibleObject>
#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <vector>

#include "platform/vcl/MenuKeys.h"

namespace {

// A menu item as Qt's own tells it, with its first letter for its key.
class FirstLetterItem final : public QAccessibleObject, public QAccessibleActionInterface {
public:
    FirstLetterItem(QMenu& menu, QAction& action) : QAccessibleObject(&action), menu_(&menu) {}

    // The action and the menu can each be destroyed while this object lives, so both are checked;
    // the methods that dereference them count on this being true.
    bool isValid() const override { return QAccessibleObject::isValid() && menu_ != nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(menu_.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QWindow* window() const override { return menu_->windowHandle(); }
    QRect rect() const override {
        // The geometry is in the menu's own coordinates: an item at (4, 30) in a menu whose corner
        // is at (100, 200) on screen is told at (104, 230).
        const QRect item = menu_->actionGeometry(&Action());
        return item.translated(menu_->mapToGlobal(QPoint(0, 0)));
    }
    QAccessible::Role role() const override { return QAccessible::MenuItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.invisible = !menu_->isVisible() || !Action().isVisible();
        state.focused = menu_->activeAction() == &Action();
        state.hotTracked = menu_->style()->styleHint(QStyle::SH_Menu_MouseTracking) != 0;
        state.disabled = !Action().isEnabled();
        return state;
    }
    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name:
                return WithoutMnemonics(Action().text());
            case QAccessible::Accelerator:
                return FirstLetterKey(*menu_, Action());
            default:
                return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast matters: with two base classes the action interface lies at its own address
        // within the object, and the caller takes the bare pointer for that interface.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction() && Action().isEnabled()) {
            Action().trigger();
        }
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        // Worked out at each call, as in text(), so the answer follows the menu as it is now; an
        // item with no key gives an empty list.
        const QString key = FirstLetterKey(*menu_, Action());
        return name == pressAction() && !key.isEmpty() ? QStringList{key} : QStringList{};
    }

private:
    QAction& Action() const { return *static_cast<QAction*>(object()); }

    const QPointer<QMenu> menu_;
};

std::vector<QPointer<QMenu>>& Menus() {
    static std::vector<QPointer<QMenu>> menus;
    return menus;
}

QAccessibleInterface* MakeItem(const QString& className, QObject* object) {
    auto* action = className == QLatin1String("QAction") ? qobject_cast<QAction*>(object) : nullptr;
    // "&Open" has the mnemonic Alt+O and is left to Qt, while "Open" has none and goes on to the
    // search.
    if (action == nullptr || !QKeySequence::mnemonic(action->text()).isEmpty()) {
        return nullptr;  // Qt tells a marked key itself
    }
    for (const QPointer<QMenu>& menu : Menus()) {
        // A destroyed menu leaves a null entry, which is skipped. An action held by several
        // recorded menus gets the first one that yields a key for it.
        if (menu != nullptr && menu->actions().contains(action) &&
            !FirstLetterKey(*menu, *action).isEmpty()) {
            return new FirstLetterItem(*menu, *action);
        }
    }
    return nullptr;
}

}  // namespace

void TellFirstLetterKeys(QMenu& menu) {
    // Entries are never taken out, so the list is empty only at the first call and the factory is
    // installed once.
    if (Menus().empty()) {
        QAccessible::installFactory(MakeItem);
    }
    Menus().emplace_back(&menu);
}
