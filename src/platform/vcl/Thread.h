#pragma once

#include <atomic>
#include <memory>

class Exception;

// A thread that runs Execute once.
//
// Threading contract: create the object with Create on any thread, then Resume it once. The
// thread holds a reference to its object until Execute has returned, so the object lives at
// least as long as its thread and is released by whoever drops the last reference. Nobody
// joins the thread; Running tells how many have not ended yet. A failure escaping Execute goes
// to the failure report set with SetFailureReport, from the thread itself.
class TThread : public std::enable_shared_from_this<TThread> {
public:
    using FailureReport = void (*)(const Exception& failure);

    virtual ~TThread() = default;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    template <class T, class... Args>
    static std::shared_ptr<T> Create(Args&&... args) {
        return std::shared_ptr<T>(new T(std::forward<Args>(args)...));
    }

    // Starts the thread at the platform's normal priority. Throws Exception when the system
    // cannot create a thread.
    void Resume();

    // Threads whose Execute has not returned yet, in the whole process.
    static int Running();
    static void SetFailureReport(FailureReport report);

protected:
    TThread() = default;
    virtual void Execute() = 0;

private:
    void Body();
};
