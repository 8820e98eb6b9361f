// The futex semaphore and the quit-signal handler.
#include "gds_service/unix/quit_semaphore.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>

#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace unix {

namespace {

// Turns SIGTERM and SIGINT into a count that a thread can sleep on. The handler adds one to an
// atomic, which doubles as the futex word, and writes to an eventfd. Taking one from the count
// leaves the eventfd unread, so the descriptor stays readable after the first release. The
// process-wide object is built on first use, which opens a descriptor, so that happens before the
// handlers go in.
static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "the count is used as a futex word");

int* futex_word(std::atomic<int>& count) noexcept
{
    return reinterpret_cast<int*>(&count);
}

void futex_wake_all(std::atomic<int>& count) noexcept
{
    ::syscall(SYS_futex, futex_word(count), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void futex_wait(std::atomic<int>& count, int expected) noexcept
{
    ::syscall(SYS_futex, futex_word(count), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

} // namespace

quit_semaphore::quit_semaphore() noexcept : wake_descriptor_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

quit_semaphore::~quit_semaphore()
{
    if (wake_descriptor_ >= 0)
        ::close(wake_descriptor_);
}

void quit_semaphore::release() noexcept
{
    // A signal can land between a failed call and its look at errno; the futex call and the write
    // may both change errno, so the interrupted code gets its own value back.
    const int saved_errno = errno;
    // fetch_add returns the old count: 0 to 1 wakes the waiters, 1 to 2 skips the call, as waiters
    // sleep only on a count that is not positive.
    if (count_.fetch_add(1) <= 0)
        futex_wake_all(count_);
    if (wake_descriptor_ >= 0) {
        const uint64_t one = 1;
        (void)::write(wake_descriptor_, &one, sizeof one);
    }
    errno = saved_errno;
}

void quit_semaphore::acquire() noexcept
{
    for (;;) {
        int current = count_.load();
        if (current > 0) {
            // Of two waiters woken by one release, one moves the count from 1 to 0; the other's
            // exchange fails, and it loads 0 and sleeps again.
            if (count_.compare_exchange_weak(current, current - 1))
                return;
            continue;
        }
        futex_wait(count_, current); // returns at once when the count moved meanwhile
    }
}

quit_semaphore& quit_signal_semaphore() noexcept
{
    static quit_semaphore semaphore;
    return semaphore;
}

void on_quit_signal(int signal_number) noexcept
{
    if (signal_number != SIGTERM && signal_number != SIGINT)
        return;
    quit_signal_semaphore().release();
}

void install_quit_signal_handlers() noexcept
{
    (void)quit_signal_semaphore();
    struct sigaction action{};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    (void)::sigaction(SIGTERM, &action, nullptr);
    (void)::sigaction(SIGINT, &action, nullptr);
}

void wait_for_quit_signal() noexcept
{
    install_quit_signal_handlers();
    quit_signal_semaphore().acquire();
}

} // namespace unix
