// Kernel-set selection and the vector kernels' geometry predicates.
#include "img_pipe/kernel_set_selection.h"

#include "img_pipe/cpu_features.h"
#include "img_pipe/geometry_checks.h"

#include <algorithm>

namespace img_pipe {
namespace {

// What each vector set's code is compiled for: the set runs only where the
// processor has all of it.
constexpr uint32_t sse_set_needs = cpu_ssse3 | cpu_sse41;
constexpr uint32_t avx2_set_needs = cpu_avx | cpu_avx2 | cpu_fma;

// True only when mask holds every one of bits; a processor with AVX2 but no FMA thus fails
// avx2_set_needs.
bool has(uint32_t mask, uint32_t bits) noexcept
{
    return (mask & bits) == bits;
}

bool allowed(const kernel_set& set, uint32_t effective) noexcept
{
    // Widened before the complement, so the upper 32 bits become ones and a required bit above bit
    // 31 rejects the set. Required 0x20 against effective 0x1 leaves 0x20, so that set is refused.
    return (set.required_mask & ~uint64_t{effective}) == 0;
}

} // namespace

std::vector<kernel_set> select_kernel_sets(uint32_t requested, uint32_t detected)
{
    // A requested bit the processor lacks never selects a set.
    const uint32_t effective = (requested & detected) | cpu_generic;
    std::vector<kernel_set> sets;
    sets.reserve(3);
    // The processor must have all three features, but the request has to name only the AVX2 bit.
    // The SSE branch below filters the request through allowed alone.
    if (has(detected, avx2_set_needs) && has(effective, cpu_avx2)) {
        kernel_set avx2 = avx2_kernel_set();
        if (allowed(avx2, effective))
            sets.push_back(avx2);
    }
    if (has(detected, sse_set_needs)) {
        kernel_set sse = sse_kernel_set();
        if (allowed(sse, effective))
            sets.push_back(sse);
    }
    // Goes last because searches take the first set that answers; ahead of the vector sets it
    // would hide their kernels.
    sets.push_back(generic_kernel_set());
    return sets;
}

std::vector<kernel_set> select_kernel_sets(uint32_t requested)
{
    return select_kernel_sets(requested, cpu_feature_mask());
}

std::vector<uint32_t> kernel_set_masks(uint32_t requested)
{
    std::vector<uint32_t> masks;
    for (const kernel_set& set : select_kernel_sets(requested))
        masks.push_back(static_cast<uint32_t>(set.required_mask));
    return masks;
}

std::vector<uint32_t> available_kernel_set_masks()
{
    // Requesting exactly what was detected leaves the request nothing to filter out.
    return kernel_set_masks(cpu_feature_mask());
}

namespace {

// Every product below is formed in 64 bits: widths and pitches come from
// image descriptors, and a wrapped product must not pass a check.
using geometry_checks::covers;
using geometry_checks::even_positive;

// bytes_per_sample is 64-bit so that it widens each product. For w = 10 and two bytes per sample,
// a_pitch must be at least 20, both p_pitch and q_pitch at least 80, and a destination row holds
// 160 bytes.
bool planes_ok(int32_t w, int32_t h, int32_t a_pitch, int32_t q_pitch, int32_t p_pitch, int32_t dst_pitch,
               int32_t dst_size, int64_t bytes_per_sample) noexcept
{
    return w >= 1 && h >= 1 && a_pitch >= bytes_per_sample * w &&
           covers(dst_size, 8 * bytes_per_sample * w, dst_pitch, h) &&
           std::min(p_pitch, q_pitch) >= 4 * bytes_per_sample * w;
}

} // namespace

bool check_geometry_half_x8_b(int32_t w, int32_t h, int32_t src_pitch, int32_t dst_pitch, int32_t dst_size) noexcept
{
    // For 6 x 4 the source pitch must be at least 12, and the destination needs 2 rows of 24
    // bytes.
    return even_positive(w, h) && src_pitch >= 2 * int64_t{w} && covers(dst_size, 8 * int64_t{w / 2}, dst_pitch, h / 2);
}

bool check_geometry_quad_rows(int32_t w, int32_t h, int32_t src_pitch, int32_t dst_pitch, int32_t dst_size) noexcept
{
    // Four destination rows for each pair of source rows: 6 x 4 needs 8 rows of 3 bytes.
    return even_positive(w, h) && src_pitch >= w && covers(dst_size, w / 2, dst_pitch, 4 * int64_t{h / 2});
}

bool check_geometry_quad_rows_x2(int32_t w, int32_t h, int32_t src_pitch, int32_t dst_pitch,
                                 int32_t dst_size) noexcept
{
    // Row counts match check_geometry_quad_rows while the byte widths double: 6 x 4 needs 8 rows
    // of 6 bytes.
    return even_positive(w, h) && src_pitch >= 2 * int64_t{w} &&
           covers(dst_size, 2 * int64_t{w / 2}, dst_pitch, 4 * int64_t{h / 2});
}

bool check_geometry_planes_x8(int32_t w, int32_t h, int32_t a_pitch, int32_t q_pitch, int32_t p_pitch,
                              int32_t dst_pitch, int32_t dst_size) noexcept
{
    return planes_ok(w, h, a_pitch, q_pitch, p_pitch, dst_pitch, dst_size, 1);
}

bool check_geometry_planes_x16(int32_t w, int32_t h, int32_t a_pitch, int32_t q_pitch, int32_t p_pitch,
                               int32_t dst_pitch, int32_t dst_size) noexcept
{
    return planes_ok(w, h, a_pitch, q_pitch, p_pitch, dst_pitch, dst_size, 2);
}

} // namespace img_pipe
