#include "platform/vcl/OpenDialog.h"

#include "platform/vcl/ActiveWindow.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QStringList>
#include <QTimer>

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

// Qt 6.4 leaves no window active when a dialog closes while a popup of its own is open, as
// the file name's completion list is on Enter: X keeps the keyboard on the window below, yet
// no widget there has the focus and assistive technology finds no active window. Once the
// popup has gone, that window takes the activation back, with the focus where it was; Qt then
// tells assistive technology of both.
class ActivationReturn {
public:
    ActivationReturn()
        : window_(QApplication::activeWindow()), focus_(QApplication::focusWidget()) {}
    ~ActivationReturn() {
        if (window_ == nullptr) {
            return;
        }
        QTimer::singleShot(0, window_, [window = window_, focus = focus_] {
            if (!window->isActiveWindow()) {
                if (QGuiApplication::focusWindow() == window->windowHandle()) {
                    MakeActiveWindow(*window);
                } else {
                    window->activateWindow();
                }
            }
            if (focus != nullptr && focus->window() == window && window->isActiveWindow()) {
                focus->setFocus(Qt::ActiveWindowFocusReason);
            }
        });
    }
    ActivationReturn(const ActivationReturn&) = delete;
    ActivationReturn& operator=(const ActivationReturn&) = delete;

private:
    QPointer<QWidget> window_;
    QPointer<QWidget> focus_;
};

}  // namespace

bool TOpenDialog::Execute() {
    const ActivationReturn activation;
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
