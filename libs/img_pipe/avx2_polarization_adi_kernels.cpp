// AVX2 angle, degree and intensity of 8-bit polarizer cells ("ADI1" and
// "ADp1"), 16 cells a step: sums and differences in 16-bit lanes, the angle
// and magnitude of 8 cells by one gather from the shared grid, and the
// degree computed instead of read from the ratio table: the truncated
// quotient (255 m) / S0 from a refined reciprocal estimate, checked and
// corrected by one step with exact products of small integers, equals the
// table's entry byte for byte.
#include "img_pipe/simd_polarization_kernels.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/generic_pixel_access.h"
#include "img_pipe/kernel_set_selection.h"
#include "img_pipe/polarization_geometry.h"
#include "img_pipe/polarization_luts.h"

#include <immintrin.h>

#include <cstddef>

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;
using pixel_access::row_of;

constexpr int32_t cells_a_step = 16;

struct adi8_bytes {
    __m128i angle, degree, intensity; // one byte a cell
};

// 1 / a from the estimate and one Newton step, r (2 - a r).
inline __m256 reciprocal(__m256 a)
{
    const __m256 r = _mm256_rcp_ps(a);
    return _mm256_mul_ps(r, _mm256_fnmadd_ps(a, r, _mm256_set1_ps(2.0f)));
}

// Codes of 8 cells from their sums and differences (32-bit lanes).
struct adi8_lanes {
    __m256i angle, degree;
};

inline adi8_lanes codes_of(const polarization_luts& tables, __m256i s0, __m256i s1, __m256i s2)
{
    adi8_lanes out;
    // Angle and magnitude: one 32-bit read a cell that ends with the
    // cell's grid entry (the entry before it lies in the unused row or
    // column of -256 at worst, still inside the grid).
    const __m256i entry = _mm256_add_epi32(s2, _mm256_slli_epi32(s1, 9));
    const __m256i words = _mm256_i32gather_epi32(reinterpret_cast<const int*>(tables.origin - 2), entry, 2);
    out.angle = _mm256_and_si256(_mm256_srli_epi32(words, 16), _mm256_set1_epi32(0xFF));
    const __m256 magnitude = _mm256_cvtepi32_ps(_mm256_srli_epi32(words, 24));
    const __m256 f0 = _mm256_cvtepi32_ps(s0);
    // Degree: min(255, (255 m) / S0) truncated, 0 where S0 is 0. Every
    // product below is an integer under 2^17, so exact: the estimate's
    // quotient q is moved down when q S0 > 255 m, up when (q + 1) S0 <= 255 m.
    const __m256 numerator = _mm256_mul_ps(magnitude, _mm256_set1_ps(255.0f));
    const __m256 divisor = _mm256_max_ps(f0, _mm256_set1_ps(1.0f));
    __m256 q = _mm256_floor_ps(_mm256_mul_ps(numerator, reciprocal(divisor)));
    const __m256 one = _mm256_set1_ps(1.0f);
    q = _mm256_sub_ps(q, _mm256_and_ps(_mm256_cmp_ps(_mm256_mul_ps(q, divisor), numerator, _CMP_GT_OQ), one));
    q = _mm256_add_ps(q, _mm256_and_ps(_mm256_cmp_ps(_mm256_fmadd_ps(q, divisor, divisor), numerator, _CMP_LE_OQ), one));
    const __m256 s0_zero = _mm256_cmp_ps(f0, _mm256_setzero_ps(), _CMP_EQ_OQ);
    out.degree = _mm256_andnot_si256(_mm256_castps_si256(s0_zero),
                                     _mm256_min_epi32(_mm256_cvttps_epi32(q), _mm256_set1_epi32(255)));
    return out;
}

// Two vectors of 8 codes (cells 0-7 and 8-15) as 16 bytes in cell order.
inline __m128i to_bytes(__m256i first, __m256i second)
{
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), 0xD8);
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

inline __m256i widen_first(__m256i v)
{
    return _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v));
}

inline __m256i widen_second(__m256i v)
{
    return _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1));
}

// The 16 cells whose top rows start at top and bottom rows at bottom.
inline __attribute__((always_inline)) adi8_bytes adi8_step(const polarization_luts& tables, const uint8_t* top, const uint8_t* bottom)
{
    const __m256i tv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top));
    const __m256i bv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom));
    const __m256i low = _mm256_set1_epi16(0x00FF);
    const __m256i i90 = _mm256_and_si256(tv, low), i45 = _mm256_srli_epi16(tv, 8);
    const __m256i i135 = _mm256_and_si256(bv, low), i0 = _mm256_srli_epi16(bv, 8);
    const __m256i s0 = _mm256_add_epi16(i0, i90);
    const __m256i s1 = _mm256_sub_epi16(i0, i90);
    const __m256i s2 = _mm256_sub_epi16(i45, i135);
    const adi8_lanes first = codes_of(tables, widen_first(s0), widen_first(s1), widen_first(s2));
    const adi8_lanes second = codes_of(tables, widen_second(s0), widen_second(s1), widen_second(s2));
    const __m256i intensity = _mm256_srli_epi16(_mm256_add_epi16(s0, _mm256_set1_epi16(1)), 1);
    const adi8_bytes out{to_bytes(first.angle, second.angle), to_bytes(first.degree, second.degree),
                   _mm_packus_epi16(_mm256_castsi256_si128(intensity), _mm256_extracti128_si256(intensity, 1))};
    return out;
}

bool passes(geometry_check_fn check, const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    return src.width >= 2 * cells_a_step && dst.planes[0].data != nullptr && src.planes[0].data != nullptr &&
           check(src.width, src.height, src.planes[0].pitch, dst.planes[0].pitch, dst.size);
}

// Calls write(destination row, first cell, codes) for every step of every
// row pair; the last step of a row ends at the row's end and may rewrite
// cells with the same values.
template <typename Write>
void for_each_step(const img::img_descriptor& src, Write write)
{
    const polarization_luts& tables = init_polarization_luts();
    const int32_t cells = src.width / 2;
    for (int32_t j = 0; j < src.height / 2; ++j) {
        const uint8_t* top = row_of(src.planes[0], 2 * j);
        const uint8_t* bottom = row_of(src.planes[0], 2 * j + 1);
        int32_t x = 0;
        for (; x + cells_a_step <= cells; x += cells_a_step)
            write(j, x, adi8_step(tables, top + 2 * static_cast<std::ptrdiff_t>(x), bottom + 2 * static_cast<std::ptrdiff_t>(x)));
        if (x < cells) {
            const std::ptrdiff_t last = cells - cells_a_step;
            write(j, static_cast<int32_t>(last), adi8_step(tables, top + 2 * last, bottom + 2 * last));
        }
    }
}

inline void store16(uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

} // namespace

namespace kernels_avx2 {

void pol_adi8(img::img_descriptor dst, img::img_descriptor src)
{
    if (!passes(&check_geometry_half_x4_b, dst, src))
        return;
    for_each_step(src, [&](int32_t j, int32_t x, const adi8_bytes& c) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i ad_low = _mm_unpacklo_epi8(c.angle, c.degree), ad_high = _mm_unpackhi_epi8(c.angle, c.degree);
        const __m128i i_low = _mm_unpacklo_epi8(c.intensity, zero), i_high = _mm_unpackhi_epi8(c.intensity, zero);
        uint8_t* out = row_of(dst.planes[0], j) + static_cast<std::ptrdiff_t>(x) * 4;
        store16(out, _mm_unpacklo_epi16(ad_low, i_low));
        store16(out + 16, _mm_unpackhi_epi16(ad_low, i_low));
        store16(out + 32, _mm_unpacklo_epi16(ad_high, i_high));
        store16(out + 48, _mm_unpackhi_epi16(ad_high, i_high));
    });
}

void pol_adi8_planar(img::img_descriptor dst, img::img_descriptor src)
{
    if (!passes(&check_geometry_quad_rows, dst, src))
        return;
    const int32_t rows = src.height / 2;
    for_each_step(src, [&](int32_t j, int32_t x, const adi8_bytes& c) {
        store16(row_of(dst.planes[0], j) + x, c.angle);
        store16(row_of(dst.planes[0], rows + j) + x, c.degree);
        store16(row_of(dst.planes[0], 2 * rows + j) + x, c.intensity);
        store16(row_of(dst.planes[0], 3 * rows + j) + x, _mm_setzero_si128());
    });
}

} // namespace kernels_avx2

table_kernel avx2_polarization_adi_lookup(const image_key* dst, const image_key* src)
{
    if (dst == nullptr || src == nullptr || src->width < 2 * cells_a_step || src->height < 2 ||
        dst->width != src->width / 2 || dst->height != src->height / 2)
        return nullptr;
    if (src->fourcc == make_fourcc("P180") && dst->fourcc == make_fourcc("ADI1"))
        return &kernels_avx2::pol_adi8;
    if ((src->fourcc == make_fourcc("P180") || src->fourcc == make_fourcc("P280")) &&
        dst->fourcc == make_fourcc("ADp1"))
        return &kernels_avx2::pol_adi8_planar;
    return nullptr;
}

} // namespace img_pipe
