// Notes for ThreadSanitizer where a ring slot changes hands. A slot goes to
// the peer and comes back through the control page's atomics, which the
// peer (another process, or another mapping of the same memory) touches at
// addresses of its own: ThreadSanitizer sees neither, so the next writer of
// a slot seemed to race with its last one (reported in the RPC loopback
// test, whose service runs in a child process). Handing a slot over
// releases its address, taking one acquires it. Nothing without
// ThreadSanitizer.
#pragma once

#include <cstddef>
#include <span>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace ipc_rpc::impl {

inline void slot_handed_over([[maybe_unused]] std::span<std::byte> slot) noexcept
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(slot.data());
#endif
}

inline void slot_taken([[maybe_unused]] std::span<std::byte> slot) noexcept
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(slot.data());
#endif
}

} // namespace ipc_rpc::impl
