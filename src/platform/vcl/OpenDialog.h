#pragma once

#include <QObject>
#include <QString>
#include <bitset>

// The options of the file-open dialog, in their traditional order.
enum TOpenOption {
    ofReadOnly,
    ofOverwritePrompt,
    ofHideReadOnly,
    ofNoChangeDir,
    ofShowHelp,
    ofNoValidate,
    ofAllowMultiSelect,
    ofExtensionDifferent,
    ofPathMustExist,
    ofFileMustExist,
    ofCreatePrompt,
    ofShareAware,
    ofNoReadOnlyReturn,
    ofNoTestFileCreate,
    ofNoNetworkButton,
    ofNoLongNames,
    ofOldStyleDialog,
    ofNoDereferenceLinks,
    ofEnableIncludeNotify,
    ofEnableSizing,
    OpenOptionCount
};
using TOpenOptions = std::bitset<OpenOptionCount>;

// The file-open dialog over QFileDialog. Its settings are plain members, written by the
// command that shows it; Execute applies them each time.
//
// Threading contract: GUI thread only.
class TOpenDialog : public QObject {
    Q_OBJECT
public:
    explicit TOpenDialog(QObject* parent = nullptr) : QObject(parent) {}

    QString Title;
    TOpenOptions Options;
    QString FileName;  // before Execute the name shown; after a choice, the file's full path
    QString Filter;    // "description|pattern|description|pattern..."

    // Shows the dialog modally; true when the user chose a file.
    bool Execute();
};
