// AVX2 planar YUV to BGR kernels: the same 8-bit integer equation as the
// SSE set in 16 lanes, the 16-bit equation in the 14-bit fixed point of
// every set (32-bit lanes): every set gives identical bytes for "YU8p" and
// "YUGp".
// Compiled with AVX2/FMA; every helper has internal linkage so no inline
// function built with these flags can be picked by the linker for baseline
// code.
#include "img_pipe/simd_yuv_kernels.h"

#include "img_pipe/simd_bgr_layouts.h"
#include "img_pipe/simd_streaming_rows.h"
#include "img_pipe/simd_yuv16_equation.h"
#include "img_pipe/simd_yuv8_equation.h"

#include <immintrin.h>

#include <cstdint>

namespace img_pipe::kernels_avx2 {
namespace {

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

__m256i load256(const void* p)
{
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

void store256(void* p, __m256i v, bool stream)
{
    if (stream)
        _mm256_stream_si256(static_cast<__m256i*>(p), v);
    else
        _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}


__m128i narrow_to_bytes(__m256i words)
{
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

bgr_bytes yuv8_block16(const uint8_t* y, const uint8_t* u, const uint8_t* v)
{
    __m256i b, g, r;
    yuv8_lanes(_mm256_cvtepu8_epi16(load_vector(y)), _mm256_cvtepu8_epi16(load_vector(u)), _mm256_cvtepu8_epi16(load_vector(v)),
               b, g, r);
    return {narrow_to_bytes(b), narrow_to_bytes(g), narrow_to_bytes(r)};
}

// 32 pixels of "YU8p" to 128 bytes of "BGR4". The in-lane unpacks and packs
// keep pixel order within each 128-bit lane; the final permutes put the
// lanes' quarters back in row order.
void bgr4_block32(uint8_t* d, const uint8_t* y, const uint8_t* u, const uint8_t* v, bool stream)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i y8 = load256(y), u8 = load256(u), v8 = load256(v);
    __m256i b0, g0, r0, b1, g1, r1;
    yuv8_lanes(_mm256_unpacklo_epi8(y8, zero), _mm256_unpacklo_epi8(u8, zero), _mm256_unpacklo_epi8(v8, zero), b0, g0,
               r0);
    yuv8_lanes(_mm256_unpackhi_epi8(y8, zero), _mm256_unpackhi_epi8(u8, zero), _mm256_unpackhi_epi8(v8, zero), b1, g1,
               r1);
    const __m256i b = _mm256_packus_epi16(b0, b1), g = _mm256_packus_epi16(g0, g1), r = _mm256_packus_epi16(r0, r1);
    const __m256i alpha = _mm256_set1_epi8(-1);
    const __m256i bg_lo = _mm256_unpacklo_epi8(b, g), bg_hi = _mm256_unpackhi_epi8(b, g);
    const __m256i ra_lo = _mm256_unpacklo_epi8(r, alpha), ra_hi = _mm256_unpackhi_epi8(r, alpha);
    const __m256i p0 = _mm256_unpacklo_epi16(bg_lo, ra_lo); // pixels 0-3 | 16-19
    const __m256i p1 = _mm256_unpackhi_epi16(bg_lo, ra_lo); // 4-7 | 20-23
    const __m256i p2 = _mm256_unpacklo_epi16(bg_hi, ra_hi); // 8-11 | 24-27
    const __m256i p3 = _mm256_unpackhi_epi16(bg_hi, ra_hi); // 12-15 | 28-31
    store256(d, _mm256_permute2x128_si256(p0, p1, 0x20), stream);
    store256(d + 32, _mm256_permute2x128_si256(p2, p3, 0x20), stream);
    store256(d + 64, _mm256_permute2x128_si256(p0, p1, 0x31), stream);
    store256(d + 96, _mm256_permute2x128_si256(p2, p3, 0x31), stream);
}

// B, G, R words of 16 pixels in 256-bit lanes, in pixel order.
struct bgr_words16 {
    __m256i b, g, r;
};

// The 16-bit equation every set computes (simd_yuv16_equation.h) on 16
// pixels, in 128-bit halves: the low four pixels of each half in one set of
// 32-bit lanes, the high four in the other, packed back in order.
bgr_words16 yuv16_block16(const uint8_t* y, const uint8_t* u, const uint8_t* v)
{
    const __m256i top = _mm256_set1_epi16(static_cast<short>(0x8000)), zero = _mm256_setzero_si256();
    const __m256i y16 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
    const __m256i us = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(u)), top);
    const __m256i vs = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v)), top);
    __m256i b0, g0, r0, b1, g1, r1;
    yuv16_lanes(_mm256_unpacklo_epi16(y16, zero), _mm256_unpacklo_epi16(us, vs), b0, g0, r0);
    yuv16_lanes(_mm256_unpackhi_epi16(y16, zero), _mm256_unpackhi_epi16(us, vs), b1, g1, r1);
    // Signed-to-unsigned saturation is the clamp to 0..65535.
    return {_mm256_packus_epi32(b0, b1), _mm256_packus_epi32(g0, g1), _mm256_packus_epi32(r0, r1)};
}

// The high bytes of 16 words, in order.
__m128i high_bytes16(__m256i words)
{
    const __m256i shifted = _mm256_srli_epi16(words, 8);
    return _mm_packus_epi16(_mm256_castsi256_si128(shifted), _mm256_extracti128_si256(shifted, 1));
}

void store_rgb6_block16(uint8_t* d, const bgr_words16& p, bool stream)
{
    const __m256i alpha = _mm256_set1_epi16(-1);
    const __m256i bg_lo = _mm256_unpacklo_epi16(p.b, p.g), bg_hi = _mm256_unpackhi_epi16(p.b, p.g);
    const __m256i ra_lo = _mm256_unpacklo_epi16(p.r, alpha), ra_hi = _mm256_unpackhi_epi16(p.r, alpha);
    // Pixels 0-1 | 8-9, 2-3 | 10-11, 4-5 | 12-13, 6-7 | 14-15.
    const __m256i q0 = _mm256_unpacklo_epi32(bg_lo, ra_lo), q1 = _mm256_unpackhi_epi32(bg_lo, ra_lo);
    const __m256i q2 = _mm256_unpacklo_epi32(bg_hi, ra_hi), q3 = _mm256_unpackhi_epi32(bg_hi, ra_hi);
    store256(d, _mm256_permute2x128_si256(q0, q1, 0x20), stream);
    store256(d + 32, _mm256_permute2x128_si256(q2, q3, 0x20), stream);
    store256(d + 64, _mm256_permute2x128_si256(q0, q1, 0x31), stream);
    store256(d + 96, _mm256_permute2x128_si256(q2, q3, 0x31), stream);
}

void store_bgr4_block16(uint8_t* d, const bgr_words16& p, bool stream)
{
    // Each pixel's (B, G) and (R, 255) byte pairs in 16-bit lanes.
    const __m256i bg = _mm256_or_si256(_mm256_srli_epi16(p.b, 8),
                                       _mm256_and_si256(p.g, _mm256_set1_epi16(static_cast<short>(0xFF00))));
    const __m256i ra = _mm256_or_si256(_mm256_srli_epi16(p.r, 8), _mm256_set1_epi16(static_cast<short>(0xFF00)));
    // Pixels 0-3 | 8-11 and 4-7 | 12-15.
    const __m256i lo = _mm256_unpacklo_epi16(bg, ra), hi = _mm256_unpackhi_epi16(bg, ra);
    store256(d, _mm256_permute2x128_si256(lo, hi, 0x20), stream);
    store256(d + 32, _mm256_permute2x128_si256(lo, hi, 0x31), stream);
}

} // namespace

[[gnu::flatten]] void bgr3_from_yu8p(img::img_descriptor dst, img::img_descriptor src)
{
    if (!admissible(dst, src, yuv_block_width))
        return;
    for (int32_t row = 0; row < dst.height; ++row) {
        const uint8_t *y = row_of(src, 0, row), *u = row_of(src, 1, row), *v = row_of(src, 2, row);
        uint8_t* d = dst_row(dst, row);
        walk_row(dst.width, 16, [&](int32_t x, bool) { store_bgr3(d + 3 * x, yuv8_block16(y + x, u + x, v + x)); });
    }
}

[[gnu::flatten]] void bgr4_from_yu8p(img::img_descriptor dst, img::img_descriptor src)
{
    constexpr int32_t block = yu8p_bgr4_block_width;
    if (!admissible(dst, src, block))
        return;
    // The destination is four times the source and usually a whole frame:
    // streamed, it is written once instead of read for ownership and written
    // back, which at frame sizes is most of the memory traffic of the pass.
    for (int32_t row = 0; row < dst.height; ++row) {
        const uint8_t *y = row_of(src, 0, row), *u = row_of(src, 1, row), *v = row_of(src, 2, row);
        write_row_streaming_lines<block, 4>(dst_row(dst, row), dst.width, [&](int32_t x, uint8_t* out, bool stream) {
            // The source fetched ahead, past the caches.
            _mm_prefetch(reinterpret_cast<const char*>(y + x + 256), _MM_HINT_NTA);
            _mm_prefetch(reinterpret_cast<const char*>(u + x + 256), _MM_HINT_NTA);
            _mm_prefetch(reinterpret_cast<const char*>(v + x + 256), _MM_HINT_NTA);
            bgr4_block32(out, y + x, u + x, v + x, stream);
        });
    }
    // Streamed rows become visible to the thread that waits for this stripe.
    _mm_sfence();
}

[[gnu::flatten]] void bgr3_from_yugp(img::img_descriptor dst, img::img_descriptor src)
{
    if (!admissible(dst, src, yuv_block_width))
        return;
    for (int32_t row = 0; row < dst.height; ++row) {
        const uint8_t *y = row_of(src, 0, row), *u = row_of(src, 1, row), *v = row_of(src, 2, row);
        uint8_t* d = dst_row(dst, row);
        walk_row(dst.width, 16, [&](int32_t x, bool) {
            const bgr_words16 p = yuv16_block16(y + 2 * x, u + 2 * x, v + 2 * x);
            store_bgr3(d + 3 * x, {high_bytes16(p.b), high_bytes16(p.g), high_bytes16(p.r)});
        });
    }
}

[[gnu::flatten]] void bgr4_from_yugp(img::img_descriptor dst, img::img_descriptor src)
{
    if (!admissible(dst, src, yuv_block_width))
        return;
    for (int32_t row = 0; row < dst.height; ++row) {
        const uint8_t *y = row_of(src, 0, row), *u = row_of(src, 1, row), *v = row_of(src, 2, row);
        write_row_streaming_lines<16, 4>(dst_row(dst, row), dst.width, [&](int32_t x, uint8_t* out, bool stream) {
            store_bgr4_block16(out, yuv16_block16(y + 2 * x, u + 2 * x, v + 2 * x), stream);
        });
    }
    // Streamed rows become visible to the thread that waits for this stripe.
    _mm_sfence();
}

[[gnu::flatten]] void rgb6_from_yugp(img::img_descriptor dst, img::img_descriptor src)
{
    if (!admissible(dst, src, yuv_block_width))
        return;
    for (int32_t row = 0; row < dst.height; ++row) {
        const uint8_t *y = row_of(src, 0, row), *u = row_of(src, 1, row), *v = row_of(src, 2, row);
        write_row_streaming_lines<16, 8>(dst_row(dst, row), dst.width, [&](int32_t x, uint8_t* out, bool stream) {
            store_rgb6_block16(out, yuv16_block16(y + 2 * x, u + 2 * x, v + 2 * x), stream);
        });
    }
    _mm_sfence();
}

} // namespace img_pipe::kernels_avx2
