/*
 * Runs each TThread on a detached thread and counts those still running. Resume starts Body, which
 * calls Execute and turns escaping exceptions into reports, since one leaving a thread's function
 * would end the process.
 */
#include "platform/vcl/Thread.h"

#include <new>
#include <system_error>
#include <thread>

#include "core/Exceptions.h"

namespace {

std::atomic<int> running{0};
std::atomic<TThread::FailureReport> failureReport{nullptr};

void Report(const Exception& failure) {
    // Loaded once, so the pointer tested is the one called. With no report set, the failure is
    // dropped.
    if (const auto report = failureReport.load()) {
        report(failure);
    }
}

}  // namespace

void TThread::Resume() {
    // Throws unless a shared_ptr already owns the object, as after Create.
    auto self = shared_from_this();
    // Counted before the start, so Running includes the thread as soon as Resume returns; a failed
    // start takes it back.
    running.fetch_add(1);
    try {
        std::thread([self = std::move(self)]() mutable {
            self->Body();
            // Last: once the count drops, the thread touches nothing shared any more.
            self.reset();
            running.fetch_sub(1);
        }).detach();
    } catch (const std::system_error& error) {
        running.fetch_sub(1);
        throw Exception(std::string("Unable to start a thread: ") + error.what());
    } catch (...) {
        running.fetch_sub(1);
        throw;
    }
}

void TThread::Body() {
    try {
        Execute();
    } catch (const Exception& failure) {
        Report(failure);
    } catch (const std::bad_alloc&) {
        Report(Exception("Out of memory"));
    } catch (const std::exception& failure) {
        Report(Exception(failure.what()));
    }
}

int TThread::Running() {
    return running.load();
}

void TThread::SetFailureReport(FailureReport report) {
    failureReport.store(report);
}
