#pragma once

#include <QApplication>
#include <QString>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/Exceptions.h"

// The application title rule: the program file's name without its folder, cut before its
// first ".", every character after the first lower-cased. "MYTOOL.EXE" gives "Mytool".
QString ApplicationTitle(std::string_view programFile);

// The text of a failure as the failure display shows it: its message, with a full stop added
// when the last character's code is above that of ".".
QString FailureText(const Exception& failure);

// The application object.
//
// Threading contract: lives on the GUI thread and is used there, except ReportThreadFailure,
// which any thread may call.
class TApplication : public QApplication {
    Q_OBJECT
public:
    // Qt's own command-line options are not honoured: the program reads no arguments.
    TApplication();
    ~TApplication() override;

    void Initialize() {}
    // Creates the main window and hands it to the application, which destroys it at the end.
    template <class Form>
    void CreateForm(Form*& reference) {
        reference = nullptr;
        auto form = std::make_unique<Form>();
        reference = form.get();
        mainForm_ = std::move(form);
    }
    int Run();
    // Ends the message loop; closing the main window calls it.
    void Terminate();

    const QString& Title() const { return title_; }
    // The failure display: the failure's text titled with the application title, stop icon.
    void ShowException(const Exception& failure);
    // Runs a command handler; a failure escaping it goes to the failure display (EAbort
    // silently), and the program goes on.
    template <class Handler>
    void Guard(Handler&& handler) {
        try {
            std::forward<Handler>(handler)();
        } catch (const EAbort&) {
            // The silent failure: dropped by design.
        } catch (const Exception& failure) {
            ShowException(failure);
        } catch (const std::exception& failure) {
            ShowException(Exception(failure.what()));
        }
    }
    // The last resort for failures outside command handlers (painting, queued calls, timers).
    bool notify(QObject* receiver, QEvent* event) override;

    // The last-resort report of a failure on a worker thread, shown by the GUI thread one box
    // at a time: "Application Error", "Exception <class> in module <program> at <address>."
    static void ReportThreadFailure(const Exception& failure);

signals:
    // Reports wait to be shown. Emitted by ReportThreadFailure, on the failing thread.
    void ThreadFailuresWaiting();

private:
    void ShowThreadFailures();

    QString title_;
    QString moduleName_;
    std::unique_ptr<QWidget> mainForm_;

    // Owned by whoever holds reportsLock_: the reports waiting to be shown.
    std::mutex reportsLock_;
    std::deque<QString> reports_;
    bool reportsPosted_ = false;
};

extern TApplication* Application;
