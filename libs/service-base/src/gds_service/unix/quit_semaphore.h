// The quit request of the service program: a counting semaphore that a signal
// handler may release. Releasing only adds to the count, wakes the futex
// waiters and makes a descriptor readable for waiters that also watch a
// terminal; all three are async-signal-safe. One process-wide object serves
// the signal handler; tests may make their own.
#pragma once

#include <atomic>

namespace unix {

class quit_semaphore {
public:
    quit_semaphore() noexcept;
    ~quit_semaphore();
    quit_semaphore(const quit_semaphore&) = delete;
    quit_semaphore& operator=(const quit_semaphore&) = delete;

    /// Adds one; wakes every waiter when the count was not positive before.
    void release() noexcept;
    /// Blocks until the count is positive, then takes one.
    void acquire() noexcept;
    /// True while a release has not been taken by acquire.
    bool requested() const noexcept { return count_.load() > 0; }
    int count() const noexcept { return count_.load(); }
    /// Readable from the first release on; -1 when the system gave none.
    int wake_descriptor() const noexcept { return wake_descriptor_; }

private:
    std::atomic<int> count_{0}; // the futex word
    int wake_descriptor_ = -1;
};

/// The semaphore the quit signals release.
quit_semaphore& quit_signal_semaphore() noexcept;

/// The handler: SIGTERM and SIGINT release the process-wide semaphore; any
/// other number does nothing.
void on_quit_signal(int signal_number) noexcept;

/// Installs on_quit_signal for SIGTERM and SIGINT (no automatic restart of
/// interrupted calls). Creates the semaphore first, so no handler allocates.
void install_quit_signal_handlers() noexcept;

/// Installs the handlers and blocks until a quit signal arrives.
void wait_for_quit_signal() noexcept;

} // namespace unix
