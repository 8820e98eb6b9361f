// Starting this test program afresh (fork and exec) to run one helper test
// in a process of its own, as another client of the service would be.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace service_test {

/// The first descriptor number a started helper finds its descriptors at.
inline constexpr int first_handed_descriptor = 3;

struct self_start {
    /// The helper test to run ("suite.DISABLED_name": it runs only when asked for).
    std::string test;
    /// Variables added to this process's environment for the helper.
    std::vector<std::pair<std::string, std::string>> variables;
    /// Descriptors the helper finds at 3, 4, ... in this order; every other
    /// descriptor opened close-on-exec stays behind.
    std::vector<int> descriptors;
    /// The user (and group) the helper runs as; -1 keeps this process's.
    uid_t user = static_cast<uid_t>(-1);
};

/// Forks and execs this program with `start`; the helper's pid, or -1. A
/// forked copy of this threaded program must not run the helper's code
/// itself: it inherits the locks other threads held at the fork (the
/// sanitizer's allocator's among them) and could wait on them for ever. So
/// between fork and exec the child makes no allocation and calls only
/// async-signal-safe functions; the helper's own report goes to /dev/null,
/// its errors stay on this program's.
pid_t start_self(const self_start& start);

} // namespace service_test
