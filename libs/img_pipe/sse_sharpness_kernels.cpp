// The sharpen/denoise kernels of the SSE set, giving the portable kernels'
// samples: 8-bit in 16-bit lanes (8 samples a block), the divisions by 25
// and 255 as exact unsigned high multiplies and the unsharp mask as one
// multiply-add into 32-bit lanes; 16-bit in single precision (4 samples a
// block), each product and sum rounded by itself in the portable order.
#include "img_pipe/simd_sharpness_kernels.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/sharpness_coefficients.h"
#include "img_pipe/simd_sharpness_rows.h"
#include "img_pipe/simd_sharpness_window.h"

#include <immintrin.h>

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;

// ---- 8 bits --------------------------------------------------------------

// Bytes as 16-bit lanes, 8 samples a block.
struct byte_lanes {
    using vector = __m128i;
    static vector load(const uint8_t* row, int64_t x)
    {
        return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x)));
    }
    static vector add(vector a, vector b) { return _mm_add_epi16(a, b); }
    static vector sub(vector a, vector b) { return _mm_sub_epi16(a, b); }
    // The load from x0 + 2 holds x0 + 6 .. x0 + 9 in its upper half.
    template <int k>
    static vector shifted(vector from_left, vector from_right)
    {
        return _mm_alignr_epi8(_mm_srli_si128(from_right, 8), from_left, 2 * k);
    }
};

inline __m128i clamp_byte(__m128i v)
{
    return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
}

// floor(x / 25) for x up to 6387, floor(x / 255) for any x, of unsigned
// 16-bit lanes.
inline __m128i div25(__m128i x)
{
    return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(5243)), 1);
}

inline __m128i div255(__m128i x)
{
    return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<short>(32897))), 7);
}

// (a x (255 - w) + b x w) / 255 for a, b and w within 0..255.
inline __m128i blend255(__m128i a, __m128i b, __m128i w)
{
    return div255(_mm_add_epi16(_mm_mullo_epi16(a, _mm_sub_epi16(_mm_set1_epi16(255), w)), _mm_mullo_epi16(b, w)));
}

struct filter8_coefficients {
    bool denoise, sharpen;
    __m128i a, b;
    __m128i s_minus_k; ///< word pairs (S, -K) for the multiply-add of (v, sum)
};

inline __m128i filter_block8(const uint8_t* const rows[5], int64_t x0, const filter8_coefficients& k)
{
    const window_measures<byte_lanes> m = window_at<byte_lanes>(rows, x0);
    const __m128i sum = m.sum, gx = m.gx, gy = m.gy;
    const __m128i edge =
        _mm_min_epi16(_mm_slli_epi16(_mm_add_epi16(_mm_abs_epi16(gx), _mm_abs_epi16(gy)), 1), _mm_set1_epi16(255));
    __m128i v = m.centre;
    if (k.denoise) {
        const __m128i flat = _mm_sub_epi16(_mm_set1_epi16(255), edge);
        const __m128i d = clamp_byte(_mm_add_epi16(k.b, _mm_srai_epi16(_mm_mullo_epi16(k.a, flat), 6)));
        const __m128i mean = div25(_mm_add_epi16(sum, _mm_set1_epi16(12)));
        v = blend255(v, mean, d);
    }
    if (k.sharpen) {
        // S x v - K x sum exactly in 32-bit lanes, shifted down by 12.
        const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(v, sum), k.s_minus_k), 12);
        const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(v, sum), k.s_minus_k), 12);
        v = blend255(v, clamp_byte(_mm_packs_epi32(lo, hi)), edge);
    }
    return v;
}

inline void store_words_as_bytes(uint8_t* p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}

void chroma_mean8(const img::img_plane& dst, const img::img_plane& src, int64_t w, int64_t h, uint32_t flags)
{
    filter_plane_rows(dst, src, w, h, flags, 1, 8, [](uint8_t* out, const uint8_t* const rows[5], int64_t x0) {
        store_words_as_bytes(out + x0, div25(window_sum<byte_lanes>(rows, x0)));
    });
}

// ---- 16 bits -------------------------------------------------------------

// 16-bit samples as 32-bit lanes, 4 samples a block.
struct word_lanes {
    using vector = __m128i;
    static vector load(const uint8_t* row, int64_t x)
    {
        return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 2 * x)));
    }
    static vector add(vector a, vector b) { return _mm_add_epi32(a, b); }
    static vector sub(vector a, vector b) { return _mm_sub_epi32(a, b); }
    // The two loads hold x0 - 2 .. x0 + 5 between them.
    template <int k>
    static vector shifted(vector from_left, vector from_right)
    {
        return _mm_alignr_epi8(from_right, from_left, 4 * k);
    }
};

// max first so that a value that is not a number becomes lo.
inline __m128 clamp_ps(__m128 v, float lo, float hi)
{
    return _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(lo)), _mm_set1_ps(hi));
}

struct filter16_coefficients {
    bool denoise, sharpen;
    __m128 a, a_plus_b, s, k;
};

// The portable kernel's single-precision steps, one rounding each.
inline __m128i filter_block16(const uint8_t* const rows[5], int64_t x0, const filter16_coefficients& k)
{
    const window_measures<word_lanes> m = window_at<word_lanes>(rows, x0);
    const __m128i sum = m.sum, gx = m.gx, gy = m.gy;
    const __m128i edge =
        _mm_min_epi32(_mm_slli_epi32(_mm_add_epi32(_mm_abs_epi32(gx), _mm_abs_epi32(gy)), 1), _mm_set1_epi32(65535));
    const __m128 j = _mm_mul_ps(_mm_cvtepi32_ps(edge), _mm_set1_ps(1.0f / 65535.0f));
    const __m128 s = _mm_cvtepi32_ps(sum);
    __m128 v = _mm_cvtepi32_ps(m.centre);
    if (k.denoise) {
        const __m128 l = clamp_ps(_mm_sub_ps(k.a_plus_b, _mm_mul_ps(k.a, j)), 0.0f, 1.0f);
        v = _mm_add_ps(v, _mm_mul_ps(l, _mm_sub_ps(_mm_mul_ps(s, _mm_set1_ps(0.04f)), v)));
    }
    if (k.sharpen) {
        const __m128 h = clamp_ps(_mm_sub_ps(_mm_mul_ps(k.s, v), _mm_mul_ps(k.k, s)), 0.0f, 65535.0f);
        v = _mm_add_ps(v, _mm_mul_ps(j, _mm_sub_ps(h, v)));
    }
    return _mm_cvttps_epi32(clamp_ps(v, 0.0f, 65535.0f));
}

// floor(s / 25) of window sums (below 2^21): (s + 0.5) x 0.04 in single
// precision lies within 0.01 of the true quotient plus 0.02, so truncation
// gives the integer quotient.
inline __m128i div25_16(__m128i s)
{
    return _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(s), _mm_set1_ps(0.5f)), _mm_set1_ps(0.04f)));
}

void chroma_mean16(const img::img_plane& dst, const img::img_plane& src, int64_t w, int64_t h, uint32_t flags)
{
    filter_plane_rows(dst, src, w, h, flags, 2, 4, [](uint8_t* out, const uint8_t* const rows[5], int64_t x0) {
        const __m128i v = div25_16(window_sum<word_lanes>(rows, x0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * x0), _mm_packus_epi32(v, v));
    });
}

// Plane 0 by the filter, then the chroma planes of a planar format: copied
// without denoising, else their 5x5 mean.
template <typename Luma, typename Chroma>
void run_sharpness(const img::img_descriptor& dst, const img::img_descriptor& src, bool planar, bool filtered,
                   bool chroma_mean, int64_t sample_bytes, Luma luma, Chroma chroma)
{
    const int64_t w = src.width, h = src.height;
    if (filtered)
        luma();
    else
        copy_plane_rows(dst.planes[0], src.planes[0], w, h, sample_bytes);
    if (!planar)
        return;
    for (int k = 1; k <= 2; ++k) {
        if (chroma_mean)
            chroma(dst.planes[k], src.planes[k]);
        else
            copy_plane_rows(dst.planes[k], src.planes[k], w, h, sample_bytes);
    }
}

} // namespace

namespace kernels_sse {

void sharpness_denoise_8(const img::img_descriptor& dst, const img::img_descriptor& src, const op_params* p)
{
    if (!sharpness_pair_usable(dst, src, make_fourcc("Y800"), make_fourcc("YU8p"), 32))
        return;
    const sharpness_levels levels = clamped_sharpness_levels(p);
    const sharpness_fixed c = sharpness_coefficients_fixed(levels.denoise, levels.sharpness);
    const auto s_minus_k = static_cast<int32_t>(static_cast<uint32_t>(c.sharpen.s & 0xFFFF) |
                                                ((0u - c.sharpen.k) & 0xFFFF) << 16);
    const filter8_coefficients k{levels.denoise != 0, levels.sharpness != 0,
                                 _mm_set1_epi16(static_cast<int16_t>(c.denoise.a)),
                                 _mm_set1_epi16(static_cast<int16_t>(c.denoise.b)), _mm_set1_epi32(s_minus_k)};
    const int64_t w = src.width, h = src.height;
    const uint32_t flags = src.stripe_flags;
    run_sharpness(
        dst, src, src.fourcc == make_fourcc("YU8p"), k.denoise || k.sharpen, k.denoise, 1,
        [&] {
            filter_plane_rows(dst.planes[0], src.planes[0], w, h, flags, 1, 8,
                              [&k](uint8_t* out, const uint8_t* const rows[5], int64_t x0) {
                                  store_words_as_bytes(out + x0, filter_block8(rows, x0, k));
                              });
        },
        [&](const img::img_plane& d, const img::img_plane& s) { chroma_mean8(d, s, w, h, flags); });
}

void sharpness_denoise_16(const img::img_descriptor& dst, const img::img_descriptor& src, const op_params* p)
{
    if (!sharpness_pair_usable(dst, src, make_fourcc("Y16 "), make_fourcc("YUGp"), 8))
        return;
    const sharpness_levels levels = clamped_sharpness_levels(p);
    const sharpness_float c = sharpness_coefficients_float(levels.denoise, levels.sharpness);
    const filter16_coefficients k{levels.denoise != 0,           levels.sharpness != 0,
                                  _mm_set1_ps(c.denoise.a),        _mm_set1_ps(c.denoise.a + c.denoise.b),
                                  _mm_set1_ps(c.sharpen.s),        _mm_set1_ps(c.sharpen.k)};
    const int64_t w = src.width, h = src.height;
    const uint32_t flags = src.stripe_flags;
    run_sharpness(
        dst, src, src.fourcc == make_fourcc("YUGp"), k.denoise || k.sharpen, k.denoise, 2,
        [&] {
            filter_plane_rows(dst.planes[0], src.planes[0], w, h, flags, 2, 4,
                              [&k](uint8_t* out, const uint8_t* const rows[5], int64_t x0) {
                                  const __m128i v = filter_block16(rows, x0, k);
                                  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * x0), _mm_packus_epi32(v, v));
                              });
        },
        [&](const img::img_plane& d, const img::img_plane& s) { chroma_mean16(d, s, w, h, flags); });
}

} // namespace kernels_sse
} // namespace img_pipe
