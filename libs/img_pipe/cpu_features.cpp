// CPUID and XGETBV reading.
#include "img_pipe/cpu_features.h"

#include <cpuid.h>

namespace img_pipe {
namespace {

constexpr uint32_t bit(unsigned n) noexcept
{
    return uint32_t{1} << n;
}

// XCR0: x87, SSE and AVX (YMM upper halves) state; opmask, ZMM0-15 upper
// halves and ZMM16-31 for AVX-512.
constexpr uint64_t xcr0_avx = 0x6;
// 0xE6 is 0x6 plus bits 5 to 7, so a register value that passes this test also passes the AVX one.
constexpr uint64_t xcr0_avx512 = 0xE6;

// xgetbv raises an invalid-opcode fault unless the operating system has enabled XSAVE, so a caller
// must first see OSXSAVE (leaf 1 ecx bit 27) set.
uint64_t read_xcr0() noexcept
{
    uint32_t eax = 0;
    uint32_t edx = 0;
    // xgetbv with ecx = 0, written as bytes so the file needs no -mxsave.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(eax), "=d"(edx) : "c"(0));
    return uint64_t{edx} << 32 | eax;
}

} // namespace

uint32_t cpu_mask_from_cpuid(const cpuid_words& w) noexcept
{
    uint32_t mask = cpu_generic;
    if (w.leaf1_ecx & bit(9))
        mask |= cpu_ssse3;
    if (w.leaf1_ecx & bit(19))
        mask |= cpu_sse41;
    if (w.leaf1_ecx & bit(20))
        mask |= cpu_sse42;
    // Both state bits must be set, hence the comparison instead of a test for non-zero: an xcr0 of
    // 0x2 saves the SSE state alone and fails.
    const bool os_saves_avx = (w.leaf1_ecx & bit(27)) != 0 && (w.xcr0 & xcr0_avx) == xcr0_avx;
    // FMA, AES, GFNI and VPCLMULQDQ are tested after this return, so a processor that reports AES
    // without usable AVX gets no cpu_aes.
    if (!(w.leaf1_ecx & bit(28)) || !os_saves_avx)
        return mask;
    mask |= cpu_avx;
    if (w.leaf7_ebx & bit(5))
        mask |= cpu_avx2;
    if (w.leaf1_ecx & bit(12))
        mask |= cpu_fma;
    if (w.leaf1_ecx & bit(25))
        mask |= cpu_aes;
    if (w.leaf7_ecx & bit(8))
        mask |= cpu_gfni;
    if (w.leaf7_ecx & bit(10))
        mask |= cpu_vpclmulqdq;
    // With xcr0 at 0x7 the mask can hold AVX2 but gains no AVX-512 bit, whatever leaf 7 reports.
    if ((w.xcr0 & xcr0_avx512) != xcr0_avx512 || !(w.leaf7_ebx & bit(16)))
        return mask;
    mask |= cpu_avx512f;
    const struct {
        uint32_t word;
        unsigned bit_number;
        uint32_t feature;
    } avx512[] = {
        {w.leaf7_ebx, 28, cpu_avx512cd},   {w.leaf7_ebx, 30, cpu_avx512bw},   {w.leaf7_ebx, 17, cpu_avx512dq},
        {w.leaf7_ebx, 31, cpu_avx512vl},   {w.leaf7_ebx, 21, cpu_avx512ifma}, {w.leaf7_ecx, 1, cpu_avx512vbmi},
        {w.leaf7_ecx, 14, cpu_avx512vpopcntdq}, {w.leaf7_ecx, 11, cpu_avx512vnni}, {w.leaf7_ecx, 6, cpu_avx512vbmi2},
        {w.leaf7_ecx, 12, cpu_avx512bitalg},
    };
    for (const auto& f : avx512)
        if (f.word & bit(f.bit_number))
            mask |= f.feature;
    return mask;
}

uint32_t detect_cpu_features() noexcept
{
    cpuid_words words;
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return cpu_generic;
    words.leaf1_ecx = ecx;
    // Fails when the processor has no leaf 7; its words then stay zero, which reads as no AVX2,
    // GFNI, VPCLMULQDQ or AVX-512.
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
        words.leaf7_ebx = ebx;
        words.leaf7_ecx = ecx;
    }
    if (words.leaf1_ecx & bit(27))
        words.xcr0 = read_xcr0();
    return cpu_mask_from_cpuid(words);
}

uint32_t cpu_feature_mask() noexcept
{
    static const uint32_t mask = detect_cpu_features();
    return mask;
}

// Tests from the highest level down, so a mask of 0x3F gives "AVX2". SSE4.2 has no name of its
// own: 0xF gives "SSE4.1".
std::string cpu_level_name(uint32_t mask)
{
    if (mask & cpu_avx512f)
        return "avx512f";
    if (mask & cpu_avx2)
        return "AVX2";
    if (mask & cpu_avx)
        return "AVX1";
    if (mask & cpu_sse41)
        return "SSE4.1";
    if (mask & cpu_ssse3)
        return "SSSE3";
    if (mask & cpu_generic)
        return "C";
    return "Unspecified";
}

} // namespace img_pipe
