// Wake-ups between two processes through a futex word in shared memory. The
// poster bumps the word's sequence and wakes sleepers only when the waiter
// count says there are any; a waiter announces itself, re-checks its
// condition and sleeps on the sequence value it saw, for at most one slice.
// Every value read from the word may have been forged by the peer: it only
// ever decides whether a futex call is made, never what memory is touched.
#pragma once

#include "ipc_rpc/linux/shm_control_page.h"

#include <chrono>
#include <cstdint>

namespace ipc_rpc::impl {

class futex_wake {
public:
    /// Publishes one event: one sleeper is woken.
    static void post(wake_word& word) noexcept;
    /// Wakes every sleeper of both processes, whatever the waiter count says.
    static void post_all(wake_word& word) noexcept;
    /// Whether the waiter count says anyone waits (or is about to): read
    /// after the condition a waiter checks has changed, a waiter that missed
    /// the change is counted (both are sequentially consistent).
    static bool has_waiters(wake_word& word) noexcept;

    /// Polls of the condition before a waiter sleeps: the peer often answers
    /// within a few microseconds, and a sleep and its wake-up cost more.
    static constexpr int spin_polls = 200;
    /// A polling waiter gives its CPU up after this many polls: the thread
    /// it waits for (or one the scheduler has just woken next to it) may be
    /// queued on the same CPU, and would otherwise wait for the whole poll.
    static constexpr int polls_per_yield = 8;

    /// One wait: `ready` is polled `polls` times, then asked again after the
    /// waiter has announced itself, so a post between the caller's check and
    /// the sleep is never lost. Returns after a post, a spurious wake-up or
    /// `slice`.
    template <class Ready>
    static void wait(wake_word& word, std::chrono::nanoseconds slice, Ready&& ready, int polls = spin_polls)
    {
        if (poll(ready, polls))
            return;
        announce(word);
        const uint32_t seen = sequence(word);
        if (!ready())
            sleep(word, seen, slice);
        withdraw(word);
    }

    /// Polls `ready` up to `polls` times, yielding the CPU every few polls;
    /// true as soon as it holds. The bounded poll before any sleep of the
    /// layer, this one's and others'.
    template <class Ready>
    static bool poll(Ready&& ready, int polls = spin_polls)
    {
        for (int poll = 1; poll <= polls; ++poll) {
            if (ready())
                return true;
            relax();
            if (poll % polls_per_yield == 0)
                yield();
        }
        return false;
    }

    /// One pause of a spinning poll (eases the core for its sibling thread).
    static void relax() noexcept;
    /// Lets another thread queued on this CPU run (returns at once when none is).
    static void yield() noexcept;

private:
    static void announce(wake_word& word) noexcept;
    static void withdraw(wake_word& word) noexcept;
    static uint32_t sequence(wake_word& word) noexcept;
    static void sleep(wake_word& word, uint32_t seen, std::chrono::nanoseconds slice) noexcept;
};

} // namespace ipc_rpc::impl
