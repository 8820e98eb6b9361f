// The memory of a large call result, kept by the thread that ran the call
// for its next call. A result block of a megabyte is fresh memory each time
// otherwise: the service gives every block of that size back to the system
// when it is freed (see the server), and writing the next one page-faults
// 256 times, which costs more than moving the bytes. Once the block has
// gone to the peer (copied into a result file), its memory goes back here.
//
// One block per thread, only on threads that run calls (that
// took from the cache) and only up to max_kept_bytes, so an idle service
// holds at most a few megabytes this way.
#pragma once

#include <cstddef>
#include <vector>

namespace ipc_rpc::impl {

inline constexpr std::size_t max_kept_output_bytes = 2u << 20;

/// An empty vector, with the memory this thread kept when it has some.
std::vector<std::byte> take_call_output() noexcept;
/// Keeps `block`'s memory for this thread's next call when it is worth it.
void keep_call_output(std::vector<std::byte>&& block) noexcept;

} // namespace ipc_rpc::impl
