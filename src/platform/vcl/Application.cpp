#include "platform/vcl/Application.h"

#include <dlfcn.h>

#include <QWidget>

#include "platform/vcl/DesktopFileProperty.h"
#include "platform/vcl/MessageBox.h"
#include "platform/vcl/PlatformChoice.h"
#include "platform/vcl/Resources.h"
#include "platform/vcl/Thread.h"

TApplication* Application = nullptr;

namespace {

// QApplication keeps references to argc and argv for its whole life.
int fixedArgc = 1;

char* fixedArgv[] = {const_cast<char*>("zentrel"), nullptr};

// Qt reads the platform, and whether its accessibility bridge joins the bus, from the
// environment while the application object is made.
int& ArgcAfterPlatformChoice() {
    JoinAccessibilityBusAlways();
    if (const QString platform = PreferredPlatform(CurrentSession()); !platform.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", platform.toLocal8Bit());
    }
    return fixedArgc;
}

QString FileName(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return QString::fromLocal8Bit(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Workers may report a failure while the application goes away; the lock makes the
// application either take the report whole or be gone.
std::mutex reportSinkLock;
TApplication* reportSink = nullptr;

// The code address within the program file, the same from run to run whatever the address
// space layout.
quintptr AddressInModule(const void* address) {
    Dl_info module{};
    const auto absolute = reinterpret_cast<quintptr>(address);
    if (dladdr(address, &module) == 0 || module.dli_fbase == nullptr) {
        return absolute;
    }
    return absolute - reinterpret_cast<quintptr>(module.dli_fbase);
}

}  // namespace

QString ApplicationTitle(std::string_view programFile) {
    QString name = FileName(programFile);
    if (const qsizetype dot = name.indexOf('.'); dot >= 0) {
        name.truncate(dot);
    }
    return name.left(1) + name.mid(1).toLower();
}

QString FailureText(const Exception& failure) {
    QString text = QString::fromLocal8Bit(failure.Message());
    if (!failure.Message().empty() && static_cast<unsigned char>(failure.Message().back()) > '.') {
        text += '.';
    }
    return text;
}

TApplication::TApplication()
    : QApplication(ArgcAfterPlatformChoice(), fixedArgv),
      title_(ApplicationTitle(applicationFilePath().toStdString())),
      moduleName_(FileName(applicationFilePath().toStdString())) {
    Application = this;
    setWindowIcon(ApplicationIcon());
    // Ties the windows to the menu entry: the Wayland app id is the desktop file name, the
    // class of the X11 WM_CLASS is the application name.
    setDesktopFileName(QStringLiteral(ZENTREL_APP_ID));
    setApplicationName(QStringLiteral(ZENTREL_APP_ID));
    setQuitOnLastWindowClosed(false);
    connect(this, &QGuiApplication::lastWindowClosed, this, &TApplication::Terminate);
    // Queued, and made here: only the signal crosses from a worker's thread, so no data of ours
    // crosses threads outside reportsLock_.
    connect(this, &TApplication::ThreadFailuresWaiting, this, &TApplication::ShowThreadFailures,
            Qt::QueuedConnection);
    std::lock_guard guard(reportSinkLock);
    reportSink = this;
    TThread::SetFailureReport(&TApplication::ReportThreadFailure);
}

TApplication::~TApplication() {
    {
        std::lock_guard guard(reportSinkLock);
        reportSink = nullptr;
    }
    mainForm_.reset();
    Application = nullptr;
}

int TApplication::Run() {
    if (mainForm_) {
        SetDesktopFileProperty(*mainForm_, QStringLiteral(ZENTREL_APP_ID));
        mainForm_->show();
    }
    return exec();
}

void TApplication::Terminate() {
    quit();
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    Guard([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

void TApplication::ShowException(const Exception& failure) {
    if (QWidget* grabber = QWidget::mouseGrabber()) {
        grabber->releaseMouse();
    }
    ShowMessageBox(FailureText(failure), title_, MessageIcon::Stop);
}

void TApplication::ReportThreadFailure(const Exception& failure) {
    std::lock_guard sinkGuard(reportSinkLock);
    TApplication* app = reportSink;
    if (app == nullptr) {
        return;  // the program is ending: no window is left to report to
    }
    const QString text = QStringLiteral("Exception %1 in module %2 at %3.\n%4")
                             .arg(QString::fromLatin1(failure.ClassName()), app->moduleName_,
                                  QString::number(AddressInModule(failure.Address()), 16)
                                      .toUpper()
                                      .rightJustified(16, QLatin1Char('0')),
                                  FailureText(failure));
    std::lock_guard guard(app->reportsLock_);
    app->reports_.push_back(text);
    if (!app->reportsPosted_) {
        app->reportsPosted_ = true;
        emit app->ThreadFailuresWaiting();
    }
}

void TApplication::ShowThreadFailures() {
    // reportsPosted_ stays set while a box is open, so a report arriving meanwhile joins the
    // queue of the box already open instead of opening a second one.
    for (;;) {
        QString text;
        {
            std::lock_guard guard(reportsLock_);
            if (reports_.empty()) {
                reportsPosted_ = false;
                break;
            }
            text = reports_.front();
            reports_.pop_front();
        }
        ShowMessageBox(text, QStringLiteral("Application Error"), MessageIcon::Stop);
    }
}
