// futex(2) calls on the wake words of a packet channel's control page.
#include "ipc_rpc/linux/futex_wake.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <ctime>

namespace ipc_rpc::impl {
namespace {

long futex(uint32_t* word, int operation, uint32_t value, const timespec* timeout) noexcept
{
    // Not FUTEX_PRIVATE_FLAG: the word is shared with another process.
    return ::syscall(SYS_futex, word, operation, value, timeout, nullptr, 0);
}

} // namespace

void futex_wake::post(wake_word& word) noexcept
{
    std::atomic_ref<uint32_t>(word.sequence).fetch_add(1, std::memory_order_seq_cst);
    if (std::atomic_ref<uint32_t>(word.waiters).load(std::memory_order_seq_cst) != 0)
        (void)futex(&word.sequence, FUTEX_WAKE, 1, nullptr);
}

void futex_wake::post_all(wake_word& word) noexcept
{
    std::atomic_ref<uint32_t>(word.sequence).fetch_add(1, std::memory_order_seq_cst);
    (void)futex(&word.sequence, FUTEX_WAKE, INT_MAX, nullptr);
}

bool futex_wake::has_waiters(wake_word& word) noexcept
{
    return std::atomic_ref<uint32_t>(word.waiters).load(std::memory_order_seq_cst) != 0;
}

void futex_wake::relax() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

void futex_wake::yield() noexcept
{
    (void)::sched_yield();
}

void futex_wake::announce(wake_word& word) noexcept
{
    std::atomic_ref<uint32_t>(word.waiters).fetch_add(1, std::memory_order_seq_cst);
}

void futex_wake::withdraw(wake_word& word) noexcept
{
    std::atomic_ref<uint32_t>(word.waiters).fetch_sub(1, std::memory_order_seq_cst);
}

uint32_t futex_wake::sequence(wake_word& word) noexcept
{
    return std::atomic_ref<uint32_t>(word.sequence).load(std::memory_order_seq_cst);
}

void futex_wake::sleep(wake_word& word, uint32_t seen, std::chrono::nanoseconds slice) noexcept
{
    if (slice.count() <= 0)
        return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(slice);
    const timespec timeout{static_cast<time_t>(seconds.count()), static_cast<long>((slice - seconds).count())};
    // EAGAIN (the sequence moved on), EINTR and ETIMEDOUT all end the wait;
    // the caller looks at its condition again either way.
    (void)futex(&word.sequence, FUTEX_WAIT, seen, &timeout);
}

} // namespace ipc_rpc::impl
