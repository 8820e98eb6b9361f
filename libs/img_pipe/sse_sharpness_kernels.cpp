// The sharpen/denoise kernels of the SSE set: 8-bit in 16-bit lanes with
// rounding high multiplies (8 samples a block), 16-bit in single precision
// (4 samples a block). The set runs on processors without fused
// multiply-add, so each fused step is done in double precision, where the
// product of two single-precision values is exact, and rounded once to
// single.
#include "img_pipe/simd_sharpness_kernels.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/sharpness_coefficients.h"
#include "img_pipe/simd_sharpness_rows.h"

#include <immintrin.h>

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;

// ---- 8 bits --------------------------------------------------------------

inline __m128i bytes_as_words(const uint8_t* row, int64_t x)
{
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x)));
}

// Sum of the 25 samples around each of x0 .. x0 + 7.
inline __m128i window_sum8(const uint8_t* const rows[5], int64_t x0)
{
    __m128i s = _mm_setzero_si128();
    for (int j = 0; j < 5; ++j)
        for (int d = -2; d <= 2; ++d)
            s = _mm_add_epi16(s, bytes_as_words(rows[j], x0 + d));
    return s;
}

inline __m128i clamp_byte(__m128i v)
{
    return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
}

struct filter8_coefficients {
    bool denoise, sharpen;
    __m128i e, f, g, h8;
};

inline __m128i filter_block8(const uint8_t* const rows[5], int64_t x0, const filter8_coefficients& k)
{
    const __m128i sum = window_sum8(rows, x0);
    __m128i gx = _mm_setzero_si128(), gy = _mm_setzero_si128();
    for (int j = 1; j <= 3; ++j)
        gx = _mm_add_epi16(gx, _mm_sub_epi16(bytes_as_words(rows[j], x0 + 1), bytes_as_words(rows[j], x0 - 1)));
    for (int d = -1; d <= 1; ++d)
        gy = _mm_add_epi16(gy, _mm_sub_epi16(bytes_as_words(rows[3], x0 + d), bytes_as_words(rows[1], x0 + d)));
    const __m128i edge =
        _mm_min_epi16(_mm_slli_epi16(_mm_add_epi16(_mm_abs_epi16(gx), _mm_abs_epi16(gy)), 1), _mm_set1_epi16(255));
    const __m128i c = bytes_as_words(rows[2], x0);
    __m128i den = c;
    if (k.denoise) {
        const __m128i flat = _mm_sub_epi16(_mm_set1_epi16(255), edge);
        const __m128i d = clamp_byte(_mm_add_epi16(k.f, _mm_srai_epi16(_mm_mullo_epi16(k.e, flat), 6)));
        const __m128i mean = _mm_mulhrs_epi16(sum, _mm_set1_epi16(1310));
        den = _mm_add_epi16(c, _mm_mulhrs_epi16(_mm_sub_epi16(mean, c), _mm_slli_epi16(d, 7)));
    }
    if (!k.sharpen)
        return den;
    const __m128i sharp =
        clamp_byte(_mm_sub_epi16(_mm_mulhrs_epi16(_mm_slli_epi16(den, 3), k.g), _mm_mulhrs_epi16(sum, k.h8)));
    return clamp_byte(_mm_add_epi16(den, _mm_mulhrs_epi16(_mm_sub_epi16(sharp, den), _mm_slli_epi16(edge, 7))));
}

inline void store_words_as_bytes(uint8_t* p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}

void chroma_mean8(const img::img_plane& dst, const img::img_plane& src, int64_t w, int64_t h, uint32_t flags)
{
    filter_plane_rows(dst, src, w, h, flags, 1, 8, [](uint8_t* out, const uint8_t* const rows[5], int64_t x0) {
        store_words_as_bytes(out + x0, _mm_mulhrs_epi16(window_sum8(rows, x0), _mm_set1_epi16(1310)));
    });
}

// ---- 16 bits -------------------------------------------------------------

inline __m128i words_as_ints(const uint8_t* row, int64_t x)
{
    return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 2 * x)));
}

inline __m128i window_sum16(const uint8_t* const rows[5], int64_t x0)
{
    __m128i s = _mm_setzero_si128();
    for (int j = 0; j < 5; ++j)
        for (int d = -2; d <= 2; ++d)
            s = _mm_add_epi32(s, words_as_ints(rows[j], x0 + d));
    return s;
}

// a*b + c rounded once to single precision (see the file comment).
inline __m128 fused(__m128 a, __m128 b, __m128 c)
{
    const __m128d lo = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(a), _mm_cvtps_pd(b)), _mm_cvtps_pd(c));
    const __m128 ah = _mm_movehl_ps(a, a), bh = _mm_movehl_ps(b, b), ch = _mm_movehl_ps(c, c);
    const __m128d hi = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(ah), _mm_cvtps_pd(bh)), _mm_cvtps_pd(ch));
    return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
}

inline __m128 negate(__m128 v)
{
    return _mm_xor_ps(v, _mm_set1_ps(-0.0f));
}

// max first so that a value that is not a number becomes lo.
inline __m128 clamp_ps(__m128 v, float lo, float hi)
{
    return _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(lo)), _mm_set1_ps(hi));
}

struct filter16_coefficients {
    bool denoise, sharpen;
    __m128 d, d_plus_o, d_r, g, h;
};

inline __m128i filter_block16(const uint8_t* const rows[5], int64_t x0, const filter16_coefficients& k)
{
    const __m128i sum = window_sum16(rows, x0);
    __m128i gx = _mm_setzero_si128(), gy = _mm_setzero_si128();
    for (int j = 1; j <= 3; ++j)
        gx = _mm_add_epi32(gx, _mm_sub_epi32(words_as_ints(rows[j], x0 + 1), words_as_ints(rows[j], x0 - 1)));
    for (int d = -1; d <= 1; ++d)
        gy = _mm_add_epi32(gy, _mm_sub_epi32(words_as_ints(rows[3], x0 + d), words_as_ints(rows[1], x0 + d)));
    const __m128i edge =
        _mm_min_epi32(_mm_slli_epi32(_mm_add_epi32(_mm_abs_epi32(gx), _mm_abs_epi32(gy)), 1), _mm_set1_epi32(65535));
    const __m128 edge_f = _mm_cvtepi32_ps(edge);
    const __m128 n = _mm_mul_ps(edge_f, _mm_set1_ps(1.0f / 65535.0f));
    const __m128 s = _mm_cvtepi32_ps(sum);
    const __m128 c = _mm_cvtepi32_ps(words_as_ints(rows[2], x0));
    __m128 den = c;
    if (k.denoise) {
        // Denoise only: the slope is folded into one factor d*r.
        const __m128 w = k.sharpen ? clamp_ps(fused(negate(k.d), n, k.d_plus_o), 0.0f, 1.0f)
                                   : clamp_ps(fused(negate(edge_f), k.d_r, k.d_plus_o), 0.0f, 1.0f);
        const __m128 m = fused(s, _mm_set1_ps(0.04f), negate(c));
        den = fused(w, m, c);
    }
    __m128 out = den;
    if (k.sharpen) {
        const __m128 sharp = clamp_ps(fused(k.g, den, negate(_mm_mul_ps(s, k.h))), 0.0f, 65535.0f);
        out = fused(n, _mm_sub_ps(sharp, den), den);
    }
    return _mm_cvtps_epi32(clamp_ps(out, 0.0f, 65535.0f));
}

void chroma_mean16(const img::img_plane& dst, const img::img_plane& src, int64_t w, int64_t h, uint32_t flags)
{
    filter_plane_rows(dst, src, w, h, flags, 2, 4, [](uint8_t* out, const uint8_t* const rows[5], int64_t x0) {
        const __m128i s = window_sum16(rows, x0);
        const __m128i scaled =
            _mm_sub_epi32(_mm_sub_epi32(_mm_mullo_epi32(s, _mm_set1_epi32(41)), _mm_srli_epi32(s, 5)),
                          _mm_srli_epi32(s, 7));
        const __m128i v = _mm_min_epu32(_mm_srli_epi32(scaled, 10), _mm_set1_epi32(65535));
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
    filter8_coefficients k{levels.denoise != 0,
                           levels.sharpness != 0,
                           _mm_set1_epi16(static_cast<int16_t>(c.denoise.a)),
                           _mm_set1_epi16(static_cast<int16_t>(c.denoise.b)),
                           _mm_set1_epi16(static_cast<int16_t>(c.sharpen.s)),
                           _mm_set1_epi16(static_cast<int16_t>(8 * c.sharpen.k))};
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
    const float r = 1.0f / 65535.0f;
    filter16_coefficients k{levels.denoise != 0,
                            levels.sharpness != 0,
                            _mm_set1_ps(c.denoise.a),
                            _mm_set1_ps(c.denoise.a + c.denoise.b),
                            _mm_set1_ps(c.denoise.a * r),
                            _mm_set1_ps(c.sharpen.s),
                            _mm_set1_ps(c.sharpen.k)};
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
