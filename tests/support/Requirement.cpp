/*
 * Only the exact value 1 selects failure: unset, empty or "true" skips. Either macro returns from
 * this function alone.
 */
#include "support/Requirement.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

void SkipOrFail(const std::string& reason) {
    const char* ci = std::getenv("ZENTREL_CI");
    if (ci != nullptr && std::string_view(ci) == "1") {
        FAIL() << reason << "; ZENTREL_CI=1 requires it";
    }
    GTEST_SKIP() << reason << "; ZENTREL_CI=1 makes this a failure";
}
