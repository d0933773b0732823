#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "core/list/AddressStore.h"
#include "platform/vcl/Thread.h"

class EchoService;

// The worker of one ping run: its thread runs PingList once over the rows it was given, and
// lets go of them when the run ends.
class TMyThread : public TThread {
public:
    // Set by the Stop command, never cleared; read by every running worker through PingThread.
    std::atomic<bool> StopRequested{false};

private:
    friend class TThread;
    TMyThread(AddressStore::WorkerView rows, std::shared_ptr<const EchoService> echo);
    void Execute() override;

    // The worker keeps what it uses alive, so a run may outlive the window.
    AddressStore::WorkerView rows_;
    std::shared_ptr<const EchoService> echo_;
};

// The newest worker, as the global PingThread holds it.
//
// Threading contract: the GUI thread replaces it (Ping); every running worker reads the stop
// flag of whichever worker it holds before every row. The lock makes a replaced worker stay
// alive until no reader is looking at it; the last holder releases it.
class WorkerSlot {
public:
    void Replace(std::shared_ptr<TMyThread> worker);
    // Sets the flag of the worker held; false when there is none.
    bool RequestStop();
    bool StopRequested() const;
    std::shared_ptr<TMyThread> Get() const;

private:
    mutable std::mutex lock_;
    std::shared_ptr<TMyThread> worker_;
};
