// The fixed-point in-place adjustments of the SSE set on 128-bit vectors:
// 16 samples a step for 8-bit images, 8 for 16-bit ones. Each row's last
// block is loaded before the row is processed and written last, so a row
// whose width is not a multiple of the step ends with an overlapping block
// computed from the input values. Products that can exceed 32767 (an 8-bit
// sample times a white-balance factor up to 255, or times a contrast factor
// up to 192) are taken as unsigned low halves and shifted logically.
#include "img_pipe/simd_adjust_kernels.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/colour_adjust.h"
#include "img_pipe/generic_adjust_kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;

inline __m128i load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store(uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Runs block(x0, in) -> out over one run of `samples` samples of
// `sample_bytes` each, 16 bytes a block, in place. The final block (at
// samples - step) is read before anything is written.
template <typename Block>
inline void for_each_block(uint8_t* run, int64_t samples, int64_t sample_bytes, Block block)
{
    const int64_t step = 16 / sample_bytes;
    const int64_t last = samples - step;
    uint8_t* last_ptr = run + last * sample_bytes;
    const __m128i last_in = load(last_ptr);
    for (int64_t x0 = 0; x0 < last; x0 += step)
        store(run + x0 * sample_bytes, block(x0, load(run + x0 * sample_bytes)));
    store(last_ptr, block(last, last_in));
}

bool usable(const img::img_descriptor& img, int planes) noexcept
{
    if (img.width < 16 || img.height < 1)
        return false;
    for (int k = 0; k < planes; ++k)
        if (img.planes[k].data == nullptr)
            return false;
    return true;
}

// ---- White balance -------------------------------------------------------

// Gain index (0 red, 1 green beside red, 2 blue, 3 green beside blue) of
// columns 0 and 1 of even and odd rows.
struct wb_pattern {
    int at[2][2];
};

bool wb_pattern_of(uint32_t f, wb_pattern& out) noexcept
{
    if (f == make_fourcc("BA81") || f == make_fourcc("BG16"))
        out = {{{2, 3}, {1, 0}}};
    else if (f == make_fourcc("RGGB") || f == make_fourcc("RG16"))
        out = {{{0, 1}, {3, 2}}};
    else if (f == make_fourcc("GRBG") || f == make_fourcc("BA16"))
        out = {{{1, 0}, {2, 3}}};
    else if (f == make_fourcc("GBRG") || f == make_fourcc("GB16"))
        out = {{{3, 2}, {0, 1}}};
    else
        return false;
    return true;
}

bool is_bayer16(uint32_t f) noexcept
{
    return f == make_fourcc("BG16") || f == make_fourcc("RG16") || f == make_fourcc("BA16") || f == make_fourcc("GB16");
}

template <bool Sixteen>
void whitebalance(img::img_descriptor& img, const op_params* p)
{
    if (p == nullptr || p->wb_enable == 0 || !usable(img, 1))
        return;
    wb_pattern pat{};
    if (!wb_pattern_of(img.fourcc, pat) || is_bayer16(img.fourcc) != Sixteen)
        return;
    int32_t q[4];
    for (int i = 0; i < 4; ++i)
        q[i] = kernels_generic::whitebalance_factor(p->wb_gains[i]);
    if (q[0] == 64 && q[1] == 64 && q[2] == 64 && q[3] == 64)
        return;
    // Factor vectors per row parity and block-start parity.
    __m128i factors[2][2];
    for (int row = 0; row < 2; ++row)
        for (int start = 0; start < 2; ++start) {
            const int e = q[pat.at[row][start]], o = q[pat.at[row][start ^ 1]];
            factors[row][start] = Sixteen ? _mm_setr_epi32(e, o, e, o)
                                          : _mm_setr_epi16(static_cast<int16_t>(e), static_cast<int16_t>(o),
                                                           static_cast<int16_t>(e), static_cast<int16_t>(o),
                                                           static_cast<int16_t>(e), static_cast<int16_t>(o),
                                                           static_cast<int16_t>(e), static_cast<int16_t>(o));
        }
    const __m128i zero = _mm_setzero_si128();
    for (int64_t y = 0; y < img.height; ++y) {
        uint8_t* row = img.planes[0].data + y * img.planes[0].pitch;
        const __m128i* f = factors[y & 1];
        if constexpr (Sixteen) {
            for_each_block(row, img.width, 2, [&](int64_t x0, __m128i in) {
                const __m128i k = f[x0 & 1];
                auto scale = [&](__m128i v) {
                    return _mm_min_epu32(_mm_srli_epi32(_mm_mullo_epi32(v, k), 6), _mm_set1_epi32(65535));
                };
                return _mm_packus_epi32(scale(_mm_unpacklo_epi16(in, zero)), scale(_mm_unpackhi_epi16(in, zero)));
            });
        } else {
            for_each_block(row, img.width, 1, [&](int64_t x0, __m128i in) {
                const __m128i k = f[x0 & 1];
                auto scale = [&](__m128i v) {
                    return _mm_min_epu16(_mm_srli_epi16(_mm_mullo_epi16(v, k), 6), _mm_set1_epi16(255));
                };
                return _mm_packus_epi16(scale(_mm_unpacklo_epi8(in, zero)), scale(_mm_unpackhi_epi8(in, zero)));
            });
        }
    }
}

// ---- Brightness and contrast --------------------------------------------------

template <bool Sixteen>
void brightness_contrast(img::img_descriptor& img, const op_params* p)
{
    if (p == nullptr || (p->brightness == 0.0f && p->contrast == 0.0f) || !usable(img, 1))
        return;
    const gain_offset go = brightness_contrast_gain(p->brightness, p->contrast);
    // Bounded by the clamps inside brightness_contrast_gain: q <= 192.
    const auto q = static_cast<int32_t>(go.gain * 64.0f);
    const auto o = static_cast<int32_t>(go.offset * (Sixteen ? 65536.0f : 256.0f));
    const __m128i zero = _mm_setzero_si128();
    for (int64_t y = 0; y < img.height; ++y) {
        uint8_t* row = img.planes[0].data + y * img.planes[0].pitch;
        if constexpr (Sixteen) {
            const __m128i k = _mm_set1_epi32(q), off = _mm_set1_epi32(o);
            for_each_block(row, img.width, 2, [&](int64_t, __m128i in) {
                auto scale = [&](__m128i v) { return _mm_add_epi32(off, _mm_srli_epi32(_mm_mullo_epi32(v, k), 6)); };
                return _mm_packus_epi32(scale(_mm_unpacklo_epi16(in, zero)), scale(_mm_unpackhi_epi16(in, zero)));
            });
        } else {
            const __m128i k = _mm_set1_epi16(static_cast<int16_t>(q)), off = _mm_set1_epi16(static_cast<int16_t>(o));
            for_each_block(row, img.width, 1, [&](int64_t, __m128i in) {
                auto scale = [&](__m128i v) { return _mm_adds_epi16(_mm_srli_epi16(_mm_mullo_epi16(v, k), 6), off); };
                return _mm_packus_epi16(scale(_mm_unpacklo_epi8(in, zero)), scale(_mm_unpackhi_epi8(in, zero)));
            });
        }
    }
}

// ---- Saturation and hue --------------------------------------------------------

struct rotation_factors {
    int32_t a, b, c;
};

rotation_factors rotation_of(const op_params& p, float unit, float full, bool clamp_factors) noexcept
{
    const float s = std::isnan(p.saturation) ? 1.0f : std::clamp(p.saturation, 0.0f, 3.99999f);
    const chroma_rotation rot = hue_saturation_rotation(s, p.hue);
    auto a = static_cast<int32_t>(rot.a * unit);
    auto b = static_cast<int32_t>(rot.b * unit);
    if (clamp_factors) {
        a = std::clamp(a, -128, 127);
        b = std::clamp(b, -128, 127);
    }
    return {a, b, static_cast<int32_t>(rot.c * full)};
}

// U and V of one run, in place: both runs' final blocks are read first.
template <typename Pair>
void rotate_runs(uint8_t* u, uint8_t* v, int64_t samples, int64_t sample_bytes, Pair pair)
{
    const int64_t step = 16 / sample_bytes;
    const int64_t last = samples - step;
    const __m128i last_u = load(u + last * sample_bytes), last_v = load(v + last * sample_bytes);
    for (int64_t x0 = 0; x0 < last; x0 += step) {
        __m128i nu, nv;
        pair(load(u + x0 * sample_bytes), load(v + x0 * sample_bytes), nu, nv);
        store(u + x0 * sample_bytes, nu);
        store(v + x0 * sample_bytes, nv);
    }
    __m128i nu, nv;
    pair(last_u, last_v, nu, nv);
    store(u + last * sample_bytes, nu);
    store(v + last * sample_bytes, nv);
}

// Words (first, second) in every 32-bit lane, for a multiply-add of
// (U, V) pairs: first·U + second·V.
inline __m128i factor_pair(int32_t first, int32_t second)
{
    return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(second) << 16) |
                                               (static_cast<uint32_t>(first) & 0xFFFF)));
}

// Which signs the factors a and b have: the whole sum a·U + b·V of bytes
// then fits a 16-bit lane, as an unsigned value when both are at least 0
// (up to 2·127·255), as the unsigned negation when both are at most 0 (up
// to 2·128·255), as a signed value when the signs differ (|sum| up to
// 128·255).
enum class factor_signs { not_negative, not_positive, mixed };

// (first·fa + second·fb) / 32 truncated toward zero, of words in 0..255
// and factors of one sign; for not_positive, fa and fb are the factors
// negated.
template <factor_signs Signs>
inline __m128i truncated_quotient(__m128i first, __m128i second, __m128i fa, __m128i fb)
{
    const __m128i x = _mm_add_epi16(_mm_mullo_epi16(first, fa), _mm_mullo_epi16(second, fb));
    if constexpr (Signs == factor_signs::not_negative)
        return _mm_srli_epi16(x, 5);
    else
        return _mm_sub_epi16(_mm_setzero_si128(), _mm_srli_epi16(x, 5));
}

// Words (first, second) as the two signed bytes of every 16-bit lane, for a
// byte multiply-add of (U, V) byte pairs.
inline __m128i byte_factor_pair(int32_t first, int32_t second)
{
    return _mm_set1_epi16(static_cast<int16_t>((static_cast<uint32_t>(second) & 0xFF) << 8 |
                                               (static_cast<uint32_t>(first) & 0xFF)));
}

template <factor_signs Signs>
void saturation_hue8_rows(img::img_descriptor& img, const rotation_factors& r)
{
    const int32_t sign = Signs == factor_signs::not_positive ? -1 : 1;
    const __m128i fa = _mm_set1_epi16(static_cast<int16_t>(sign * r.a));
    const __m128i fb = _mm_set1_epi16(static_cast<int16_t>(sign * r.b));
    const __m128i ab = byte_factor_pair(r.a, r.b), ba = byte_factor_pair(r.b, r.a);
    const __m128i c = _mm_set1_epi16(static_cast<int16_t>(r.c)), zero = _mm_setzero_si128();
    // U' = c + (a·U + b·V) / 32 and V' = c + (a·V + b·U) / 32, clamped to
    // bytes by the unsigned saturating pack. The constants are captured by
    // value: held by reference they are loaded again after every store.
    const auto pair = [=](__m128i u, __m128i v, __m128i& nu, __m128i& nv) {
        if constexpr (Signs == factor_signs::mixed) {
            // |a·U + b·V| <= 128·255: one byte multiply-add, never saturated.
            const __m128i lo = _mm_unpacklo_epi8(u, v), hi = _mm_unpackhi_epi8(u, v);
            const auto quotient = [](__m128i x) { return _mm_sign_epi16(_mm_srli_epi16(_mm_abs_epi16(x), 5), x); };
            nu = _mm_packus_epi16(_mm_add_epi16(c, quotient(_mm_maddubs_epi16(lo, ab))),
                                  _mm_add_epi16(c, quotient(_mm_maddubs_epi16(hi, ab))));
            nv = _mm_packus_epi16(_mm_add_epi16(c, quotient(_mm_maddubs_epi16(lo, ba))),
                                  _mm_add_epi16(c, quotient(_mm_maddubs_epi16(hi, ba))));
        } else {
            const __m128i u_lo = _mm_unpacklo_epi8(u, zero), u_hi = _mm_unpackhi_epi8(u, zero);
            const __m128i v_lo = _mm_unpacklo_epi8(v, zero), v_hi = _mm_unpackhi_epi8(v, zero);
            nu = _mm_packus_epi16(_mm_add_epi16(c, truncated_quotient<Signs>(u_lo, v_lo, fa, fb)),
                                  _mm_add_epi16(c, truncated_quotient<Signs>(u_hi, v_hi, fa, fb)));
            nv = _mm_packus_epi16(_mm_add_epi16(c, truncated_quotient<Signs>(v_lo, u_lo, fa, fb)),
                                  _mm_add_epi16(c, truncated_quotient<Signs>(v_hi, u_hi, fa, fb)));
        }
    };
    for (int64_t y = 0; y < img.height; ++y)
        rotate_runs(img.planes[1].data + y * img.planes[1].pitch, img.planes[2].data + y * img.planes[2].pitch,
                    img.width, 1, pair);
}

void saturation_hue8(img::img_descriptor& img, const op_params* p)
{
    if (p == nullptr || (p->saturation == 1.0f && p->hue == 0.0f) || !usable(img, 3))
        return;
    const rotation_factors r = rotation_of(*p, 32.0f, 256.0f, true);
    if (r.a >= 0 && r.b >= 0)
        saturation_hue8_rows<factor_signs::not_negative>(img, r);
    else if (r.a <= 0 && r.b <= 0)
        saturation_hue8_rows<factor_signs::not_positive>(img, r);
    else
        saturation_hue8_rows<factor_signs::mixed>(img, r);
}

// c + (a·U + b·V) / 64 truncated toward zero, of 32-bit sums m = a·U' + b·V'
// of the samples moved into the signed range (U' = U − 32768). The sum is
// m + 32768·(a + b), and 32768·(a + b) = 64·512·(a + b), so its quotient is
// that of m, rounded down where the sum is not negative and up where it is,
// plus 512·(a + b): when a and b are both at least 0 the sum is never
// negative, when both are at most 0 never positive.
template <factor_signs Signs>
inline __m128i rotated16(__m128i m, __m128i c_plus_share, __m128i minus_offset)
{
    __m128i up = _mm_set1_epi32(63);
    if constexpr (Signs == factor_signs::not_negative)
        return _mm_add_epi32(c_plus_share, _mm_srai_epi32(m, 6));
    else if constexpr (Signs == factor_signs::mixed)
        up = _mm_and_si128(_mm_cmpgt_epi32(minus_offset, m), up);
    return _mm_add_epi32(c_plus_share, _mm_srai_epi32(_mm_add_epi32(m, up), 6));
}

template <factor_signs Signs>
void saturation_hue16_rows(img::img_descriptor& img, const rotation_factors& r)
{
    // a·U' + b·V' from one multiply-add of the (U', V') pairs (|a|, |b| < 256
    // keep the products exact).
    const __m128i ab = factor_pair(r.a, r.b), ba = factor_pair(r.b, r.a);
    const __m128i minus_offset = _mm_set1_epi32(-32768 * (r.a + r.b));
    const __m128i c_plus_share = _mm_set1_epi32(r.c + 512 * (r.a + r.b));
    const __m128i signed_words = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    // Constants captured by value, so that they stay in registers.
    auto rotated = [=](__m128i pairs, __m128i factors) {
        return rotated16<Signs>(_mm_madd_epi16(pairs, factors), c_plus_share, minus_offset);
    };
    auto pair = [=](__m128i u, __m128i v, __m128i& nu, __m128i& nv) {
        const __m128i su = _mm_xor_si128(u, signed_words), sv = _mm_xor_si128(v, signed_words);
        const __m128i lo = _mm_unpacklo_epi16(su, sv), hi = _mm_unpackhi_epi16(su, sv);
        nu = _mm_packus_epi32(rotated(lo, ab), rotated(hi, ab));
        nv = _mm_packus_epi32(rotated(lo, ba), rotated(hi, ba));
    };
    const int64_t w = img.width, h = img.height;
    // One run per plane only when no plane has row padding: a padded chroma
    // plane run as one would be changed in its padding and lose its last rows.
    bool unpadded = true;
    for (int k = 0; k < 3; ++k)
        unpadded = unpadded && img.planes[k].pitch == 2 * w;
    if (unpadded) {
        rotate_runs(img.planes[1].data, img.planes[2].data, w * h, 2, pair);
        return;
    }
    for (int64_t y = 0; y < h; ++y)
        rotate_runs(img.planes[1].data + y * img.planes[1].pitch, img.planes[2].data + y * img.planes[2].pitch, w, 2,
                    pair);
}

void saturation_hue16(img::img_descriptor& img, const op_params* p)
{
    if (p == nullptr || (p->saturation == 1.0f && p->hue == 0.0f) || !usable(img, 3))
        return;
    const rotation_factors r = rotation_of(*p, 64.0f, 65536.0f, false);
    if (r.a >= 0 && r.b >= 0)
        saturation_hue16_rows<factor_signs::not_negative>(img, r);
    else if (r.a <= 0 && r.b <= 0)
        saturation_hue16_rows<factor_signs::not_positive>(img, r);
    else
        saturation_hue16_rows<factor_signs::mixed>(img, r);
}

} // namespace

namespace kernels_sse {

void whitebalance_bayer8(img::img_descriptor& img, const op_params* p)
{
    whitebalance<false>(img, p);
}

void whitebalance_bayer16(img::img_descriptor& img, const op_params* p)
{
    whitebalance<true>(img, p);
}

void brightness_contrast_8(img::img_descriptor& img, const op_params* p)
{
    if (img.fourcc == make_fourcc("Y800") || img.fourcc == make_fourcc("YU8p"))
        brightness_contrast<false>(img, p);
}

void brightness_contrast_16(img::img_descriptor& img, const op_params* p)
{
    if (img.fourcc == make_fourcc("Y16 ") || img.fourcc == make_fourcc("YUGp"))
        brightness_contrast<true>(img, p);
}

void saturation_hue_yu8p(img::img_descriptor& img, const op_params* p)
{
    if (img.fourcc == make_fourcc("YU8p"))
        saturation_hue8(img, p);
}

void saturation_hue_yugp(img::img_descriptor& img, const op_params* p)
{
    if (img.fourcc == make_fourcc("YUGp"))
        saturation_hue16(img, p);
}

} // namespace kernels_sse
} // namespace img_pipe
