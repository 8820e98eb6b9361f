// The processor's cache sizes as the kernels need them to choose between
// ordinary and streaming stores: read once per process from what the C
// library reports of the processor.
#pragma once

#include <cstdint>

namespace img_pipe {

/// Bytes of the largest cache the processor reports (its last level), or 0
/// when it reports none.
int64_t last_level_cache_bytes() noexcept;

} // namespace img_pipe
