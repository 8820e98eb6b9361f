// The processor's cache sizes as the kernels need them to choose between
// ordinary and streaming stores: read once per process from the processor's
// description of the caches a core reaches.
#pragma once

#include <cstdint>

namespace img_pipe {

/// Bytes of the largest cache the calling core reaches (its last level: the
/// one instance it shares with its neighbours, not all instances of the
/// package added up), or 0 when the processor reports none.
int64_t last_level_cache_bytes() noexcept;

/// Bytes of one cache from a subleaf of the processor's deterministic cache
/// parameters (CPUID leaf 4, or 0x8000001D on AMD): ways x partitions x line
/// size x sets; 0 for the subleaf that ends the list and for an instruction
/// cache.
int64_t cache_bytes_of_subleaf(uint32_t eax, uint32_t ebx, uint32_t ecx) noexcept;

} // namespace img_pipe
