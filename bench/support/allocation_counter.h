// Counts every allocation of the benchmark process through replaced global
// operator new (plain and over-aligned), so a benchmark can show that a hot
// path allocates nothing.
// Linking this library replaces the allocation functions of the whole program.
#pragma once

#include <cstdint>

namespace orv_bench {

/// Allocations through operator new since the program started.
std::uint64_t allocation_count();

/// Allocations through operator new made by the calling thread, for a hot
/// path that runs on one thread while other threads of the benchmark (an
/// emulated device, say) allocate as they like.
std::uint64_t thread_allocation_count();

} // namespace orv_bench
