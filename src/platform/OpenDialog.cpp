#include "platform/OpenDialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QStringList>

namespace {

// "description|pattern|..." as Qt's name filters. A "*.*" pattern matches every file on the
// system the filters were written for, with or without a dot in its name; "*" does here.
QStringList NameFilters(const QString& filter) {
    const QStringList parts = filter.split('|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ').replace(QStringLiteral("*.*"), QStringLiteral("*"));
        filters << parts[i] + " (" + patterns + ")";
    }
    return filters;
}

}  // namespace

bool TOpenDialog::Execute() {
    QFileDialog dialog(QApplication::activeWindow(), Title);
    // Qt's own dialog behaves the same on every desktop and can be driven in tests.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Qt's dialog has no read-only check box to hide (ofHideReadOnly), and only ever accepts
    // names in existing folders (ofPathMustExist).
    dialog.setFileMode(Options[ofAllowMultiSelect] ? QFileDialog::ExistingFiles
                       : Options[ofFileMustExist]  ? QFileDialog::ExistingFile
                                                   : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontResolveSymlinks, Options[ofNoDereferenceLinks]);
    dialog.setSizeGripEnabled(Options[ofEnableSizing]);
    if (!Options[ofEnableSizing]) {
        dialog.setFixedSize(dialog.sizeHint());
    }
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    const QStringList filters = NameFilters(Filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
    }
    if (!FileName.isEmpty()) {
        dialog.selectFile(FileName);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return false;
    }
    FileName = dialog.selectedFiles().constFirst();
    return true;
}
