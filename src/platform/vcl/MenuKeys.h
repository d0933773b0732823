#pragma once

#include <QObject>
#include <QString>

class QAction;
class QMenu;

// A caption as it reads: without its marks of the mnemonic keys, "&&" read as "&".
QString WithoutMnemonics(QString caption);

// The letter that chooses action in menu by FirstLetterChoice, upper case; empty where Qt's marked
// key or an item before it takes the letter.
QString FirstLetterKey(const QMenu& menu, const QAction& action);

// In an open menu, a letter that is no item's marked key chooses the first item whose caption
// begins with it, compared without regard to case. Qt itself matches only marked keys.
//
// Threading contract: GUI thread only.
class FirstLetterChoice : public QObject {
    Q_OBJECT
public:
    explicit FirstLetterChoice(QMenu& menu);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMenu& menu_;
};
