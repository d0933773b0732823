/*
 * Lets a plain letter pick a menu item that marks no key for it. The event filter sits on the menu
 * itself and sees each key first; what it passes on, the menu handles as usual.
 */
#include "platform/vcl/MenuKeys.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>

QString WithoutMnemonics(QString caption) {
    // Searching on from the character after the removed mark keeps the second half of a pair: "A
    // && &B" becomes "A & B".
    for (qsizetype at = caption.indexOf(u'&'); at >= 0; at = caption.indexOf(u'&', at + 1)) {
        caption.remove(at, 1);
    }
    return caption;
}

FirstLetterChoice::FirstLetterChoice(QMenu& menu) : QObject(&menu), menu_(menu) {
    menu_.installEventFilter(this);
}

bool FirstLetterChoice::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &menu_ || event->type() != QEvent::KeyPress) {
        return QObject::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    // Shift and the keypad may accompany the letter; with Ctrl, Alt or Meta the key stays the
    // menu's.
    if (text.size() != 1 || !text[0].isLetter() ||
        (key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) {
        return false;
    }
    const QList<QAction*> actions = menu_.actions();
    for (QAction* action : actions) {
        if (QKeySequence::mnemonic(action->text()) == QKeySequence(text[0].toUpper().unicode())) {
            return false;  // Qt chooses items by their marked keys itself
        }
    }
    for (QAction* action : actions) {
        if (action->isEnabled() &&
            WithoutMnemonics(action->text()).startsWith(text, Qt::CaseInsensitive)) {
            // Chosen the way Qt chooses an item by Enter, which closes the menus first.
            menu_.setActiveAction(action);
            // This event passes through this same filter, but its text is empty, so the letter
            // test lets it through to the menu.
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(&menu_, &enter);
            return true;
        }
    }
    return false;
}
