// Cache sizes from the processor's deterministic cache parameters (CPUID),
// which describe each cache as one core reaches it; where the processor
// does not describe them (a hypervisor that answers zeros), from the
// operating system, but only a figure one core's cache can have: the C
// library and, without the processor's description, the kernel report the
// last level of the whole package on some processors (an AMD EPYC under
// KVM: 256 MiB or 508 MiB where a core shares 32 MiB), and a frame far
// larger than the cache a core writes through would then never count as
// larger.
#include "img_pipe/cpu_caches.h"

#include <cpuid.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

namespace img_pipe {
namespace {

constexpr uint32_t instruction_cache = 2;

cpuid_registers processor_cpuid(uint32_t leaf, uint32_t subleaf)
{
    cpuid_registers r;
    if (__get_cpuid_max(leaf & 0x80000000u, nullptr) >= leaf)
        __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

// The largest data or unified cache of the deterministic cache leaf, or 0
// when the processor has no such leaf.
int64_t largest_cache_of_leaf(cpuid_reader cpuid, uint32_t leaf) noexcept
{
    if (cpuid(leaf & 0x80000000u, 0).eax < leaf)
        return 0;
    int64_t largest = 0;
    // A processor lists a handful of caches; the bound only guards against
    // a hypervisor that never ends the list.
    for (uint32_t subleaf = 0; subleaf < 16; ++subleaf) {
        const cpuid_registers r = cpuid(leaf, subleaf);
        if ((r.eax & 0x1Fu) == 0)
            break;
        largest = std::max(largest, cache_bytes_of_subleaf(r.eax, r.ebx, r.ecx));
    }
    return largest;
}

int64_t sysconf_last_level_cache_bytes() noexcept
{
    long largest = 0;
    for (const int name : {_SC_LEVEL1_DCACHE_SIZE, _SC_LEVEL2_CACHE_SIZE, _SC_LEVEL3_CACHE_SIZE,
                           _SC_LEVEL4_CACHE_SIZE})
        largest = std::max(largest, sysconf(name)); // -1 or 0 when not reported
    return largest;
}

// "32768K", "512K", "1M", "49152" (bytes); 0 for anything else.
int64_t listed_size_bytes(const std::string& text) noexcept
{
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [rest, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || value <= 0 || end - rest > 1)
        return 0;
    const int shift = rest == end ? 0 : *rest == 'K' ? 10 : *rest == 'M' ? 20 : *rest == 'G' ? 30 : -1;
    if (shift < 0 || value > (int64_t{1} << (62 - shift)))
        return 0;
    return value << shift;
}

bool believable(int64_t bytes, int64_t limit) noexcept
{
    return bytes > 0 && bytes <= limit;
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

int64_t processor_last_level_cache_bytes(cpuid_reader cpuid) noexcept
{
    const cpuid_registers vendor_leaf = cpuid(0, 0);
    char vendor[12];
    std::memcpy(vendor, &vendor_leaf.ebx, 4);
    std::memcpy(vendor + 4, &vendor_leaf.edx, 4);
    std::memcpy(vendor + 8, &vendor_leaf.ecx, 4);
    const bool amd_leaf = std::memcmp(vendor, "AuthenticAMD", 12) == 0 || std::memcmp(vendor, "HygonGenuine", 12) == 0;
    if (amd_leaf) {
        // The leaf exists where the processor has topology extensions.
        if (cpuid(0x80000000u, 0).eax < 0x80000001u || (cpuid(0x80000001u, 0).ecx & (1u << 22)) == 0)
            return 0;
        return largest_cache_of_leaf(cpuid, 0x8000001Du);
    }
    return largest_cache_of_leaf(cpuid, 4);
}

int64_t listed_last_level_cache_bytes(const std::filesystem::path& directory) noexcept
{
    int64_t largest = 0;
    // A processor lists a handful of caches (index0 .. index3 or 4).
    for (int index = 0; index < 16; ++index) {
        const std::filesystem::path dir = directory / ("index" + std::to_string(index));
        std::ifstream type_file(dir / "type"), size_file(dir / "size");
        std::string type, size;
        if (!(type_file >> type) || !(size_file >> size) || type == "Instruction")
            continue;
        largest = std::max(largest, listed_size_bytes(size));
    }
    return largest;
}

cache_reports read_cache_reports() noexcept
{
    cache_reports r;
    r.processor = processor_last_level_cache_bytes(&processor_cpuid);
    r.kernel = listed_last_level_cache_bytes("/sys/devices/system/cpu/cpu0/cache");
    r.c_library = sysconf_last_level_cache_bytes();
    return r;
}

int64_t last_level_cache_bytes_from(const cache_reports& reports) noexcept
{
    if (believable(reports.processor, processor_cache_limit))
        return reports.processor;
    for (const int64_t bytes : {reports.kernel, reports.c_library})
        if (believable(bytes, system_cache_limit))
            return bytes;
    return default_last_level_cache;
}

int64_t last_level_cache_bytes() noexcept
{
    static const int64_t bytes = last_level_cache_bytes_from(read_cache_reports());
    return bytes;
}

} // namespace img_pipe
