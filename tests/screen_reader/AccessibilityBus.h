#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

// A desktop session's buses as a screen reader finds them, private to one test: a session bus
// of our own, and on it the AT-SPI bus launcher, which starts the accessibility bus and,
// through it, the registry, with the screen reader marked as running. Every socket is a file
// in the folder given, so that a program in another network namespace reaches it as well.
//
// Threading contract: one thread uses it; it owns the processes (see ChildProcess).
class AccessibilityBus {
public:
    // Returns once the launcher answers on the session bus. Throws std::runtime_error.
    explicit AccessibilityBus(const std::string& folder);
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    // DBUS_SESSION_BUS_ADDRESS, and the runtime folder where the accessibility bus lives.
    const std::vector<std::string>& Environment() const { return environment_; }
    // That environment given to this process, before Qt reads it.
    void Enter() const;

private:
    std::string folder_;
    std::vector<std::string> environment_;
    std::optional<ChildProcess> session_;
    std::optional<ChildProcess> launcher_;
};

// Skips or fails the running test (see SkipOrFail) when this system lacks what the buses and
// the client need; the caller returns when the test has been skipped or has failed.
void RequireAccessibilityBus();

// The command that runs the AT-SPI client script with Debian's python, which has pyatspi.
std::vector<std::string> AtspiClientCommand(const std::vector<std::string>& arguments = {});
