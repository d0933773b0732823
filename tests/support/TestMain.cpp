// The main of every test program: GoogleTest's, with each test's time bound watched.
#include <gtest/gtest.h>

#include "support/TimeBound.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    WatchTimeBounds(&argc, argv);
    return RUN_ALL_TESTS();
}
