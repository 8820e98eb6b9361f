// Packed 4:2:2 and planar 4:2:0 YUV to BGR kernels of the AVX2 set: 32
// pixels of a packed row (64 bytes) a block, or 32 pixels of both rows of an
// I420 row pair (16 pixels, one row per 128-bit half, for rows narrower than
// 32); the portable set's 8-bit colour equation in 16-bit lanes, so every
// set gives identical bytes. Packed 4:2:2 takes its samples apart with a
// mask and a shift rather than byte shuffles: the shuffle unit is
// the one the BGR interleave at the end needs. Its BGR4 blocks are stored as
// whole 32-byte lines (no lane crossing after the loads), and a destination
// too large for the last-level cache is streamed (a smaller one has its
// lines fetched ahead of the stores).
#include "img_pipe/simd_packed_yuv_kernels.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/cpu_caches.h"
#include "img_pipe/simd_bgr_layouts.h"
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
    #pragma GCC unroll 16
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
// pixels 0-15 | 16-31; or 0-7, 16-23 | 8-15, 24-31 (what in-lane unpacks of
// a 4:2:2 row give); or groups of four pixels alternating between the halves,
// 0-3, 8-11, 16-19, 24-27 | 4-7, 12-15, 20-23, 28-31 (the order in which the
// in-lane unpacks into BGR4 give whole 32-byte stores, no lane crossing).
enum class halves { in_order, interleaved, alternating_quads };

// An ordinary store, or a streaming one (d aligned to 32 bytes).
inline void store256_or_stream(uint8_t* d, __m256i v, bool stream)
{
    if (stream)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d), v);
    else
        store256(d, v);
}

// The 32 pixels stored in order as BGR4 or BGR3; with `stream` (BGR4 in
// alternating quads only, d aligned to 32 bytes) by streaming stores.
template <int Bpp, halves Layout>
inline void store_pixels32(uint8_t* d, __m256i b, __m256i g, __m256i r, bool stream = false)
{
    if constexpr (Bpp == 4 && Layout == halves::alternating_quads) {
        const __m256i alpha = _mm256_set1_epi8(-1);
        const __m256i bg_lo = _mm256_unpacklo_epi8(b, g), bg_hi = _mm256_unpackhi_epi8(b, g);
        const __m256i ra_lo = _mm256_unpacklo_epi8(r, alpha), ra_hi = _mm256_unpackhi_epi8(r, alpha);
        store256_or_stream(d, _mm256_unpacklo_epi16(bg_lo, ra_lo), stream);
        store256_or_stream(d + 32, _mm256_unpackhi_epi16(bg_lo, ra_lo), stream);
        store256_or_stream(d + 64, _mm256_unpacklo_epi16(bg_hi, ra_hi), stream);
        store256_or_stream(d + 96, _mm256_unpackhi_epi16(bg_hi, ra_hi), stream);
    } else if constexpr (Layout == halves::alternating_quads) {
        const __m256i in_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        store_pixels32<Bpp, halves::in_order>(d, _mm256_permutevar8x32_epi32(b, in_order),
                                              _mm256_permutevar8x32_epi32(g, in_order),
                                              _mm256_permutevar8x32_epi32(r, in_order));
    } else if constexpr (Bpp == 4) {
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

// The chroma terms of the colour equation for 16 chroma samples in 16-bit
// lanes (samples 0-7 | 8-15), each then added to the luma of the 2 x 2
// pixels that share it.
struct chroma_terms {
    __m256i b, g, r;
};

inline __attribute__((always_inline)) chroma_terms chroma_terms_of(__m256i u, __m256i v)
{
    chroma_terms t;
    yuv8_chroma_terms(u, v, t.b, t.g, t.r);
    return t;
}

// The colour equation on 16 pixels of packed 4:2:2, set up once per image
// with its constants kept in registers. Each pixel's word holds its Y in one
// byte and its pair's U (even pixel) or V (odd pixel) in the other, so a
// mask and a shift split them; one multiply of the chroma words gives the
// blue term (from U) and the red term (from V) of each pair, one multiply-add
// across the pair its green term, each once per pair, and a byte shuffle per
// term hands it to both pixels of its pair. Terms and sums are those of the
// shared equation, so the bytes are too.
template <bool Uyvy>
struct yuv422_equation {
    __m256i low_bytes = _mm256_set1_epi16(0x00FF);
    __m256i blue_red = _mm256_set1_epi32(uint16_t{yuv8_blue_factor} | uint32_t{yuv8_red_factor} << 16);
    __m256i blue_red_offset =
        _mm256_set1_epi32(static_cast<uint16_t>(yuv8_blue_offset) | static_cast<uint32_t>(static_cast<uint16_t>(yuv8_red_offset)) << 16);
    __m256i green = _mm256_set1_epi32(static_cast<uint16_t>(-yuv8_green_u_factor) |
                                      static_cast<uint32_t>(static_cast<uint16_t>(-yuv8_green_v_factor)) << 16);
    __m256i green_offset = _mm256_set1_epi32(yuv8_green_offset);
    __m256i low_word_to_both = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0, 1, 0, 1, 4, 5, 4,
                                                5, 8, 9, 8, 9, 12, 13, 12, 13);
    __m256i high_word_to_both = _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15, 2, 3, 2, 3, 6,
                                                 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15);

    /// B, G, R of the 16 pixels in `packed` in 16-bit lanes, in its order.
    inline __attribute__((always_inline)) void lanes(__m256i packed, __m256i& b, __m256i& g, __m256i& r) const
    {
        const __m256i y = Uyvy ? _mm256_srli_epi16(packed, 8) : _mm256_and_si256(packed, low_bytes);
        const __m256i uv = Uyvy ? _mm256_and_si256(packed, low_bytes) : _mm256_srli_epi16(packed, 8);
        // Words (blue term, red term) per pair.
        const __m256i br = _mm256_srai_epi16(_mm256_add_epi16(_mm256_mullo_epi16(uv, blue_red), blue_red_offset), 6);
        // The green term in the low word (it lies within 16 bits).
        const __m256i gt = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(uv, green), green_offset), 6);
        b = _mm256_add_epi16(y, _mm256_shuffle_epi8(br, low_word_to_both));
        r = _mm256_add_epi16(y, _mm256_shuffle_epi8(br, high_word_to_both));
        g = _mm256_add_epi16(y, _mm256_shuffle_epi8(gt, low_word_to_both));
    }
};

// BGR4 destinations of at least `streamed_from` bytes, and stripes of a
// frame that large (img::stripe_of_large_frame), are streamed; BGR3 ones
// never are.
template <bool Uyvy, int Bpp>
[[gnu::flatten]] void bgr_from_422(const img::img_descriptor& dst, const img::img_descriptor& src,
                  int64_t streamed_from = std::numeric_limits<int64_t>::max())
{
    if (!admissible(dst, src, Bpp == 4 ? "BGR4" : "BGR3", Uyvy ? "UYVY" : "YUY2", 32, 1, 1))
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
    for (int64_t line = 0; line < rows; ++line) {
        const uint8_t* s = row(src, 0, line);
        uint8_t* d = row(dst, 0, line);
        if constexpr (Bpp == 4) {
            // 32 pixels from x (even: a pixel pair shares its chroma) to
            // `out`, each load's 64-bit groups of four pixels in the order
            // 0, 2 | 1, 3, so that the packs leave the pixels alternating by
            // fours between the halves, the order the BGR4 unpacks store as
            // whole 32-byte lines.
            const auto block = [&](int32_t x, uint8_t* out, bool stream) {
                // Streamed: the source 512 pixels ahead; the streaming
                // stores wait for no line, so the loads set the pace.
                if (stream)
                    _mm_prefetch(reinterpret_cast<const char*>(s + 2 * std::ptrdiff_t{x} + 1024), _MM_HINT_T0);
                __m256i b0, g0, r0, b1, g1, r1;
                equation.lanes(_mm256_permute4x64_epi64(load256(s + 2 * std::ptrdiff_t{x}), 0xD8), b0, g0, r0);
                equation.lanes(_mm256_permute4x64_epi64(load256(s + 2 * std::ptrdiff_t{x} + 32), 0xD8), b1, g1, r1);
                store_pixels32<Bpp, halves::alternating_quads>(out, _mm256_packus_epi16(b0, b1),
                                                               _mm256_packus_epi16(g0, g1),
                                                               _mm256_packus_epi16(r0, r1), stream);
            };
            // Streamed lines begin at the first pixel that starts a cache
            // line; it must start a pair too (a row 4 bytes past a multiple
            // of 8 has none and keeps ordinary stores).
            const int32_t head = pixels_to_cache_line(d, 4);
            if (large && head >= 0 && head % 2 == 0) {
                write_row_streaming_lines<32, 4>(d, width, block);
                streamed = true;
            } else {
                // Ordinary stores wait for each destination line they
                // reach (read for ownership) unless it is fetched first: the
                // block's two lines 4 KiB on are asked for now (a fetch never
                // faults, also past the image). 1920x1200 and 2448x2048 from
                // 1.00-1.05x libyuv to 1.12-1.33x, unchanged in the caches
                // (Zen 3); the source's sequential stream the processor's
                // own prefetchers keep up with.
                walk_row(width, 32, [&](int32_t x, bool) {
                    uint8_t* out = d + 4 * std::ptrdiff_t{x};
                    _mm_prefetch(reinterpret_cast<const char*>(out + 4096), _MM_HINT_T0);
                    _mm_prefetch(reinterpret_cast<const char*>(out + 4096 + 64), _MM_HINT_T0);
                    block(x, out, false);
                });
            }
            continue;
        }
        // BGR3: the source 512 pixels ahead and the destination lines 2 KiB
        // ahead are fetched early (a prefetch never faults, also past the
        // image).
        walk_row(width, 32, [&](int32_t x, bool) {
            _mm_prefetch(reinterpret_cast<const char*>(s + 2 * std::ptrdiff_t{x} + 1024), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(d + Bpp * std::ptrdiff_t{x} + 2048), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(d + Bpp * std::ptrdiff_t{x} + 2048 + 64), _MM_HINT_T0);
            __m256i b0, g0, r0, b1, g1, r1;
            equation.lanes(load256(s + 2 * std::ptrdiff_t{x}), b0, g0, r0);
            equation.lanes(load256(s + 2 * std::ptrdiff_t{x} + 32), b1, g1, r1);
            store_pixels32<Bpp, halves::interleaved>(d + Bpp * std::ptrdiff_t{x}, _mm256_packus_epi16(b0, b1),
                                                     _mm256_packus_epi16(g0, g1), _mm256_packus_epi16(r0, r1));
        });
    }
    // Streamed lines become visible to the thread that waits for this stripe.
    if (streamed) {
        _mm_sfence();
        count_streamed_write();
    }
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
[[gnu::flatten]] void bgr_from_i420(const img::img_descriptor& dst, const img::img_descriptor& src)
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
[[gnu::flatten]] void bgr_from_411(const img::img_descriptor& dst, const img::img_descriptor& src, const char* code, const group411& g)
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

int64_t streamed_bgr4_bytes() noexcept
{
    return last_level_cache_bytes(); // read once per process
}

[[gnu::flatten]] void bgr4_from_yuy2(img::img_descriptor dst, img::img_descriptor src)
{
    bgr_from_422<false, 4>(dst, src, streamed_bgr4_bytes());
}

[[gnu::flatten]] void bgr4_from_yuy2_streamed_from(img::img_descriptor dst, img::img_descriptor src, int64_t streamed_from)
{
    bgr_from_422<false, 4>(dst, src, streamed_from);
}

[[gnu::flatten]] void bgr3_from_yuy2(img::img_descriptor dst, img::img_descriptor src)
{
    bgr_from_422<false, 3>(dst, src);
}

[[gnu::flatten]] void bgr4_from_uyvy(img::img_descriptor dst, img::img_descriptor src)
{
    bgr_from_422<true, 4>(dst, src, streamed_bgr4_bytes());
}

[[gnu::flatten]] void bgr4_from_uyvy_streamed_from(img::img_descriptor dst, img::img_descriptor src, int64_t streamed_from)
{
    bgr_from_422<true, 4>(dst, src, streamed_from);
}

[[gnu::flatten]] void bgr3_from_uyvy(img::img_descriptor dst, img::img_descriptor src)
{
    bgr_from_422<true, 3>(dst, src);
}

[[gnu::flatten]] void bgr4_from_i420(img::img_descriptor dst, img::img_descriptor src)
{
    bgr_from_i420<4>(dst, src);
}

[[gnu::flatten]] void bgr3_from_i420(img::img_descriptor dst, img::img_descriptor src)
{
    bgr_from_i420<3>(dst, src);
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

} // namespace kernels_avx2
} // namespace img_pipe
