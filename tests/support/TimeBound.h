#pragma once

// Ends a test that runs past its time bound before ctest's kill would, so that its failure
// names it and shows where it stopped: the test's name, then a backtrace of every thread of
// the process from gdb in batch mode; then it removes the process's scratch folders
// (support/ScratchFolder.h) and calls abort(). ctest gives each test the same bound as
// its TIMEOUT, on the command line (--time-bound=SECONDS; tests/CMakeLists.txt); the
// watchdog fires a quarter of it earlier (at least 5 s, at most 30 s), which leaves gdb its
// time.
//
// Takes --time-bound out of argv; without it, as when a test program is run by hand, tests
// have no bound. Call once, after InitGoogleTest.
void WatchTimeBounds(int* argc, char** argv);
