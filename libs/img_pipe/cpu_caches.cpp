// Cache sizes from the processor's deterministic cache parameters (CPUID),
// which describe each cache as one core reaches it. The C library's sysconf
// is only the fallback: on some processors it reports the last level of the
// whole package (an AMD EPYC under KVM: 256 MiB, eight times the 32 MiB a
// core shares), so a frame far larger than the cache a core writes through
// would never count as larger.
#include "img_pipe/cpu_caches.h"

#include <cpuid.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace img_pipe {
namespace {

constexpr uint32_t instruction_cache = 2;

// The largest data or unified cache of the deterministic cache leaf, or 0
// when the processor has no such leaf.
int64_t largest_cache_of_leaf(unsigned leaf) noexcept
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(leaf & 0x80000000u, &eax, &ebx, &ecx, &edx) == 0 || eax < leaf)
        return 0;
    int64_t largest = 0;
    // A processor lists a handful of caches; the bound only guards against
    // a hypervisor that never ends the list.
    for (unsigned subleaf = 0; subleaf < 16; ++subleaf) {
        __cpuid_count(leaf, subleaf, eax, ebx, ecx, edx);
        if ((eax & 0x1Fu) == 0)
            break;
        largest = std::max(largest, cache_bytes_of_subleaf(eax, ebx, ecx));
    }
    return largest;
}

int64_t cpuid_last_level_cache_bytes() noexcept
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0)
        return 0;
    char vendor[12];
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    const bool amd_leaf = std::memcmp(vendor, "AuthenticAMD", 12) == 0 || std::memcmp(vendor, "HygonGenuine", 12) == 0;
    if (amd_leaf) {
        // The leaf exists where the processor has topology extensions.
        if (__get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) == 0 || (ecx & (1u << 22)) == 0)
            return 0;
        return largest_cache_of_leaf(0x8000001Du);
    }
    return largest_cache_of_leaf(4);
}

int64_t sysconf_last_level_cache_bytes() noexcept
{
    long largest = 0;
    for (const int name : {_SC_LEVEL1_DCACHE_SIZE, _SC_LEVEL2_CACHE_SIZE, _SC_LEVEL3_CACHE_SIZE,
                           _SC_LEVEL4_CACHE_SIZE})
        largest = std::max(largest, sysconf(name)); // -1 or 0 when not reported
    return largest;
}

int64_t read_last_level_cache_bytes() noexcept
{
    const int64_t from_cpuid = cpuid_last_level_cache_bytes();
    return from_cpuid > 0 ? from_cpuid : sysconf_last_level_cache_bytes();
}

} // namespace

int64_t cache_bytes_of_subleaf(uint32_t eax, uint32_t ebx, uint32_t ecx) noexcept
{
    const uint32_t type = eax & 0x1Fu;
    if (type == 0 || type == instruction_cache)
        return 0;
    const int64_t ways = (ebx >> 22) + 1;
    const int64_t partitions = ((ebx >> 12) & 0x3FFu) + 1;
    const int64_t line = (ebx & 0xFFFu) + 1;
    const int64_t sets = int64_t{ecx} + 1;
    return ways * partitions * line * sets;
}

int64_t last_level_cache_bytes() noexcept
{
    static const int64_t bytes = read_last_level_cache_bytes();
    return bytes;
}

} // namespace img_pipe
