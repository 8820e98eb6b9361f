// The scheduler slice a thread asks for. The kernel's fair scheduler lets a
// woken thread run before the thread on its processor only when its deadline
// (its slice after it woke) comes first; with the default slice of some
// milliseconds a thread that carries a client's call, woken on a processor
// where a busy thread (another process's, or an attacker's) has just started
// its slice, waits up to that slice for a few microseconds of work. A short
// slice lets it in at once; it is asked for per thread, and only by threads
// that run briefly between waits.
#pragma once

namespace ipc_rpc::impl {

enum class scheduler_slice {
    system_default,
    short_for_calls, // the receive threads and executors of the service's clients
};

/// Applies `slice` to the calling thread. A kernel without slices of its
/// own per thread (before 6.12) keeps its default: nothing else changes.
void use_scheduler_slice(scheduler_slice slice) noexcept;

} // namespace ipc_rpc::impl
