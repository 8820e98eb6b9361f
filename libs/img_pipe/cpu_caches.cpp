// Cache sizes from sysconf, which on x86 reads them from CPUID.
#include "img_pipe/cpu_caches.h"

#include <unistd.h>

#include <algorithm>

namespace img_pipe {
namespace {

int64_t read_last_level_cache_bytes() noexcept
{
    long largest = 0;
    for (const int name : {_SC_LEVEL1_DCACHE_SIZE, _SC_LEVEL2_CACHE_SIZE, _SC_LEVEL3_CACHE_SIZE,
                           _SC_LEVEL4_CACHE_SIZE})
        largest = std::max(largest, sysconf(name)); // -1 or 0 when not reported
    return largest;
}

} // namespace

int64_t last_level_cache_bytes() noexcept
{
    static const int64_t bytes = read_last_level_cache_bytes();
    return bytes;
}

} // namespace img_pipe
