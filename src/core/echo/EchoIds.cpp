#include "core/echo/EchoIds.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>

namespace {

// The one count of the process: handles and requests of every session take their numbers here.
struct Counts {
    std::mutex lock;
    bool started = false;  // the fields below are drawn
    std::uint16_t nextIdentifier = 0;
    std::uint16_t nextSequence = 0;
};

Counts& ProcessCounts() {
    static Counts counts;
    return counts;
}

// The random start. getrandom blocks only until the kernel's pool is first seeded, early in
// boot, and may be interrupted then.
bool DrawStart(Counts& counts) {
    std::uint16_t start[2];
    ssize_t drawn;
    do {
        drawn = getrandom(start, sizeof start, 0);
    } while (drawn < 0 && errno == EINTR);
    if (drawn != static_cast<ssize_t>(sizeof start)) {
        if (drawn >= 0) {
            errno = EIO;
        }
        return false;
    }
    counts.nextIdentifier = start[0];
    counts.nextSequence = start[1];
    counts.started = true;
    return true;
}

}  // namespace

std::optional<EchoIds> EchoIds::ForNewHandle() {
    Counts& counts = ProcessCounts();
    const std::lock_guard hold(counts.lock);
    if (!counts.started && !DrawStart(counts)) {
        return std::nullopt;
    }
    return EchoIds(counts.nextIdentifier++);
}

std::uint16_t EchoIds::NextSequence() {
    Counts& counts = ProcessCounts();
    const std::lock_guard hold(counts.lock);
    return counts.nextSequence++;
}
