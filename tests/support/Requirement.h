#pragma once

#include <string>

// What a test needs from the machine it runs on and cannot make itself: a server, a bus,
// network namespaces, root. Without it the test is skipped on a developer's machine, with the
// one line of the reason, and fails where ZENTREL_CI=1 asks for every test to run, as .ci/run
// does. tests/support/Requirement.sh holds the same rule for the test scripts.
//
// Skips or fails the running test; the caller returns when the test has been skipped
// (IsSkipped()) or has failed (HasFailure()). reason says what is missing and, when it can,
// how to get it.
void SkipOrFail(const std::string& reason);
