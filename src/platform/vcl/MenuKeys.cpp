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

namespace {

// The item that a typed letter chooses in the open menu, if the choice is ours: none when an
// item has it for its marked key, which Qt matches itself.
QAction* ChosenBy(const QMenu& menu, QChar letter) {
    const QList<QAction*> actions = menu.actions();
    for (QAction* action : actions) {
        if (QKeySequence::mnemonic(action->text()) == QKeySequence(letter.toUpper().unicode())) {
            return nullptr;
        }
    }
    for (QAction* action : actions) {
        if (action->isEnabled() &&
            WithoutMnemonics(action->text()).startsWith(letter, Qt::CaseInsensitive)) {
            return action;
        }
    }
    return nullptr;
}

}  // namespace

QString FirstLetterKey(const QMenu& menu, const QAction& action) {
    const QString caption = WithoutMnemonics(action.text());
    if (caption.isEmpty() || !caption[0].isLetter() || ChosenBy(menu, caption[0]) != &action) {
        return {};
    }
    return caption.left(1).toUpper();
}

bool FirstLetterChoice::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &menu_ || event->type() != QEvent::KeyPress) {
        return QObject::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    if (text.size() != 1 || !text[0].isLetter() ||
        (key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) {
        return false;
    }
    QAction* action = ChosenBy(menu_, text[0]);
    if (action == nullptr) {
        return false;
    }
    // Chosen the way Qt chooses an item by Enter, which closes the menus first.
    menu_.setActiveAction(action);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&menu_, &enter);
    return true;
}
