// SSE planar YUV to BGR kernels: the 8-bit equation in 16-bit lanes with
// rounding multiplies, the 16-bit equation in 32-bit integer lanes, blocks
// of 16 pixels with one overlapping final block per row. Compiled with
// SSSE3/SSE4.1; every helper has internal linkage so no inline function
// built with these flags can be picked by the linker for baseline code.
#include "img_pipe/simd_yuv_kernels.h"

#include <immintrin.h>

#include <cstdint>

namespace img_pipe::kernels_sse {
namespace {

constexpr int32_t block = yuv_block_width;

struct bgr_bytes {
    __m128i b, g, r; // 16 pixels, one byte each
};

struct bgr_words {
    __m128i b, g, r; // 8 pixels, one 16-bit word each
};

bool admissible(const img::img_descriptor& dst, const img::img_descriptor& src, int32_t min_width)
{
    return dst.width >= min_width && src.width >= dst.width && src.height >= dst.height && dst.planes[0].data &&
           src.planes[0].data && src.planes[1].data && src.planes[2].data;
}

const uint8_t* row_of(const img::img_descriptor& img, int plane, int32_t y)
{
    return img.planes[plane].data + static_cast<std::ptrdiff_t>(y) * img.planes[plane].pitch;
}

uint8_t* dst_row(const img::img_descriptor& img, int32_t y)
{
    return img.planes[0].data + static_cast<std::ptrdiff_t>(y) * img.planes[0].pitch;
}

__m128i load(const void* p)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

void store(void* p, __m128i v)
{
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// Non-temporal only where the address allows it; the caller decides whether
// the row is meant to bypass the cache at all.
void store_maybe_stream(void* p, __m128i v, bool stream)
{
    if (stream && (reinterpret_cast<uintptr_t>(p) & 15u) == 0)
        _mm_stream_si128(static_cast<__m128i*>(p), v);
    else
        _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// The 8-bit equation on 8 pixels in 16-bit lanes. Every intermediate value
// stays within -221..697, so plain 16-bit additions never wrap.
void yuv8_lanes(__m128i y, __m128i u, __m128i v, __m128i& b, __m128i& g, __m128i& r)
{
    const __m128i ub = _mm_mulhrs_epi16(_mm_add_epi16(u, u), _mm_set1_epi16(28384));
    const __m128i vg = _mm_mulhrs_epi16(v, _mm_set1_epi16(22872));
    const __m128i ug = _mm_mulhrs_epi16(u, _mm_set1_epi16(10752));
    const __m128i vr = _mm_mulhrs_epi16(_mm_add_epi16(v, v), _mm_set1_epi16(22457));
    b = _mm_sub_epi16(_mm_add_epi16(y, ub), _mm_set1_epi16(221));
    g = _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(y, _mm_set1_epi16(131)), vg), ug);
    r = _mm_sub_epi16(_mm_add_epi16(y, vr), _mm_set1_epi16(175));
}

bgr_bytes yuv8_block(const uint8_t* y, const uint8_t* u, const uint8_t* v)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i y8 = load(y), u8 = load(u), v8 = load(v);
    __m128i b0, g0, r0, b1, g1, r1;
    yuv8_lanes(_mm_unpacklo_epi8(y8, zero), _mm_unpacklo_epi8(u8, zero), _mm_unpacklo_epi8(v8, zero), b0, g0, r0);
    yuv8_lanes(_mm_unpackhi_epi8(y8, zero), _mm_unpackhi_epi8(u8, zero), _mm_unpackhi_epi8(v8, zero), b1, g1, r1);
    return {_mm_packus_epi16(b0, b1), _mm_packus_epi16(g0, g1), _mm_packus_epi16(r0, r1)};
}

void store_bgr4(uint8_t* d, const bgr_bytes& p, bool stream)
{
    const __m128i alpha = _mm_set1_epi8(-1);
    const __m128i bg_lo = _mm_unpacklo_epi8(p.b, p.g), bg_hi = _mm_unpackhi_epi8(p.b, p.g);
    const __m128i ra_lo = _mm_unpacklo_epi8(p.r, alpha), ra_hi = _mm_unpackhi_epi8(p.r, alpha);
    store_maybe_stream(d, _mm_unpacklo_epi16(bg_lo, ra_lo), stream);
    store_maybe_stream(d + 16, _mm_unpackhi_epi16(bg_lo, ra_lo), stream);
    store_maybe_stream(d + 32, _mm_unpacklo_epi16(bg_hi, ra_hi), stream);
    store_maybe_stream(d + 48, _mm_unpackhi_epi16(bg_hi, ra_hi), stream);
}

void store_bgr3(uint8_t* d, const bgr_bytes& p)
{
    const __m128i alpha = _mm_setzero_si128();
    const __m128i drop_fourth = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
    const __m128i bg_lo = _mm_unpacklo_epi8(p.b, p.g), bg_hi = _mm_unpackhi_epi8(p.b, p.g);
    const __m128i ra_lo = _mm_unpacklo_epi8(p.r, alpha), ra_hi = _mm_unpackhi_epi8(p.r, alpha);
    const __m128i q0 = _mm_shuffle_epi8(_mm_unpacklo_epi16(bg_lo, ra_lo), drop_fourth);
    const __m128i q1 = _mm_shuffle_epi8(_mm_unpackhi_epi16(bg_lo, ra_lo), drop_fourth);
    const __m128i q2 = _mm_shuffle_epi8(_mm_unpacklo_epi16(bg_hi, ra_hi), drop_fourth);
    const __m128i q3 = _mm_shuffle_epi8(_mm_unpackhi_epi16(bg_hi, ra_hi), drop_fourth);
    store(d, _mm_or_si128(q0, _mm_slli_si128(q1, 12)));
    store(d + 16, _mm_or_si128(_mm_srli_si128(q1, 4), _mm_slli_si128(q2, 8)));
    store(d + 32, _mm_or_si128(_mm_srli_si128(q2, 8), _mm_slli_si128(q3, 4)));
}

// The 16-bit equation on 4 pixels in 32-bit lanes: 14-bit fixed point,
// arithmetic shift, sums within the signed 32-bit range for every input.
void yuv16_lanes(__m128i y, __m128i u, __m128i v, __m128i& b, __m128i& g, __m128i& r)
{
    const __m128i centre = _mm_set1_epi32(32768);
    const __m128i y14 = _mm_slli_epi32(y, 14);
    const __m128i uc = _mm_sub_epi32(u, centre), vc = _mm_sub_epi32(v, centre);
    b = _mm_srai_epi32(_mm_add_epi32(y14, _mm_mullo_epi32(uc, _mm_set1_epi32(28999))), 14);
    g = _mm_srai_epi32(_mm_sub_epi32(_mm_sub_epi32(y14, _mm_mullo_epi32(uc, _mm_set1_epi32(5636))),
                                     _mm_mullo_epi32(vc, _mm_set1_epi32(11698))),
                       14);
    r = _mm_srai_epi32(_mm_add_epi32(y14, _mm_mullo_epi32(vc, _mm_set1_epi32(22986))), 14);
}

bgr_words yuv16_half_block(const uint8_t* y, const uint8_t* u, const uint8_t* v)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i y16 = load(y), u16 = load(u), v16 = load(v);
    __m128i b0, g0, r0, b1, g1, r1;
    yuv16_lanes(_mm_unpacklo_epi16(y16, zero), _mm_unpacklo_epi16(u16, zero), _mm_unpacklo_epi16(v16, zero), b0, g0,
                r0);
    yuv16_lanes(_mm_unpackhi_epi16(y16, zero), _mm_unpackhi_epi16(u16, zero), _mm_unpackhi_epi16(v16, zero), b1, g1,
                r1);
    // Signed-to-unsigned saturation is the clamp to 0..65535.
    return {_mm_packus_epi32(b0, b1), _mm_packus_epi32(g0, g1), _mm_packus_epi32(r0, r1)};
}

// 16 pixels of 16-bit results as their high bytes.
bgr_bytes high_bytes(const bgr_words& lo, const bgr_words& hi)
{
    return {_mm_packus_epi16(_mm_srli_epi16(lo.b, 8), _mm_srli_epi16(hi.b, 8)),
            _mm_packus_epi16(_mm_srli_epi16(lo.g, 8), _mm_srli_epi16(hi.g, 8)),
            _mm_packus_epi16(_mm_srli_epi16(lo.r, 8), _mm_srli_epi16(hi.r, 8))};
}

bgr_bytes yuv16_block_bytes(const uint8_t* y, const uint8_t* u, const uint8_t* v)
{
    return high_bytes(yuv16_half_block(y, u, v), yuv16_half_block(y + 16, u + 16, v + 16));
}

void store_rgb6_half(uint8_t* d, const bgr_words& p, bool stream)
{
    const __m128i alpha = _mm_set1_epi16(-1);
    const __m128i bg_lo = _mm_unpacklo_epi16(p.b, p.g), bg_hi = _mm_unpackhi_epi16(p.b, p.g);
    const __m128i ra_lo = _mm_unpacklo_epi16(p.r, alpha), ra_hi = _mm_unpackhi_epi16(p.r, alpha);
    store_maybe_stream(d, _mm_unpacklo_epi32(bg_lo, ra_lo), stream);
    store_maybe_stream(d + 16, _mm_unpackhi_epi32(bg_lo, ra_lo), stream);
    store_maybe_stream(d + 32, _mm_unpacklo_epi32(bg_hi, ra_hi), stream);
    store_maybe_stream(d + 48, _mm_unpackhi_epi32(bg_hi, ra_hi), stream);
}

void store_bgr4_half(uint8_t* d, const bgr_words& p, bool stream)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i b = _mm_packus_epi16(_mm_srli_epi16(p.b, 8), zero);
    const __m128i g = _mm_packus_epi16(_mm_srli_epi16(p.g, 8), zero);
    const __m128i r = _mm_packus_epi16(_mm_srli_epi16(p.r, 8), zero);
    const __m128i bg = _mm_unpacklo_epi8(b, g), ra = _mm_unpacklo_epi8(r, _mm_set1_epi8(-1));
    store_maybe_stream(d, _mm_unpacklo_epi16(bg, ra), stream);
    store_maybe_stream(d + 16, _mm_unpackhi_epi16(bg, ra), stream);
}

bool stream_rows(const img::img_descriptor& dst)
{
    return (reinterpret_cast<uintptr_t>(dst.planes[0].data) & 15u) == 0 && (dst.planes[0].pitch & 15) == 0;
}

// Blocks at 0, N, 2N … while the start is below width - N, then one block
// at width - N that may recompute pixels already written.
template <typename Block>
void walk_row(int32_t width, int32_t n, Block&& convert)
{
    int32_t x = 0;
    for (; x < width - n; x += n)
        convert(x);
    convert(width - n);
}

} // namespace

void bgr3_from_yu8p(img::img_descriptor dst, img::img_descriptor src)
{
    if (!admissible(dst, src, block))
        return;
    for (int32_t row = 0; row < dst.height; ++row) {
        const uint8_t *y = row_of(src, 0, row), *u = row_of(src, 1, row), *v = row_of(src, 2, row);
        uint8_t* d = dst_row(dst, row);
        walk_row(dst.width, block, [&](int32_t x) { store_bgr3(d + 3 * x, yuv8_block(y + x, u + x, v + x)); });
    }
}

void bgr4_from_yu8p(img::img_descriptor dst, img::img_descriptor src)
{
    if (!admissible(dst, src, block))
        return;
    for (int32_t row = 0; row < dst.height; ++row) {
        const uint8_t *y = row_of(src, 0, row), *u = row_of(src, 1, row), *v = row_of(src, 2, row);
        uint8_t* d = dst_row(dst, row);
        int32_t x = 0;
        // Four blocks a pass with the source fetched ahead, past the caches.
        for (; x + 4 * block <= dst.width; x += 4 * block) {
            _mm_prefetch(reinterpret_cast<const char*>(y + x + 256), _MM_HINT_NTA);
            _mm_prefetch(reinterpret_cast<const char*>(u + x + 256), _MM_HINT_NTA);
            _mm_prefetch(reinterpret_cast<const char*>(v + x + 256), _MM_HINT_NTA);
            for (int32_t k = 0; k < 4 * block; k += block)
                store_bgr4(d + 4 * (x + k), yuv8_block(y + x + k, u + x + k, v + x + k), false);
        }
        for (; x <= dst.width - block; x += block)
            store_bgr4(d + 4 * x, yuv8_block(y + x, u + x, v + x), false);
        if (dst.width % block != 0) {
            x = dst.width - block;
            store_bgr4(d + 4 * x, yuv8_block(y + x, u + x, v + x), false);
        }
    }
}

void bgr3_from_yugp(img::img_descriptor dst, img::img_descriptor src)
{
    if (!admissible(dst, src, block))
        return;
    for (int32_t row = 0; row < dst.height; ++row) {
        const uint8_t *y = row_of(src, 0, row), *u = row_of(src, 1, row), *v = row_of(src, 2, row);
        uint8_t* d = dst_row(dst, row);
        walk_row(dst.width, block,
                 [&](int32_t x) { store_bgr3(d + 3 * x, yuv16_block_bytes(y + 2 * x, u + 2 * x, v + 2 * x)); });
    }
}

void bgr4_from_yugp(img::img_descriptor dst, img::img_descriptor src)
{
    if (!admissible(dst, src, block))
        return;
    const bool stream = stream_rows(dst);
    for (int32_t row = 0; row < dst.height; ++row) {
        const uint8_t *y = row_of(src, 0, row), *u = row_of(src, 1, row), *v = row_of(src, 2, row);
        uint8_t* d = dst_row(dst, row);
        // The final block is two half-blocks at width - 16 and width - 8;
        // their stores stream only where the address is 16-byte aligned.
        walk_row(dst.width, block, [&](int32_t x) {
            for (int32_t h = x; h < x + block; h += block / 2)
                store_bgr4_half(d + 4 * h, yuv16_half_block(y + 2 * h, u + 2 * h, v + 2 * h), stream);
        });
    }
    // Streamed rows become visible to the thread that waits for this stripe.
    if (stream)
        _mm_sfence();
}

void rgb6_from_yugp(img::img_descriptor dst, img::img_descriptor src)
{
    if (!admissible(dst, src, block))
        return;
    const bool stream = stream_rows(dst);
    for (int32_t row = 0; row < dst.height; ++row) {
        const uint8_t *y = row_of(src, 0, row), *u = row_of(src, 1, row), *v = row_of(src, 2, row);
        uint8_t* d = dst_row(dst, row);
        walk_row(dst.width, block, [&](int32_t x) {
            for (int32_t h = x; h < x + block; h += block / 2)
                store_rgb6_half(d + 8 * h, yuv16_half_block(y + 2 * h, u + 2 * h, v + 2 * h), stream);
        });
    }
    if (stream)
        _mm_sfence();
}

} // namespace img_pipe::kernels_sse
