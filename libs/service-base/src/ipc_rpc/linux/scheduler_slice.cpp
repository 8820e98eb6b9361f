// sched_setattr(2) with the thread's own policy and a requested runtime,
// which the fair scheduler takes as the thread's slice.
#include "ipc_rpc/linux/scheduler_slice.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace ipc_rpc::impl {
namespace {

/// The layout sched_setattr(2) reads (the C library has no declaration).
struct scheduling_attributes {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime;
    std::uint64_t deadline;
    std::uint64_t period;
};

/// The thread keeps its policy (a service started under a batch policy
/// stays under it); only its slice changes.
constexpr std::uint64_t keep_policy_flag = 0x08;

/// The shortest slice the kernel grants. A call's work between two waits
/// (a request handed to an executor, a register served from memory) is
/// well within it; a longer piece of work is only taken off its processor
/// more often, never stopped.
constexpr std::chrono::nanoseconds short_slice = std::chrono::microseconds(100);

} // namespace

void use_scheduler_slice(scheduler_slice slice) noexcept
{
    if (slice == scheduler_slice::system_default)
        return;
    // The call sets the nice value too: the thread's own is passed on.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, 0);
    if (nice == -1 && errno != 0)
        return;
    scheduling_attributes attributes{};
    attributes.size = sizeof attributes;
    attributes.flags = keep_policy_flag;
    attributes.nice = nice;
    attributes.runtime = static_cast<std::uint64_t>(short_slice.count());
    // Refused by an older kernel (or for a real-time thread): the thread
    // keeps its slice and works as before.
    (void)::syscall(SYS_sched_setattr, 0, &attributes, 0);
}

} // namespace ipc_rpc::impl
