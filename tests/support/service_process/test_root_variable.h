// Points the programs' fixed system paths at a test's sandbox (the
// variable ORV_GENTL_TEST_ROOT) while other threads of the test process
// read the environment.
//
// glibc's setenv of a variable that is not there yet moves the whole
// environment to a new array and frees the old one, and unsetenv shifts
// the entries in place, both under a getenv that another thread (the
// emulated bus's, umockdev's, the library's) may be running: it then reads
// freed or moved memory (seen as a crash in getenv in about 1 of 200 runs
// of a test's first case). Overwriting a variable that exists only swaps
// one pointer, and glibc keeps the old text. So the variable is made,
// empty (which the programs take as unset), before main runs, and tests
// only ever overwrite it.
#pragma once

#include <filesystem>

namespace service_test {

/// Every system path of a program started or loaded from now on lies below `root`.
void point_test_root(const std::filesystem::path& root);
/// The system paths are the real ones again.
void clear_test_root();

} // namespace service_test
