// SSE mono and colour conversions: grey spread to three components, the
// 8-bit luma as rounded Q15 products in 16-bit lanes (luma8_fixed_point.h), the 16-bit luma in
// the fixed point every set shares, 16-bit pixels to their high bytes. Blocks of N pixels with one overlapping final block per row.
// Compiled with SSSE3/SSE4.1 and every helper internal, so nothing built
// with these flags reaches baseline code.
#include "img_pipe/simd_colour_kernels.h"

#include "img_pipe/luma16_fixed_point.h"
#include "img_pipe/luma8_fixed_point.h"
#include "img_pipe/simd_bgr_layouts.h"

#include <immintrin.h>

#include <cstdint>

namespace img_pipe::kernels_sse {
namespace {

bool admissible(const img::img_descriptor& dst, const img::img_descriptor& src, int32_t block)
{
    return dst.width >= block && src.width >= dst.width && src.height >= dst.height && dst.planes[0].data &&
           src.planes[0].data;
}

const uint8_t* src_row(const img::img_descriptor& img, int32_t y)
{
    return img.planes[0].data + static_cast<std::ptrdiff_t>(y) * img.planes[0].pitch;
}

uint8_t* dst_row(const img::img_descriptor& img, int32_t y)
{
    return img.planes[0].data + static_cast<std::ptrdiff_t>(y) * img.planes[0].pitch;
}

// Runs convert(destination row, source row, x) over every block of every row.
template <typename Block>
void convert_rows(const img::img_descriptor& dst, const img::img_descriptor& src, int32_t block, Block&& convert)
{
    if (!admissible(dst, src, block))
        return;
    for (int32_t y = 0; y < dst.height; ++y) {
        uint8_t* d = dst_row(dst, y);
        const uint8_t* s = src_row(src, y);
        walk_row(dst.width, block, [&](int32_t x, bool) { convert(d, s, x); });
    }
}

// 8-bit luma of 8 pixels in 16-bit lanes: each weight's product rounded by
// itself, the sum narrowed with unsigned saturation.
__m128i luma8(__m128i b, __m128i g, __m128i r)
{
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mulhrs_epi16(b, _mm_set1_epi16(luma8_weight_b)),
                                                     _mm_mulhrs_epi16(g, _mm_set1_epi16(luma8_weight_g))),
                                      _mm_mulhrs_epi16(r, _mm_set1_epi16(luma8_weight_r)));
    return _mm_packus_epi16(sum, sum);
}

// 16-bit luma of 4 pixels in 32-bit lanes (luma16_fixed_point.h): the
// lanes pair (R, B) and (G, G) as words offset by 32768 into the signed
// range for two multiply-adds; the offsets' share, 32768 x 65536 = 2^31,
// comes back by flipping the top bit of the sum, which then holds the exact
// unsigned weighted sum.
__m128i luma16(__m128i b, __m128i g, __m128i r)
{
    const __m128i signed_words = _mm_set1_epi32(static_cast<int32_t>(0x80008000u));
    const __m128i rb = _mm_xor_si128(_mm_or_si128(r, _mm_slli_epi32(b, 16)), signed_words);
    const __m128i gg = _mm_xor_si128(_mm_or_si128(g, _mm_slli_epi32(g, 16)), signed_words);
    const __m128i sum = _mm_add_epi32(
        _mm_madd_epi16(rb, _mm_set1_epi32(static_cast<int32_t>(luma16_weight_r | luma16_weight_b << 16))),
        _mm_madd_epi16(gg, _mm_set1_epi32(static_cast<int32_t>(luma16_weight_g / 2 * 0x10001u))));
    const __m128i exact = _mm_xor_si128(sum, _mm_set1_epi32(static_cast<int32_t>(0x80000000u)));
    return _mm_srli_epi32(_mm_add_epi32(exact, _mm_set1_epi32(32768)), 16);
}

void store8(uint8_t* d, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
}

} // namespace

void bgr3_from_y800(img::img_descriptor dst, img::img_descriptor src)
{
    convert_rows(dst, src, 16, [](uint8_t* d, const uint8_t* s, int32_t x) {
        const __m128i g = load_vector(s + x);
        store_bgr3(d + 3 * x, {g, g, g});
    });
}

void bgr4_from_y800(img::img_descriptor dst, img::img_descriptor src)
{
    convert_rows(dst, src, 16, [](uint8_t* d, const uint8_t* s, int32_t x) {
        const __m128i g = load_vector(s + x);
        store_bgr4(d + 4 * x, {g, g, g});
    });
}

void rgb6_from_y800(img::img_descriptor dst, img::img_descriptor src)
{
    convert_rows(dst, src, 16, [](uint8_t* d, const uint8_t* s, int32_t x) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i g = load_vector(s + x);
        const __m128i lo = _mm_unpacklo_epi8(zero, g), hi = _mm_unpackhi_epi8(zero, g); // grey x 256
        store_rgb6_8(d + 8 * x, {lo, lo, lo});
        store_rgb6_8(d + 8 * x + 64, {hi, hi, hi});
    });
}

void rgb6_from_y16(img::img_descriptor dst, img::img_descriptor src)
{
    convert_rows(dst, src, 8, [](uint8_t* d, const uint8_t* s, int32_t x) {
        const __m128i g = load_vector(s + 2 * x);
        store_rgb6_8(d + 8 * x, {g, g, g});
    });
}

void bgr4_from_y16(img::img_descriptor dst, img::img_descriptor src)
{
    convert_rows(dst, src, 8, [](uint8_t* d, const uint8_t* s, int32_t x) {
        const __m128i g = high_bytes(load_vector(s + 2 * x), _mm_setzero_si128());
        store_bgr4_8(d + 4 * x, g, g, g);
    });
}

void bgr3_from_y16(img::img_descriptor dst, img::img_descriptor src)
{
    convert_rows(dst, src, 8, [](uint8_t* d, const uint8_t* s, int32_t x) {
        const __m128i g = high_bytes(load_vector(s + 2 * x), _mm_setzero_si128());
        store_bgr3_8(d + 3 * x, g, g, g);
    });
}

[[gnu::flatten]] void y800_from_bgr3(img::img_descriptor dst, img::img_descriptor src)
{
    convert_rows(dst, src, 8, [](uint8_t* d, const uint8_t* s, int32_t x) {
        __m128i b, g, r;
        split_triples(s + 3 * x, b, g, r);
        store8(d + x, luma8(b, g, r));
    });
}

[[gnu::flatten]] void y800_from_bgr4(img::img_descriptor dst, img::img_descriptor src)
{
    convert_rows(dst, src, 8, [](uint8_t* d, const uint8_t* s, int32_t x) {
        __m128i b, g, r;
        split_quads(load_vector(s + 4 * x), load_vector(s + 4 * x + 16), b, g, r);
        store8(d + x, luma8(b, g, r));
    });
}

[[gnu::flatten]] void y800_from_rgb6(img::img_descriptor dst, img::img_descriptor src)
{
    convert_rows(dst, src, 8, [](uint8_t* d, const uint8_t* s, int32_t x) {
        const uint8_t* p = s + 8 * x;
        __m128i b, g, r;
        split_quads(words_to_quads(load_vector(p), load_vector(p + 16)),
                    words_to_quads(load_vector(p + 32), load_vector(p + 48)), b, g, r);
        store8(d + x, luma8(b, g, r));
    });
}

[[gnu::flatten]] void y16_from_rgb6(img::img_descriptor dst, img::img_descriptor src)
{
    convert_rows(dst, src, 8, [](uint8_t* d, const uint8_t* s, int32_t x) {
        const uint8_t* p = s + 8 * x;
        __m128i lo[3], hi[3];
        split_words(load_vector(p), load_vector(p + 16), lo[0], lo[1], lo[2]);
        split_words(load_vector(p + 32), load_vector(p + 48), hi[0], hi[1], hi[2]);
        store_vector(d + 2 * x, _mm_packus_epi32(luma16(lo[0], lo[1], lo[2]), luma16(hi[0], hi[1], hi[2])));
    });
}

void bgr4_from_rgb6(img::img_descriptor dst, img::img_descriptor src)
{
    // Alpha is carried over as its high byte like the colours.
    convert_rows(dst, src, 4, [](uint8_t* d, const uint8_t* s, int32_t x) {
        store_vector(d + 4 * x, words_to_quads(load_vector(s + 8 * x), load_vector(s + 8 * x + 16)));
    });
}

void bgr3_from_rgb6(img::img_descriptor dst, img::img_descriptor src)
{
    convert_rows(dst, src, 16, [](uint8_t* d, const uint8_t* s, int32_t x) {
        const uint8_t* p = s + 8 * x;
        store_bgr3_from_quads(d + 3 * x, words_to_quads(load_vector(p), load_vector(p + 16)),
                              words_to_quads(load_vector(p + 32), load_vector(p + 48)),
                              words_to_quads(load_vector(p + 64), load_vector(p + 80)),
                              words_to_quads(load_vector(p + 96), load_vector(p + 112)));
    });
}

} // namespace img_pipe::kernels_sse
