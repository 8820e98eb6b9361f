// AVX2 grey-from-colour conversions: 16 pixels a block, the same luma
// arithmetic as the SSE set (rounded Q15 products in 16-bit lanes; the
// 16-bit luma in the fixed point every set shares), so both sets give
// identical bytes; and grey spread to opaque BGRA, 32 pixels a block.
// Compiled with AVX2/FMA; every helper is internal.
#include "img_pipe/simd_colour_kernels.h"

#include "img_pipe/luma16_fixed_point.h"
#include "img_pipe/luma8_fixed_point.h"
#include "img_pipe/simd_bgr_layouts.h"

#include <immintrin.h>

#include <cstdint>

namespace img_pipe::kernels_avx2 {
namespace {

constexpr int32_t block = 16;

// A false result makes convert_rows return silently with dst untouched. The source may be larger
// than the destination: dst sets the area, and surplus source columns and rows are ignored.
bool admissible(const img::img_descriptor& dst, const img::img_descriptor& src)
{
    return dst.width >= block && src.width >= dst.width && src.height >= dst.height && dst.planes[0].data &&
           src.planes[0].data;
}

// The callback gets both row starts and a pixel index x, and scales x by its own bytes per pixel.
// It handles Pixels pixels at once, so x + Pixels must not exceed the width.
template <int32_t Pixels = block, typename Block>
void convert_rows(const img::img_descriptor& dst, const img::img_descriptor& src, Block&& convert)
{
    // admissible only guarantees 16 pixels, so a 32-pixel kernel needs the second test or its
    // first block would overrun a narrower row.
    if (!admissible(dst, src) || dst.width < Pixels)
        return;
    for (int32_t y = 0; y < dst.height; ++y) {
        // Widening y before the multiply keeps the row offset from overflowing 32 bits on large
        // images.
        uint8_t* d = dst.planes[0].data + static_cast<std::ptrdiff_t>(y) * dst.planes[0].pitch;
        const uint8_t* s = src.planes[0].data + static_cast<std::ptrdiff_t>(y) * src.planes[0].pitch;
        walk_row(dst.width, Pixels, [&](int32_t x, bool) { convert(d, s, x); });
    }
}

__m256i join(__m128i lo, __m128i hi)
{
    return _mm256_setr_m128i(lo, hi);
}

// 8-bit luma of 16 pixels given as two halves of 16-bit lanes.
__m128i luma8(__m256i b, __m256i g, __m256i r)
{
    // Each product is rounded on its own, as (a * w + 16384) >> 15, before the sum: 101 with a
    // weight of 16384 gives 51. Summing first and rounding once could change the low bit.
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhrs_epi16(b, _mm256_set1_epi16(luma8_weight_b)),
                                                          _mm256_mulhrs_epi16(g, _mm256_set1_epi16(luma8_weight_g))),
                                         _mm256_mulhrs_epi16(r, _mm256_set1_epi16(luma8_weight_r)));
    // Packing the two 128-bit halves keeps pixels 0 to 15 in order; a 256-bit pack works per lane
    // and would interleave them.
    return _mm_packus_epi16(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
}

// 16-bit luma of 8 pixels in 32-bit lanes, as the SSE set computes it
// (luma16_fixed_point.h).
__m256i luma16(__m256i b, __m256i g, __m256i r)
{
    // madd multiplies signed words, so flipping each top bit maps 0..65535 to -32768..32767. The
    // inputs must have zero upper halves, since a second sample is merged there.
    const __m256i signed_words = _mm256_set1_epi32(static_cast<int32_t>(0x80008000u));
    const __m256i rb = _mm256_xor_si256(_mm256_or_si256(r, _mm256_slli_epi32(b, 16)), signed_words);
    // Green fills both words and takes half its weight twice, which keeps the factor within signed
    // range. The weight must be even, or the halving loses one.
    const __m256i gg = _mm256_xor_si256(_mm256_or_si256(g, _mm256_slli_epi32(g, 16)), signed_words);
    const __m256i sum = _mm256_add_epi32(
        _mm256_madd_epi16(rb, _mm256_set1_epi32(static_cast<int32_t>(luma16_weight_r | luma16_weight_b << 16))),
        _mm256_madd_epi16(gg, _mm256_set1_epi32(static_cast<int32_t>(luma16_weight_g / 2 * 0x10001u))));
    // With weights summing to 65536, the offset totals -2^31, and flipping the top bit removes it.
    // Black sums to 0x80000000 and becomes 0; white sums to 0x7FFF0000 and becomes 0xFFFF0000.
    const __m256i exact = _mm256_xor_si256(sum, _mm256_set1_epi32(static_cast<int32_t>(0x80000000u)));
    // Adding half rounds to nearest. White reaches 0xFFFF8000 without wrapping, and the logical
    // shift yields 65535.
    return _mm256_srli_epi32(_mm256_add_epi32(exact, _mm256_set1_epi32(32768)), 16);
}

void quads_to_luma(uint8_t* d, __m128i q0, __m128i q1, __m128i q2, __m128i q3)
{
    __m128i b0, g0, r0, b1, g1, r1;
    split_quads(q0, q1, b0, g0, r0);
    split_quads(q2, q3, b1, g1, r1);
    store_vector(d, luma8(join(b0, b1), join(g0, g1), join(r0, r1)));
}

// Grey bytes to opaque BGRA: each 128-bit lane of the broadcast source
// picks its four grey bytes three times over; the alpha byte comes from the
// or, since the shuffle clears it.
void grey_to_bgra(uint8_t* d, const uint8_t* s)
{
    // The shuffle indexes within its own lane, so the upper lane can reach bytes 4 to 7 only
    // because the broadcast repeats all 16 bytes there.
    const __m256i spread_low = _mm256_setr_epi8(0, 0, 0, -1, 1, 1, 1, -1, 2, 2, 2, -1, 3, 3, 3, -1, 4, 4, 4, -1, 5, 5,
                                                5, -1, 6, 6, 6, -1, 7, 7, 7, -1);
    const __m256i spread_high = _mm256_setr_epi8(8, 8, 8, -1, 9, 9, 9, -1, 10, 10, 10, -1, 11, 11, 11, -1, 12, 12, 12,
                                                 -1, 13, 13, 13, -1, 14, 14, 14, -1, 15, 15, 15, -1);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
    for (int half = 0; half < 2; ++half) {
        const __m256i g = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * half)));
        uint8_t* out = d + 64 * half;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_or_si256(_mm256_shuffle_epi8(g, spread_low), alpha));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                            _mm256_or_si256(_mm256_shuffle_epi8(g, spread_high), alpha));
    }
}

} // namespace

// Images 16 to 31 pixels wide are left unconverted here, unlike in the other conversions.
void bgr4_from_y800(img::img_descriptor dst, img::img_descriptor src)
{
    convert_rows<32>(dst, src, [](uint8_t* d, const uint8_t* s, int32_t x) { grey_to_bgra(d + 4 * x, s + x); });
}

[[gnu::flatten]] void y800_from_bgr3(img::img_descriptor dst, img::img_descriptor src)
{
    convert_rows(dst, src, [](uint8_t* d, const uint8_t* s, int32_t x) {
        __m128i b0, g0, r0, b1, g1, r1;
        split_triples(s + 3 * x, b0, g0, r0);
        // Eight pixels of three bytes put the second half at byte 24.
        split_triples(s + 3 * x + 24, b1, g1, r1);
        store_vector(d + x, luma8(join(b0, b1), join(g0, g1), join(r0, r1)));
    });
}

[[gnu::flatten]] void y800_from_bgr4(img::img_descriptor dst, img::img_descriptor src)
{
    convert_rows(dst, src, [](uint8_t* d, const uint8_t* s, int32_t x) {
        const uint8_t* p = s + 4 * x;
        quads_to_luma(d + x, load_vector(p), load_vector(p + 16), load_vector(p + 32), load_vector(p + 48));
    });
}

[[gnu::flatten]] void y800_from_rgb6(img::img_descriptor dst, img::img_descriptor src)
{
    convert_rows(dst, src, [](uint8_t* d, const uint8_t* s, int32_t x) {
        const uint8_t* p = s + 8 * x;
        // Samples are narrowed before the weighting, so this luma comes from reduced colours,
        // whereas y16_from_rgb6 weights the full words.
        quads_to_luma(d + x, words_to_quads(load_vector(p), load_vector(p + 16)),
                      words_to_quads(load_vector(p + 32), load_vector(p + 48)),
                      words_to_quads(load_vector(p + 64), load_vector(p + 80)),
                      words_to_quads(load_vector(p + 96), load_vector(p + 112)));
    });
}

[[gnu::flatten]] void y16_from_rgb6(img::img_descriptor dst, img::img_descriptor src)
{
    convert_rows(dst, src, [](uint8_t* d, const uint8_t* s, int32_t x) {
        const uint8_t* p = s + 8 * x;
        __m128i c[4][3];
        // Each c[k] holds four pixels from 32 source bytes, so c[2] starts at pixel 8, byte 64.
        for (int k = 0; k < 4; ++k)
            split_words(load_vector(p + 32 * k), load_vector(p + 32 * k + 16), c[k][0], c[k][1], c[k][2]);
        const __m256i lo = luma16(join(c[0][0], c[1][0]), join(c[0][1], c[1][1]), join(c[0][2], c[1][2]));
        const __m256i hi = luma16(join(c[2][0], c[3][0]), join(c[2][1], c[3][1]), join(c[2][2], c[3][2]));
        // luma16 results fit 16 bits, so the unsigned saturation never alters them.
        store_vector(d + 2 * x, _mm_packus_epi32(_mm256_castsi256_si128(lo), _mm256_extracti128_si256(lo, 1)));
        store_vector(d + 2 * x + 16, _mm_packus_epi32(_mm256_castsi256_si128(hi), _mm256_extracti128_si256(hi, 1)));
    });
}

} // namespace img_pipe::kernels_avx2
