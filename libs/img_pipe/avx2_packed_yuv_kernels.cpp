// Packed 4:2:2 and planar 4:2:0 YUV to BGR kernels of the AVX2 set: 32
// pixels of a packed row (64 bytes) a block, or 32 pixels of both rows of an
// I420 row pair (16 pixels, one row per 128-bit half, for rows narrower than
// 32); the 8-bit colour equation in 16 lanes, the same as the SSE set's, so
// both give identical bytes.
#include "img_pipe/simd_packed_yuv_kernels.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/simd_bgr_layouts.h"
#include "img_pipe/simd_yuv411_gather.h"
#include "img_pipe/simd_yuv8_equation.h"

#include <immintrin.h>

#include <cstdint>

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;

uint8_t* row(const img::img_descriptor& img, int plane, int64_t y)
{
    return img.planes[plane].data + y * img.planes[plane].pitch;
}

bool admissible(const img::img_descriptor& dst, const img::img_descriptor& src, const char* dst_code,
                const char* src_code, int32_t min_width, int32_t height_multiple, int src_planes,
                int32_t width_multiple = 2)
{
    auto code = [](const char* c) { return make_fourcc(c[0], c[1], c[2], c[3]); };
    if (dst.fourcc != code(dst_code) || src.fourcc != code(src_code))
        return false;
    if (dst.width != src.width || dst.height != src.height || src.width < min_width || src.width % width_multiple != 0 ||
        src.height < 1 || src.height % height_multiple != 0 || dst.planes[0].data == nullptr)
        return false;
    for (int k = 0; k < src_planes; ++k)
        if (src.planes[k].data == nullptr)
            return false;
    return true;
}

inline __m256i load256(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// B, G, R bytes of two 16-pixel groups (one per 128-bit half) to BGR4:
// q[0] and q[2] are pixels 0-7 and 8-15 of the low half's group, q[1] and
// q[3] those of the high half's group.
inline void bgr4_quads(__m256i b, __m256i g, __m256i r, __m256i (&q)[4])
{
    const __m256i alpha = _mm256_set1_epi8(-1);
    const __m256i bg_lo = _mm256_unpacklo_epi8(b, g), bg_hi = _mm256_unpackhi_epi8(b, g);
    const __m256i ra_lo = _mm256_unpacklo_epi8(r, alpha), ra_hi = _mm256_unpackhi_epi8(r, alpha);
    const __m256i p0 = _mm256_unpacklo_epi16(bg_lo, ra_lo), p1 = _mm256_unpackhi_epi16(bg_lo, ra_lo);
    const __m256i p2 = _mm256_unpacklo_epi16(bg_hi, ra_hi), p3 = _mm256_unpackhi_epi16(bg_hi, ra_hi);
    q[0] = _mm256_permute2x128_si256(p0, p1, 0x20);
    q[1] = _mm256_permute2x128_si256(p0, p1, 0x31);
    q[2] = _mm256_permute2x128_si256(p2, p3, 0x20);
    q[3] = _mm256_permute2x128_si256(p2, p3, 0x31);
}

inline void store256(uint8_t* d, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
}

// Where 32 pixels sit in the 128-bit halves of their B, G, R registers:
// pixels 0-15 | 16-31, or 0-7, 16-23 | 8-15, 24-31 (what in-lane unpacks of
// a 4:2:2 row give).
enum class halves { in_order, interleaved };

// The 32 pixels stored in order as BGR4 or BGR3.
template <int Bpp, halves Layout>
inline void store_pixels32(uint8_t* d, __m256i b, __m256i g, __m256i r)
{
    if constexpr (Bpp == 4) {
        __m256i q[4];
        bgr4_quads(b, g, r, q);
        constexpr bool in_order = Layout == halves::in_order;
        store256(d, q[0]);
        store256(d + 32, q[in_order ? 2 : 1]);
        store256(d + 64, q[in_order ? 1 : 2]);
        store256(d + 96, q[3]);
    } else if constexpr (Layout == halves::interleaved) {
        store_pixels32<Bpp, halves::in_order>(d, _mm256_permute4x64_epi64(b, 0xD8), _mm256_permute4x64_epi64(g, 0xD8),
                                              _mm256_permute4x64_epi64(r, 0xD8));
    } else {
        store_bgr3(d, {_mm256_castsi256_si128(b), _mm256_castsi256_si128(g), _mm256_castsi256_si128(r)});
        store_bgr3(d + 48, {_mm256_extracti128_si256(b, 1), _mm256_extracti128_si256(g, 1),
                            _mm256_extracti128_si256(r, 1)});
    }
}

template <int Bpp>
inline void store_pixels(uint8_t* d, const bgr_bytes& p)
{
    if constexpr (Bpp == 4)
        store_bgr4(d, p);
    else
        store_bgr3(d, p);
}

// Y of 32 pixels of a packed 4:2:2 row (64 bytes) gathered within 128-bit
// halves, qwords in the order pixels 0-7, 16-23 | 8-15, 24-31; and U and V
// of their 16 pairs as 16-bit lanes in the order pairs 0-3, 8-11 | 4-7,
// 12-15, which is what the 16-bit unpacks of the Y halves pair up with.
template <bool Uyvy>
inline void gather422_pairs(const uint8_t* s, __m256i& y, __m256i& u, __m256i& v)
{
    const __m256i y_of = Uyvy ? _mm256_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1, -1, -1, 1, 3, 5, 7,
                                                 9, 11, 13, 15, -1, -1, -1, -1, -1, -1, -1, -1)
                              : _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1, 0, 2, 4, 6,
                                                 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    const int8_t u0 = Uyvy ? 0 : 1, v0 = Uyvy ? 2 : 3;
    auto chroma_mask = [](int8_t first) {
        return _mm256_setr_epi8(first, -1, static_cast<char>(first + 4), -1, static_cast<char>(first + 8), -1,
                                static_cast<char>(first + 12), -1, -1, -1, -1, -1, -1, -1, -1, -1, first, -1,
                                static_cast<char>(first + 4), -1, static_cast<char>(first + 8), -1,
                                static_cast<char>(first + 12), -1, -1, -1, -1, -1, -1, -1, -1, -1);
    };
    const __m256i a = load256(s), b = load256(s + 32);
    y = _mm256_unpacklo_epi64(_mm256_shuffle_epi8(a, y_of), _mm256_shuffle_epi8(b, y_of));
    const __m256i um = chroma_mask(u0), vm = chroma_mask(v0);
    u = _mm256_unpacklo_epi64(_mm256_shuffle_epi8(a, um), _mm256_shuffle_epi8(b, um));
    v = _mm256_unpacklo_epi64(_mm256_shuffle_epi8(a, vm), _mm256_shuffle_epi8(b, vm));
}

template <bool Uyvy, int Bpp>
void bgr_from_422(const img::img_descriptor& dst, const img::img_descriptor& src)
{
    if (!admissible(dst, src, Bpp == 4 ? "BGR4" : "BGR3", Uyvy ? "UYVY" : "YUY2", 32, 1, 1))
        return;
    for (int64_t line = 0; line < src.height; ++line) {
        const uint8_t* s = row(src, 0, line);
        uint8_t* d = row(dst, 0, line);
        walk_row(src.width, 32, [&](int32_t x, bool) {
            // The chroma terms of the equation once per pair (16 pairs in 16-bit
            // lanes), each then used for both pixels of its pair; the integer
            // sums are the same as per pixel.
            __m256i y, u, v;
            gather422_pairs<Uyvy>(s + 2 * x, y, u, v);
            const __m256i ub = _mm256_sub_epi16(_mm256_mulhrs_epi16(_mm256_add_epi16(u, u), _mm256_set1_epi16(28384)),
                                                _mm256_set1_epi16(221));
            const __m256i uvg = _mm256_sub_epi16(_mm256_set1_epi16(131),
                                                 _mm256_add_epi16(_mm256_mulhrs_epi16(v, _mm256_set1_epi16(22872)),
                                                                  _mm256_mulhrs_epi16(u, _mm256_set1_epi16(10752))));
            const __m256i vr = _mm256_sub_epi16(_mm256_mulhrs_epi16(_mm256_add_epi16(v, v), _mm256_set1_epi16(22457)),
                                                _mm256_set1_epi16(175));
            const __m256i zero = _mm256_setzero_si256();
            // Low unpacks: pixels 0-7 | 8-15; high unpacks: 16-23 | 24-31.
            const __m256i y0 = _mm256_unpacklo_epi8(y, zero), y1 = _mm256_unpackhi_epi8(y, zero);
            const __m256i b0 = _mm256_add_epi16(y0, _mm256_unpacklo_epi16(ub, ub));
            const __m256i b1 = _mm256_add_epi16(y1, _mm256_unpackhi_epi16(ub, ub));
            const __m256i g0 = _mm256_add_epi16(y0, _mm256_unpacklo_epi16(uvg, uvg));
            const __m256i g1 = _mm256_add_epi16(y1, _mm256_unpackhi_epi16(uvg, uvg));
            const __m256i r0 = _mm256_add_epi16(y0, _mm256_unpacklo_epi16(vr, vr));
            const __m256i r1 = _mm256_add_epi16(y1, _mm256_unpackhi_epi16(vr, vr));
            // Halves: pixels 0-7, 16-23 | 8-15, 24-31.
            const __m256i b = _mm256_packus_epi16(b0, b1), g = _mm256_packus_epi16(g0, g1),
                          r = _mm256_packus_epi16(r0, r1);
            store_pixels32<Bpp, halves::interleaved>(d + Bpp * x, b, g, r);
        });
    }
}

// The chroma terms of the colour equation for 16 chroma samples in 16-bit
// lanes (samples 0-7 | 8-15), each then added to the luma of the 2 x 2
// pixels that share it; the integer sums equal the per-pixel ones.
struct chroma_terms {
    __m256i b, g, r;
};

inline chroma_terms chroma_terms_of(__m256i u, __m256i v)
{
    return {_mm256_sub_epi16(_mm256_mulhrs_epi16(_mm256_add_epi16(u, u), _mm256_set1_epi16(28384)),
                             _mm256_set1_epi16(221)),
            _mm256_sub_epi16(_mm256_set1_epi16(131), _mm256_add_epi16(_mm256_mulhrs_epi16(v, _mm256_set1_epi16(22872)),
                                                                      _mm256_mulhrs_epi16(u, _mm256_set1_epi16(10752)))),
            _mm256_sub_epi16(_mm256_mulhrs_epi16(_mm256_add_epi16(v, v), _mm256_set1_epi16(22457)),
                             _mm256_set1_epi16(175))};
}

// 32 pixels of one I420 row with the chroma terms of their 16 samples.
template <int Bpp>
inline void i420_row32(uint8_t* d, const uint8_t* y, const chroma_terms& c)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i yy = load256(y);
    // Low unpacks: pixels 0-7 | 16-23, with chroma 0-3 | 8-11 doubled; high
    // unpacks: pixels 8-15 | 24-31.
    const __m256i y0 = _mm256_unpacklo_epi8(yy, zero), y1 = _mm256_unpackhi_epi8(yy, zero);
    const __m256i b = _mm256_packus_epi16(_mm256_add_epi16(y0, _mm256_unpacklo_epi16(c.b, c.b)),
                                          _mm256_add_epi16(y1, _mm256_unpackhi_epi16(c.b, c.b)));
    const __m256i g = _mm256_packus_epi16(_mm256_add_epi16(y0, _mm256_unpacklo_epi16(c.g, c.g)),
                                          _mm256_add_epi16(y1, _mm256_unpackhi_epi16(c.g, c.g)));
    const __m256i r = _mm256_packus_epi16(_mm256_add_epi16(y0, _mm256_unpacklo_epi16(c.r, c.r)),
                                          _mm256_add_epi16(y1, _mm256_unpackhi_epi16(c.r, c.r)));
    // Halves: pixels 0-15 | 16-31.
    store_pixels32<Bpp, halves::in_order>(d, b, g, r);
}

template <int Bpp>
void bgr_from_i420(const img::img_descriptor& dst, const img::img_descriptor& src)
{
    if (!admissible(dst, src, Bpp == 4 ? "BGR4" : "BGR3", "I420", 16, 2, 3))
        return;
    if (src.width >= 32) {
        // Rows of at least 32 pixels: 32 pixels of both rows of a pair a
        // step, the chroma terms computed once for the four pixels of each
        // sample.
        for (int64_t i = 0; 2 * i + 1 < src.height; ++i) {
            const uint8_t* su = row(src, 1, i);
            const uint8_t* sv = row(src, 2, i);
            const uint8_t* y0 = row(src, 0, 2 * i);
            const uint8_t* y1 = row(src, 0, 2 * i + 1);
            uint8_t* d0 = row(dst, 0, 2 * i);
            uint8_t* d1 = row(dst, 0, 2 * i + 1);
            walk_row(src.width, 32, [&](int32_t x, bool) {
                const chroma_terms c = chroma_terms_of(_mm256_cvtepu8_epi16(load_vector(su + x / 2)),
                                                       _mm256_cvtepu8_epi16(load_vector(sv + x / 2)));
                i420_row32<Bpp>(d0 + Bpp * x, y0 + x, c);
                i420_row32<Bpp>(d1 + Bpp * x, y1 + x, c);
            });
        }
        return;
    }
    for (int64_t i = 0; 2 * i + 1 < src.height; ++i) {
        const uint8_t* y0 = row(src, 0, 2 * i);
        const uint8_t* y1 = row(src, 0, 2 * i + 1);
        const uint8_t* su = row(src, 1, i);
        const uint8_t* sv = row(src, 2, i);
        uint8_t* d0 = row(dst, 0, 2 * i);
        uint8_t* d1 = row(dst, 0, 2 * i + 1);
        walk_row(src.width, 16, [&](int32_t x, bool) {
            // Both rows of the pair in one vector (a row per 128-bit half).
            const __m256i yy = _mm256_set_m128i(load_vector(y1 + x), load_vector(y0 + x));
            const __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(su + x / 2));
            const __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(sv + x / 2));
            const __m128i uu = _mm_unpacklo_epi8(u8, u8), vv = _mm_unpacklo_epi8(v8, v8);
            const __m256i zero = _mm256_setzero_si256();
            const __m256i u2 = _mm256_set_m128i(uu, uu), v2 = _mm256_set_m128i(vv, vv);
            __m256i b0, g0, r0, b1, g1, r1;
            yuv8_lanes(_mm256_unpacklo_epi8(yy, zero), _mm256_unpacklo_epi8(u2, zero), _mm256_unpacklo_epi8(v2, zero),
                       b0, g0, r0);
            yuv8_lanes(_mm256_unpackhi_epi8(yy, zero), _mm256_unpackhi_epi8(u2, zero), _mm256_unpackhi_epi8(v2, zero),
                       b1, g1, r1);
            // In-lane packs keep each half's pixel order: half 0 is row 0.
            const __m256i b = _mm256_packus_epi16(b0, b1), g = _mm256_packus_epi16(g0, g1),
                          r = _mm256_packus_epi16(r0, r1);
            if constexpr (Bpp == 4) {
                __m256i q[4];
                bgr4_quads(b, g, r, q);
                store256(d0 + 4 * x, q[0]);
                store256(d0 + 4 * x + 32, q[2]);
                store256(d1 + 4 * x, q[1]);
                store256(d1 + 4 * x + 32, q[3]);
            } else {
                store_pixels<Bpp>(d0 + Bpp * x, {_mm256_castsi256_si128(b), _mm256_castsi256_si128(g),
                                                 _mm256_castsi256_si128(r)});
                store_pixels<Bpp>(d1 + Bpp * x, {_mm256_extracti128_si256(b, 1), _mm256_extracti128_si256(g, 1),
                                                 _mm256_extracti128_si256(r, 1)});
            }
        });
    }
}

// 32 pixels of a 4:1:1 row (48 bytes) as two 16-pixel gathers, one per
// 128-bit half, so the packs keep row order within each half.
template <int Bpp>
void bgr_from_411(const img::img_descriptor& dst, const img::img_descriptor& src, const char* code, const group411& g)
{
    if (!admissible(dst, src, Bpp == 4 ? "BGR4" : "BGR3", code, 32, 1, 1, 4))
        return;
    const gather411_masks m(g);
    for (int64_t line = 0; line < src.height; ++line) {
        const uint8_t* s = row(src, 0, line);
        uint8_t* d = row(dst, 0, line);
        walk_row(src.width, 32, [&](int32_t x, bool) {
            const yuv_bytes lo = gather411(s + 6 * (x / 4), m), hi = gather411(s + 6 * (x / 4) + 24, m);
            const __m256i y = _mm256_set_m128i(hi.y, lo.y), u = _mm256_set_m128i(hi.u, lo.u),
                          v = _mm256_set_m128i(hi.v, lo.v);
            const __m256i zero = _mm256_setzero_si256();
            __m256i b0, g0, r0, b1, g1, r1;
            yuv8_lanes(_mm256_unpacklo_epi8(y, zero), _mm256_unpacklo_epi8(u, zero), _mm256_unpacklo_epi8(v, zero), b0,
                       g0, r0);
            yuv8_lanes(_mm256_unpackhi_epi8(y, zero), _mm256_unpackhi_epi8(u, zero), _mm256_unpackhi_epi8(v, zero), b1,
                       g1, r1);
            // Halves: pixels 0-15 | 16-31.
            const __m256i b = _mm256_packus_epi16(b0, b1), gg = _mm256_packus_epi16(g0, g1),
                          r = _mm256_packus_epi16(r0, r1);
            store_pixels32<Bpp, halves::in_order>(d + Bpp * x, b, gg, r);
        });
    }
}

} // namespace

namespace kernels_avx2 {

void bgr4_from_yuy2(img::img_descriptor dst, img::img_descriptor src)
{
    bgr_from_422<false, 4>(dst, src);
}

void bgr3_from_yuy2(img::img_descriptor dst, img::img_descriptor src)
{
    bgr_from_422<false, 3>(dst, src);
}

void bgr4_from_uyvy(img::img_descriptor dst, img::img_descriptor src)
{
    bgr_from_422<true, 4>(dst, src);
}

void bgr3_from_uyvy(img::img_descriptor dst, img::img_descriptor src)
{
    bgr_from_422<true, 3>(dst, src);
}

void bgr4_from_i420(img::img_descriptor dst, img::img_descriptor src)
{
    bgr_from_i420<4>(dst, src);
}

void bgr3_from_i420(img::img_descriptor dst, img::img_descriptor src)
{
    bgr_from_i420<3>(dst, src);
}


void bgr4_from_y411(img::img_descriptor dst, img::img_descriptor src)
{
    bgr_from_411<4>(dst, src, "Y411", layout_y411);
}

void bgr4_from_y412(img::img_descriptor dst, img::img_descriptor src)
{
    bgr_from_411<4>(dst, src, "Y412", layout_y412);
}

void bgr3_from_y411(img::img_descriptor dst, img::img_descriptor src)
{
    bgr_from_411<3>(dst, src, "Y411", layout_y411);
}

void bgr3_from_y412(img::img_descriptor dst, img::img_descriptor src)
{
    bgr_from_411<3>(dst, src, "Y412", layout_y412);
}

} // namespace kernels_avx2
} // namespace img_pipe
