#pragma once

#include <cassert>
#include <thread>

// The thread an object belongs to: the one that made it. Its thread-bound operations assert
// that they run there; debug and sanitizer builds check, Release builds (NDEBUG) do not.
class ThreadCheck {
public:
    void AssertOwner() const {
        assert(owner_ == std::this_thread::get_id() && "called off the thread that owns it");
    }

private:
    std::thread::id owner_ = std::this_thread::get_id();
};
