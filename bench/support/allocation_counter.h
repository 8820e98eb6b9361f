// Counts every allocation of the benchmark process through replaced global
// operator new (plain and over-aligned), so a benchmark can show that a hot
// path allocates nothing.
// Linking this library replaces the allocation functions of the whole program.
#pragma once

#include <cstdint>

#include <sys/types.h>

namespace orv_bench {

/// Allocations through operator new since the program started.
std::uint64_t allocation_count();

/// Allocations through operator new made by the calling thread, for a hot
/// path that runs on one thread while other threads of the benchmark (an
/// emulated device, say) allocate as they like.
std::uint64_t thread_allocation_count();

/// Allocations through operator new made by the thread with this kernel id
/// (gettid), read from any thread; 0 for a thread that never allocated or
/// that started after the first 1024 threads that did.
std::uint64_t allocation_count_of_thread(pid_t tid);

} // namespace orv_bench
