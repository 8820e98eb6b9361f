// The processor's cache sizes as the kernels need them to choose between
// ordinary and streaming stores: read once per process from what the
// processor and the operating system say about the caches a core reaches.
#pragma once

#include <cstdint>
#include <filesystem>

namespace img_pipe {

/// Bytes of the largest cache the calling core reaches (its last level: the
/// one instance it shares with its neighbours, not all instances of the
/// package added up): last_level_cache_bytes_from(read_cache_reports()),
/// read once; never 0.
int64_t last_level_cache_bytes() noexcept;

/// What each source says about the last-level cache, 0 where it says
/// nothing.
struct cache_reports {
    int64_t processor = 0;  ///< the deterministic cache leaf (CPUID 4, or 0x8000001D on AMD)
    int64_t kernel = 0;     ///< the operating system's list for processor 0 (sysfs)
    int64_t c_library = 0;  ///< sysconf
};

/// The largest figure a processor's own description of one cache is taken
/// up to: above the largest single cache made (about 504 MiB, one mesh
/// shared by a whole package), so a larger one is made up by a hypervisor.
inline constexpr int64_t processor_cache_limit = int64_t{1} << 30;

/// The largest figure the operating system's is taken up to. It is asked
/// only where the processor does not describe its caches, which is under a
/// hypervisor that hides them; the system then works from the older leaves,
/// which give the whole package's last level on some processors (256 MiB
/// and 508 MiB on AMD EPYCs whose cores each reach 32 MiB). 128 MiB is
/// above the largest cache a core of a chiplet processor reaches (96 MiB
/// with stacked cache) and the last levels of every processor below the
/// largest server meshes, and below those package figures.
inline constexpr int64_t system_cache_limit = int64_t{128} << 20;

/// Where nothing says a believable figure: a common last level that one
/// core reaches (an AMD core complex's, a recent Intel desktop's). A frame
/// of 4096x3000 BGRa8 (49 MB) is above it, one of 1920x1200 (9.2 MB) below.
inline constexpr int64_t default_last_level_cache = int64_t{32} << 20;

/// The processor's figure if in 1 .. processor_cache_limit, else the
/// kernel's, else the C library's, each if in 1 .. system_cache_limit,
/// else default_last_level_cache.
int64_t last_level_cache_bytes_from(const cache_reports& reports) noexcept;

/// The four registers (eax, ebx, ecx, edx) of one CPUID leaf and subleaf.
struct cpuid_registers {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
using cpuid_reader = cpuid_registers (*)(uint32_t leaf, uint32_t subleaf);

/// The largest data or unified cache of the processor's deterministic cache
/// leaf as `cpuid` answers (the processor's own instruction, or a stand-in),
/// 0 where there is no such leaf or it lists none.
int64_t processor_last_level_cache_bytes(cpuid_reader cpuid) noexcept;

/// The largest data or unified cache listed under a directory of the form
/// of /sys/devices/system/cpu/cpu0/cache (index*/type, index*/size such as
/// "32768K"), 0 where it lists none or cannot be read.
int64_t listed_last_level_cache_bytes(const std::filesystem::path& directory) noexcept;

/// Every source, read now.
cache_reports read_cache_reports() noexcept;

/// Bytes of one cache from a subleaf of the processor's deterministic cache
/// parameters (CPUID leaf 4, or 0x8000001D on AMD): ways x partitions x line
/// size x sets; 0 for the subleaf that ends the list and for an instruction
/// cache.
int64_t cache_bytes_of_subleaf(uint32_t eax, uint32_t ebx, uint32_t ecx) noexcept;

} // namespace img_pipe
