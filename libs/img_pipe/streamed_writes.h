// A count of the kernel calls that wrote their destination with streaming
// stores (the large-destination route of the 4:2:2 to BGRa8 writers): the
// bytes of either route are the same, so tests read this to see which one a
// conversion took. Defined in a file built for any processor, so the
// vector-set kernels share one count.
#pragma once

#include <cstdint>

namespace img_pipe {

/// Counts one kernel call (a stripe or a whole image) that streamed.
void count_streamed_write() noexcept;

/// The calls counted since the process started.
uint64_t streamed_writes() noexcept;

} // namespace img_pipe
