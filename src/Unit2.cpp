/*
 * Runs one ping run per worker thread and keeps the newest worker in a locked slot, where runs
 * poll its stop flag.
 */
#include "Unit2.h"

#include "Unit1.h"

TMyThread::TMyThread(AddressStore::WorkerView rows, std::shared_ptr<const EchoService> echo)
    : rows_(std::move(rows)), echo_(std::move(echo)) {}

void TMyThread::Execute() {
    PingList(std::move(rows_), *echo_);
}

void WorkerSlot::Replace(std::shared_ptr<TMyThread> worker) {
    std::unique_lock guard(lock_);
    worker_.swap(worker);
    guard.unlock();
    // The previous worker, if its thread has ended, is released here, outside the lock.
}

bool WorkerSlot::RequestStop() {
    std::lock_guard guard(lock_);
    if (!worker_) {
        return false;
    }
    worker_->StopRequested.store(true);
    return true;
}

// Tests the worker now held, not the caller's own: after a stop, Replace with a fresh worker makes
// this false again for older runs too.
bool WorkerSlot::StopRequested() const {
    std::lock_guard guard(lock_);
    return worker_ && worker_->StopRequested.load();
}

std::shared_ptr<TMyThread> WorkerSlot::Get() const {
    std::lock_guard guard(lock_);
    return worker_;
}
