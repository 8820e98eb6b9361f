// Processor features as the kernel sets need them: one 32-bit mask, computed
// once per process from CPUID and, for the AVX state, from what the operating
// system saves (XGETBV). The mask decides which kernel sets may run.
#pragma once

#include <cstdint>
#include <string>

namespace img_pipe {

enum cpu_feature : uint32_t {
    cpu_generic = 0x1,
    cpu_ssse3 = 0x2,
    cpu_sse41 = 0x4,
    cpu_sse42 = 0x8,
    cpu_avx = 0x10,
    cpu_avx2 = 0x20,
    cpu_fma = 0x40,
    cpu_avx512f = 0x100,
    cpu_avx512cd = 0x200,
    cpu_avx512bw = 0x400,
    cpu_avx512dq = 0x800,
    cpu_avx512vl = 0x1000,
    cpu_avx512ifma = 0x2000,
    cpu_avx512vbmi = 0x4000,
    cpu_avx512vpopcntdq = 0x8000,
    cpu_avx512vnni = 0x10000,
    cpu_avx512vbmi2 = 0x20000,
    cpu_avx512bitalg = 0x40000,
    cpu_gfni = 0x80000,
    cpu_vpclmulqdq = 0x100000,
    cpu_aes = 0x200000,
};

/// The CPUID words the mask is made of (leaf 1 ecx, leaf 7 subleaf 0 ebx and
/// ecx) and the XCR0 register; xcr0 is read only when leaf 1 reports OSXSAVE.
struct cpuid_words {
    uint32_t leaf1_ecx = 0;
    uint32_t leaf7_ebx = 0;
    uint32_t leaf7_ecx = 0;
    uint64_t xcr0 = 0;
};

/// The mask for these CPUID words. AVX and everything above it count only
/// when the operating system saves the YMM state (and the ZMM state for
/// AVX-512); without AVX the mask holds at most the generic and SSE bits.
uint32_t cpu_mask_from_cpuid(const cpuid_words& words) noexcept;

/// Reads the processor afresh.
uint32_t detect_cpu_features() noexcept;

/// The detected mask, computed once.
uint32_t cpu_feature_mask() noexcept;

/// "avx512f", "AVX2", "AVX1", "SSE4.1", "SSSE3", "C" or "Unspecified".
std::string cpu_level_name(uint32_t mask);

} // namespace img_pipe
