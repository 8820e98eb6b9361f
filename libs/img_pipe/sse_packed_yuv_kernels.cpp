// Packed 4:2:2 and planar 4:2:0 YUV kernels of the SSE set: blocks of 16
// pixels with one final block at width - 16 per row. To BGR the 8-bit colour
// equation's chroma terms are computed once per chroma sample (a pair of
// packed 4:2:2, the 2 x 2 pixels of 4:2:0) and added to each pixel's luma;
// the other kernels gather Y, U and V of 16 pixels with byte shuffles.
#include "img_pipe/simd_packed_yuv_kernels.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/cpu_caches.h"
#include "img_pipe/image_copy.h"
#include "img_pipe/simd_bgr_layouts.h"
#include "img_pipe/simd_byte_means.h"
#include "img_pipe/simd_streaming_rows.h"
#include "img_pipe/simd_yuv411_gather.h"
#include "img_pipe/simd_yuv8_equation.h"
#include "img_pipe/streamed_writes.h"

#include <immintrin.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;

uint8_t* row(const img::img_descriptor& img, int plane, int64_t y)
{
    return img.planes[plane].data + y * img.planes[plane].pitch;
}

int planes_of(uint32_t f) noexcept
{
    return f == make_fourcc("YU8p") || f == make_fourcc("I420") ? 3 : 1;
}

// What the table rows admit; a direct caller's other image writes nothing.
bool admissible(const img::img_descriptor& dst, const img::img_descriptor& src, const char* dst_code,
                const char* src_code, int32_t min_width, int32_t height_multiple, int32_t width_multiple = 2)
{
    auto code = [](const char* c) { return make_fourcc(c[0], c[1], c[2], c[3]); };
    if (dst.fourcc != code(dst_code) || src.fourcc != code(src_code))
        return false;
    if (dst.width != src.width || dst.height != src.height || src.width < min_width || src.width % width_multiple != 0 ||
        src.height < 1 || src.height % height_multiple != 0)
        return false;
    for (int k = 0; k < planes_of(dst.fourcc); ++k)
        if (dst.planes[k].data == nullptr)
            return false;
    for (int k = 0; k < planes_of(src.fourcc); ++k)
        if (src.planes[k].data == nullptr)
            return false;
    return true;
}

// Y, U and V of 16 pixels of a packed 4:2:2 row (32 bytes), chroma
// replicated over each pair. Uyvy selects the byte order U Y0 V Y1.
template <bool Uyvy>
inline bgr_bytes gather422(const uint8_t* s)
{
    const __m128i y_of = Uyvy ? _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1, -1, -1)
                              : _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i u_of = Uyvy ? _mm_setr_epi8(0, 0, 4, 4, 8, 8, 12, 12, -1, -1, -1, -1, -1, -1, -1, -1)
                              : _mm_setr_epi8(1, 1, 5, 5, 9, 9, 13, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i v_of = Uyvy ? _mm_setr_epi8(2, 2, 6, 6, 10, 10, 14, 14, -1, -1, -1, -1, -1, -1, -1, -1)
                              : _mm_setr_epi8(3, 3, 7, 7, 11, 11, 15, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i a = load_vector(s), b = load_vector(s + 16);
    // Returned as b = Y, g = U, r = V.
    return {_mm_unpacklo_epi64(_mm_shuffle_epi8(a, y_of), _mm_shuffle_epi8(b, y_of)),
            _mm_unpacklo_epi64(_mm_shuffle_epi8(a, u_of), _mm_shuffle_epi8(b, u_of)),
            _mm_unpacklo_epi64(_mm_shuffle_epi8(a, v_of), _mm_shuffle_epi8(b, v_of))};
}

inline bgr_bytes yuv8_bytes(__m128i y, __m128i u, __m128i v)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i b0, g0, r0, b1, g1, r1;
    yuv8_lanes(_mm_unpacklo_epi8(y, zero), _mm_unpacklo_epi8(u, zero), _mm_unpacklo_epi8(v, zero), b0, g0, r0);
    yuv8_lanes(_mm_unpackhi_epi8(y, zero), _mm_unpackhi_epi8(u, zero), _mm_unpackhi_epi8(v, zero), b1, g1, r1);
    return {_mm_packus_epi16(b0, b1), _mm_packus_epi16(g0, g1), _mm_packus_epi16(r0, r1)};
}

// The colour equation on 8 pixels of packed 4:2:2, its constants kept in
// registers: each pixel's word holds its Y in one byte and its pair's U
// (even pixel) or V (odd pixel) in the other, so a mask and a shift split
// them; one multiply of the chroma words gives the blue term (from U) and
// the red term (from V) of each pair, one multiply-add across the pair its
// green term, each once per pair, and a byte shuffle per term hands it to
// both pixels of the pair. Terms and sums are those of the shared equation
// (the green term lies within 16 bits, so 32-bit arithmetic gives the same
// value), so the bytes are too.
template <bool Uyvy>
struct yuv422_equation {
    __m128i low_bytes = _mm_set1_epi16(0x00FF);
    __m128i blue_red = _mm_set1_epi32(uint16_t{yuv8_blue_factor} | uint32_t{yuv8_red_factor} << 16);
    __m128i blue_red_offset = _mm_set1_epi32(static_cast<uint16_t>(yuv8_blue_offset) |
                                             static_cast<uint32_t>(static_cast<uint16_t>(yuv8_red_offset)) << 16);
    __m128i green = _mm_set1_epi32(static_cast<uint16_t>(-yuv8_green_u_factor) |
                                   static_cast<uint32_t>(static_cast<uint16_t>(-yuv8_green_v_factor)) << 16);
    __m128i green_offset = _mm_set1_epi32(yuv8_green_offset);
    __m128i low_word_to_both = _mm_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
    __m128i high_word_to_both = _mm_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15);

    /// B, G, R of the 8 pixels in `packed` in 16-bit lanes, in order.
    inline __attribute__((always_inline)) void lanes(__m128i packed, __m128i& b, __m128i& g, __m128i& r) const
    {
        const __m128i y = Uyvy ? _mm_srli_epi16(packed, 8) : _mm_and_si128(packed, low_bytes);
        const __m128i uv = Uyvy ? _mm_and_si128(packed, low_bytes) : _mm_srli_epi16(packed, 8);
        const __m128i br = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(uv, blue_red), blue_red_offset), 6);
        const __m128i gt = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(uv, green), green_offset), 6);
        b = _mm_add_epi16(y, _mm_shuffle_epi8(br, low_word_to_both));
        r = _mm_add_epi16(y, _mm_shuffle_epi8(br, high_word_to_both));
        g = _mm_add_epi16(y, _mm_shuffle_epi8(gt, low_word_to_both));
    }

    /// B, G, R bytes of the 16 pixels of 32 bytes of a row.
    inline __attribute__((always_inline)) bgr_bytes pixels16(const uint8_t* s) const
    {
        __m128i b0, g0, r0, b1, g1, r1;
        lanes(load_vector(s), b0, g0, r0);
        lanes(load_vector(s + 16), b1, g1, r1);
        return {_mm_packus_epi16(b0, b1), _mm_packus_epi16(g0, g1), _mm_packus_epi16(r0, r1)};
    }
};

// BGR4 destinations of at least `streamed_from` bytes, and stripes of a
// frame that large (img::stripe_of_large_frame), are streamed; BGR3 ones
// never are.
template <bool Uyvy, int Bpp>
[[gnu::flatten]] void bgr_from_422(const img::img_descriptor& dst, const img::img_descriptor& src,
                                   int64_t streamed_from = std::numeric_limits<int64_t>::max())
{
    if (!admissible(dst, src, Bpp == 4 ? "BGR4" : "BGR3", Uyvy ? "UYVY" : "YUY2", 16, 1))
        return;
    const yuv422_equation<Uyvy> equation;
    // Rows that follow each other without padding on both sides are one
    // long row: no per-row start-up, one partial block per image at most.
    // Its pixel count fits 32 bits, its byte offsets (up to four bytes a
    // pixel) may not: they are computed as ptrdiff_t.
    int32_t width = src.width;
    int64_t rows = src.height;
    if (int64_t{src.planes[0].pitch} == 2 * int64_t{width} && int64_t{dst.planes[0].pitch} == Bpp * int64_t{width} &&
        int64_t{width} * rows <= INT32_MAX) {
        width = static_cast<int32_t>(int64_t{width} * rows);
        rows = 1;
    }
    const bool large = Bpp == 4 && ((dst.stripe_flags & img::stripe_of_large_frame) != 0 ||
                                     int64_t{Bpp} * src.width * src.height >= streamed_from);
    bool streamed = false;
    for (int64_t y = 0; y < rows; ++y) {
        const uint8_t* s = row(src, 0, y);
        uint8_t* d = row(dst, 0, y);
        if constexpr (Bpp == 4) {
            // 16 pixels from x (even: a pixel pair shares its chroma), one
            // cache line of BGR4.
            const auto block = [&](int32_t x, uint8_t* out, bool stream) {
                // Streamed: the source 512 pixels ahead; the streaming
                // stores wait for no line, so the loads set the pace.
                if (stream)
                    _mm_prefetch(reinterpret_cast<const char*>(s + 2 * std::ptrdiff_t{x} + 1024), _MM_HINT_T0);
                store_bgr4(out, equation.pixels16(s + 2 * std::ptrdiff_t{x}), stream);
            };
            // Streamed lines begin at the first pixel that starts a cache
            // line; it must start a pair too (a row 4 bytes past a multiple
            // of 8 has none and keeps ordinary stores).
            const int32_t head = pixels_to_cache_line(d, 4);
            if (large && head >= 0 && head % 2 == 0) {
                write_row_streaming_lines<16, 4>(d, width, block);
                streamed = true;
            } else {
                // Ordinary stores wait for each destination line they reach
                // (read for ownership) unless it is fetched first: the
                // block's line 4 KiB on is asked for now (a fetch never
                // faults, also past the image).
                walk_row(width, 16, [&](int32_t x, bool) {
                    uint8_t* out = d + 4 * std::ptrdiff_t{x};
                    _mm_prefetch(reinterpret_cast<const char*>(out + 4096), _MM_HINT_T0);
                    block(x, out, false);
                });
            }
            continue;
        }
        walk_row(width, 16, [&](int32_t x, bool) {
            store_bgr3(d + 3 * std::ptrdiff_t{x}, equation.pixels16(s + 2 * std::ptrdiff_t{x}));
        });
    }
    // Streamed lines become visible to the thread that waits for this stripe.
    if (streamed) {
        _mm_sfence();
        count_streamed_write();
    }
}

template <bool Uyvy>
[[gnu::flatten]] void y800_from_422(const img::img_descriptor& dst, const img::img_descriptor& src)
{
    if (!admissible(dst, src, "Y800", Uyvy ? "UYVY" : "YUY2", 16, 1))
        return;
    for (int64_t y = 0; y < src.height; ++y) {
        const uint8_t* s = row(src, 0, y);
        uint8_t* d = row(dst, 0, y);
        walk_row(src.width, 16, [&](int32_t x, bool) { store_vector(d + x, gather422<Uyvy>(s + 2 * x).b); });
    }
}

// Pair chroma: byte 2k of the result is the truncated mean of bytes 2k and
// 2k + 1.
inline __m128i pair_average(__m128i v)
{
    return mean_down(v, _mm_srli_si128(v, 1));
}

// Byte 2k: the truncated mean of the sums at bytes 2k and 2k + 1.
inline __m128i cell_mean(const byte_half_sum_128& columns)
{
    return mean_of_sums(columns, {_mm_srli_si128(columns.mean, 1), _mm_srli_si128(columns.odd, 1)});
}

// Even bytes of a vector (8 values) packed into its low half.
inline __m128i even_bytes(__m128i v)
{
    return _mm_packus_epi16(_mm_and_si128(v, _mm_set1_epi16(0x00FF)), _mm_setzero_si128());
}

// The chroma terms of 8 chroma samples, each doubled for the two pixels of
// a row that share it: pixels 0-7 (lo) and 8-15 (hi) of a 16-pixel block.
struct doubled_terms {
    __m128i b_lo, b_hi, g_lo, g_hi, r_lo, r_hi;
};

inline doubled_terms doubled_chroma_terms(const uint8_t* u, const uint8_t* v)
{
    __m128i b, g, r;
    yuv8_chroma_terms(_mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u))),
                      _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v))), b, g, r);
    return {_mm_unpacklo_epi16(b, b), _mm_unpackhi_epi16(b, b), _mm_unpacklo_epi16(g, g),
            _mm_unpackhi_epi16(g, g), _mm_unpacklo_epi16(r, r), _mm_unpackhi_epi16(r, r)};
}

// 16 pixels of one I420 row with the terms of their 8 chroma samples: the
// shared equation's sums, so its bytes.
inline bgr_bytes i420_pixels16(const uint8_t* y, const doubled_terms& c)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i yy = load_vector(y);
    const __m128i y0 = _mm_unpacklo_epi8(yy, zero), y1 = _mm_unpackhi_epi8(yy, zero);
    return {_mm_packus_epi16(_mm_add_epi16(y0, c.b_lo), _mm_add_epi16(y1, c.b_hi)),
            _mm_packus_epi16(_mm_add_epi16(y0, c.g_lo), _mm_add_epi16(y1, c.g_hi)),
            _mm_packus_epi16(_mm_add_epi16(y0, c.r_lo), _mm_add_epi16(y1, c.r_hi))};
}

template <int Bpp>
[[gnu::flatten]] void bgr_from_i420(const img::img_descriptor& dst, const img::img_descriptor& src)
{
    if (!admissible(dst, src, Bpp == 4 ? "BGR4" : "BGR3", "I420", 16, 2))
        return;
    for (int64_t i = 0; 2 * i + 1 < src.height; ++i) {
        const uint8_t* y0 = row(src, 0, 2 * i);
        const uint8_t* y1 = row(src, 0, 2 * i + 1);
        const uint8_t* u = row(src, 1, i);
        const uint8_t* v = row(src, 2, i);
        uint8_t* d0 = row(dst, 0, 2 * i);
        uint8_t* d1 = row(dst, 0, 2 * i + 1);
        // The chroma terms once for the four pixels of each sample.
        walk_row(src.width, 16, [&](int32_t x, bool) {
            const doubled_terms c = doubled_chroma_terms(u + x / 2, v + x / 2);
            if constexpr (Bpp == 4) {
                // Ordinary stores wait for each destination line they reach
                // (read for ownership) unless it is fetched first: both
                // rows' lines 4 KiB on are asked for now (a fetch never
                // faults, also past the image).
                _mm_prefetch(reinterpret_cast<const char*>(d0 + 4 * x + 4096), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(d1 + 4 * x + 4096), _MM_HINT_T0);
                store_bgr4(d0 + 4 * x, i420_pixels16(y0 + x, c));
                store_bgr4(d1 + 4 * x, i420_pixels16(y1 + x, c));
            } else {
                store_bgr3(d0 + 3 * x, i420_pixels16(y0 + x, c));
                store_bgr3(d1 + 3 * x, i420_pixels16(y1 + x, c));
            }
        });
    }
}

// ---- 4:1:1 ------------------------------------------------------------------

template <int Bpp>
[[gnu::flatten]] void bgr_from_411(const img::img_descriptor& dst, const img::img_descriptor& src, const char* code, const group411& g)
{
    if (!admissible(dst, src, Bpp == 4 ? "BGR4" : "BGR3", code, 16, 1, 4))
        return;
    const gather411_masks m(g);
    for (int64_t y = 0; y < src.height; ++y) {
        const uint8_t* s = row(src, 0, y);
        uint8_t* d = row(dst, 0, y);
        walk_row(src.width, 16, [&](int32_t x, bool) {
            const yuv_bytes p = gather411(s + 6 * (x / 4), m);
            if constexpr (Bpp == 4)
                store_bgr4(d + 4 * x, yuv8_bytes(p.y, p.u, p.v));
            else
                store_bgr3(d + 3 * x, yuv8_bytes(p.y, p.u, p.v));
        });
    }
}

[[gnu::flatten]] void y800_from_411(const img::img_descriptor& dst, const img::img_descriptor& src, const char* code,
                   const group411& g)
{
    if (!admissible(dst, src, "Y800", code, 16, 1, 4))
        return;
    const gather411_masks m(g);
    for (int64_t y = 0; y < src.height; ++y) {
        const uint8_t* s = row(src, 0, y);
        uint8_t* d = row(dst, 0, y);
        walk_row(src.width, 16, [&](int32_t x, bool) { store_vector(d + x, gather411(s + 6 * (x / 4), m).y); });
    }
}

[[gnu::flatten]] void yu8p_from_411(const img::img_descriptor& dst, const img::img_descriptor& src, const char* code,
                   const group411& g)
{
    if (!admissible(dst, src, "YU8p", code, 16, 1, 4))
        return;
    const gather411_masks m(g);
    for (int64_t y = 0; y < src.height; ++y) {
        const uint8_t* s = row(src, 0, y);
        uint8_t* dy = row(dst, 0, y);
        uint8_t* du = row(dst, 1, y);
        uint8_t* dv = row(dst, 2, y);
        walk_row(src.width, 16, [&](int32_t x, bool) {
            const yuv_bytes p = gather411(s + 6 * (x / 4), m);
            store_vector(dy + x, p.y);
            store_vector(du + x, p.u);
            store_vector(dv + x, p.v);
        });
    }
}

// Output byte k of a 24-byte block from Y (16 bytes) or from the chroma
// vector C (U0..U3, V0..V3); -1 where the other source supplies it.
__m128i pack411_mask(const group411& g, int first, bool from_y)
{
    int8_t b[16];
    #pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        const int k = first + i;
        b[i] = -1;
        if (k >= 24)
            continue;
        const int group = k / 6, pos = k % 6;
        #pragma GCC unroll 16
        for (int p = 0; p < 4; ++p)
            if (g.y[p] == pos && from_y)
                b[i] = static_cast<int8_t>(4 * group + p);
        if (pos == g.u && !from_y)
            b[i] = static_cast<int8_t>(group);
        if (pos == g.v && !from_y)
            b[i] = static_cast<int8_t>(4 + group);
    }
    return byte_vector(b);
}

[[gnu::flatten]] void yuv411_from_yu8p(const img::img_descriptor& dst, const img::img_descriptor& src, const char* code,
                      const group411& g)
{
    if (!admissible(dst, src, code, "YU8p", 16, 1, 4))
        return;
    const __m128i y0 = pack411_mask(g, 0, true), c0 = pack411_mask(g, 0, false);
    const __m128i y1 = pack411_mask(g, 16, true), c1 = pack411_mask(g, 16, false);
    const __m128i ones = _mm_set1_epi8(1);
    // The truncated mean of each group's four samples, in bytes 0..3.
    auto means = [&](const uint8_t* p) {
        const __m128i pairs = _mm_maddubs_epi16(load_vector(p), ones);
        const __m128i fours = _mm_srli_epi16(_mm_hadd_epi16(pairs, pairs), 2);
        return _mm_packus_epi16(fours, fours);
    };
    for (int64_t y = 0; y < src.height; ++y) {
        const uint8_t* sy = row(src, 0, y);
        const uint8_t* su = row(src, 1, y);
        const uint8_t* sv = row(src, 2, y);
        uint8_t* d = row(dst, 0, y);
        walk_row(src.width, 16, [&](int32_t x, bool) {
            const __m128i yy = load_vector(sy + x);
            const __m128i c = _mm_unpacklo_epi32(means(su + x), means(sv + x));
            uint8_t* o = d + 6 * (x / 4);
            store_vector(o, _mm_or_si128(_mm_shuffle_epi8(yy, y0), _mm_shuffle_epi8(c, c0)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16),
                             _mm_or_si128(_mm_shuffle_epi8(yy, y1), _mm_shuffle_epi8(c, c1)));
        });
    }
}

[[gnu::flatten]] void i420_from_411(const img::img_descriptor& dst, const img::img_descriptor& src, const char* code,
                   const group411& g)
{
    if (!admissible(dst, src, "I420", code, 16, 2, 4))
        return;
    const gather411_masks m(g);
    for (int64_t i = 0; 2 * i + 1 < src.height; ++i) {
        const uint8_t* s0 = row(src, 0, 2 * i);
        const uint8_t* s1 = row(src, 0, 2 * i + 1);
        uint8_t* y0 = row(dst, 0, 2 * i);
        uint8_t* y1 = row(dst, 0, 2 * i + 1);
        uint8_t* du = row(dst, 1, i);
        uint8_t* dv = row(dst, 2, i);
        walk_row(src.width, 16, [&](int32_t x, bool) {
            const yuv_bytes a = gather411(s0 + 6 * (x / 4), m), b = gather411(s1 + 6 * (x / 4), m);
            store_vector(y0 + x, a.y);
            store_vector(y1 + x, b.y);
            // Each group's chroma is replicated four times: its even bytes
            // are the two 4:2:0 samples it covers.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(du + x / 2), even_bytes(mean_down(a.u, b.u)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dv + x / 2), even_bytes(mean_down(a.v, b.v)));
        });
    }
}

} // namespace

namespace kernels_sse {

[[gnu::flatten]] void bgr4_from_yuy2(img::img_descriptor dst, img::img_descriptor src)
{
    bgr_from_422<false, 4>(dst, src, last_level_cache_bytes());
}

[[gnu::flatten]] void bgr4_from_yuy2_streamed_from(img::img_descriptor dst, img::img_descriptor src,
                                                   int64_t streamed_from)
{
    bgr_from_422<false, 4>(dst, src, streamed_from);
}

[[gnu::flatten]] void bgr3_from_yuy2(img::img_descriptor dst, img::img_descriptor src)
{
    bgr_from_422<false, 3>(dst, src);
}

[[gnu::flatten]] void bgr4_from_uyvy(img::img_descriptor dst, img::img_descriptor src)
{
    bgr_from_422<true, 4>(dst, src, last_level_cache_bytes());
}

[[gnu::flatten]] void bgr4_from_uyvy_streamed_from(img::img_descriptor dst, img::img_descriptor src,
                                                   int64_t streamed_from)
{
    bgr_from_422<true, 4>(dst, src, streamed_from);
}

[[gnu::flatten]] void bgr3_from_uyvy(img::img_descriptor dst, img::img_descriptor src)
{
    bgr_from_422<true, 3>(dst, src);
}

[[gnu::flatten]] void y800_from_yuy2(img::img_descriptor dst, img::img_descriptor src)
{
    y800_from_422<false>(dst, src);
}

[[gnu::flatten]] void y800_from_uyvy(img::img_descriptor dst, img::img_descriptor src)
{
    y800_from_422<true>(dst, src);
}

[[gnu::flatten]] void yu8p_from_yuy2(img::img_descriptor dst, img::img_descriptor src)
{
    if (!admissible(dst, src, "YU8p", "YUY2", 16, 1))
        return;
    for (int64_t y = 0; y < src.height; ++y) {
        const uint8_t* s = row(src, 0, y);
        uint8_t* dy = row(dst, 0, y);
        uint8_t* du = row(dst, 1, y);
        uint8_t* dv = row(dst, 2, y);
        walk_row(src.width, 16, [&](int32_t x, bool) {
            const bgr_bytes yuv = gather422<false>(s + 2 * x);
            store_vector(dy + x, yuv.b);
            store_vector(du + x, yuv.g);
            store_vector(dv + x, yuv.r);
        });
    }
}

[[gnu::flatten]] void yuy2_from_yu8p(img::img_descriptor dst, img::img_descriptor src)
{
    if (!admissible(dst, src, "YUY2", "YU8p", 16, 1))
        return;
    const __m128i low_bytes = _mm_set1_epi16(0x00FF);
    for (int64_t y = 0; y < src.height; ++y) {
        const uint8_t* sy = row(src, 0, y);
        const uint8_t* su = row(src, 1, y);
        const uint8_t* sv = row(src, 2, y);
        uint8_t* d = row(dst, 0, y);
        walk_row(src.width, 16, [&](int32_t x, bool) {
            const __m128i yy = load_vector(sy + x);
            // Byte 2k: U of pair k; byte 2k + 1: V of pair k.
            const __m128i uv = _mm_or_si128(_mm_and_si128(pair_average(load_vector(su + x)), low_bytes),
                                            _mm_slli_epi16(pair_average(load_vector(sv + x)), 8));
            store_vector(d + 2 * x, _mm_unpacklo_epi8(yy, uv));
            store_vector(d + 2 * x + 16, _mm_unpackhi_epi8(yy, uv));
        });
    }
}

[[gnu::flatten]] void i420_from_yuy2(img::img_descriptor dst, img::img_descriptor src)
{
    if (!admissible(dst, src, "I420", "YUY2", 16, 2))
        return;
    for (int64_t i = 0; 2 * i + 1 < src.height; ++i) {
        const uint8_t* s0 = row(src, 0, 2 * i);
        const uint8_t* s1 = row(src, 0, 2 * i + 1);
        uint8_t* y0 = row(dst, 0, 2 * i);
        uint8_t* y1 = row(dst, 0, 2 * i + 1);
        uint8_t* du = row(dst, 1, i);
        uint8_t* dv = row(dst, 2, i);
        walk_row(src.width, 16, [&](int32_t x, bool) {
            const bgr_bytes a = gather422<false>(s0 + 2 * x), b = gather422<false>(s1 + 2 * x);
            store_vector(y0 + x, a.b);
            store_vector(y1 + x, b.b);
            // The replicated chroma: even bytes hold each pair's sample.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(du + x / 2), even_bytes(mean_down(a.g, b.g)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dv + x / 2), even_bytes(mean_down(a.r, b.r)));
        });
    }
}

[[gnu::flatten]] void bgr4_from_i420(img::img_descriptor dst, img::img_descriptor src)
{
    bgr_from_i420<4>(dst, src);
}

[[gnu::flatten]] void bgr3_from_i420(img::img_descriptor dst, img::img_descriptor src)
{
    bgr_from_i420<3>(dst, src);
}

[[gnu::flatten]] void i420_from_yu8p(img::img_descriptor dst, img::img_descriptor src)
{
    if (!admissible(dst, src, "I420", "YU8p", 32, 2))
        return;
    copy_lines(dst.planes[0].data, dst.planes[0].pitch, src.planes[0].data, src.planes[0].pitch, src.height,
               src.width);
    const int32_t w2 = src.width / 2;
    for (int plane = 1; plane <= 2; ++plane)
        for (int64_t i = 0; i < src.height / 2; ++i) {
            const uint8_t* a = row(src, plane, 2 * i);
            const uint8_t* c = row(src, plane, 2 * i + 1);
            uint8_t* d = row(dst, plane, i);
            walk_row(w2, 16, [&](int32_t x, bool) {
                // The truncated mean of each 2x2 cell from its two column sums.
                const byte_half_sum_128 v0 = half_sum(load_vector(a + 2 * x), load_vector(c + 2 * x));
                const byte_half_sum_128 v1 = half_sum(load_vector(a + 2 * x + 16), load_vector(c + 2 * x + 16));
                const __m128i h0 = even_bytes(cell_mean(v0)), h1 = even_bytes(cell_mean(v1));
                store_vector(d + x, _mm_unpacklo_epi64(h0, h1));
            });
        }
}


[[gnu::flatten]] void bgr4_from_y411(img::img_descriptor dst, img::img_descriptor src)
{
    bgr_from_411<4>(dst, src, "Y411", layout_y411);
}

[[gnu::flatten]] void bgr4_from_y412(img::img_descriptor dst, img::img_descriptor src)
{
    bgr_from_411<4>(dst, src, "Y412", layout_y412);
}

[[gnu::flatten]] void bgr3_from_y411(img::img_descriptor dst, img::img_descriptor src)
{
    bgr_from_411<3>(dst, src, "Y411", layout_y411);
}

[[gnu::flatten]] void bgr3_from_y412(img::img_descriptor dst, img::img_descriptor src)
{
    bgr_from_411<3>(dst, src, "Y412", layout_y412);
}

[[gnu::flatten]] void y800_from_y411(img::img_descriptor dst, img::img_descriptor src)
{
    y800_from_411(dst, src, "Y411", layout_y411);
}

[[gnu::flatten]] void y800_from_y412(img::img_descriptor dst, img::img_descriptor src)
{
    y800_from_411(dst, src, "Y412", layout_y412);
}

[[gnu::flatten]] void yu8p_from_y411(img::img_descriptor dst, img::img_descriptor src)
{
    yu8p_from_411(dst, src, "Y411", layout_y411);
}

[[gnu::flatten]] void yu8p_from_y412(img::img_descriptor dst, img::img_descriptor src)
{
    yu8p_from_411(dst, src, "Y412", layout_y412);
}

[[gnu::flatten]] void y411_from_yu8p(img::img_descriptor dst, img::img_descriptor src)
{
    yuv411_from_yu8p(dst, src, "Y411", layout_y411);
}

[[gnu::flatten]] void y412_from_yu8p(img::img_descriptor dst, img::img_descriptor src)
{
    yuv411_from_yu8p(dst, src, "Y412", layout_y412);
}

[[gnu::flatten]] void i420_from_y411(img::img_descriptor dst, img::img_descriptor src)
{
    i420_from_411(dst, src, "Y411", layout_y411);
}

[[gnu::flatten]] void i420_from_y412(img::img_descriptor dst, img::img_descriptor src)
{
    i420_from_411(dst, src, "Y412", layout_y412);
}

} // namespace kernels_sse
} // namespace img_pipe
