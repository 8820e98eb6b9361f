// SSE planar YUV to BGR kernels: the 8-bit equation in 16-bit lanes with
// rounding multiplies, the 16-bit equation in 32-bit integer lanes (both
// shared by every set), blocks
// of 16 pixels with one overlapping final block per row. Compiled with
// SSSE3/SSE4.1; every helper has internal linkage so no inline function
// built with these flags can be picked by the linker for baseline code.
#include "img_pipe/simd_yuv_kernels.h"

#include "img_pipe/simd_bgr_layouts.h"
#include "img_pipe/simd_streaming_rows.h"
#include "img_pipe/simd_yuv16_equation.h"
#include "img_pipe/simd_yuv8_equation.h"

#include <immintrin.h>

#include <cstdint>

namespace img_pipe::kernels_sse {
namespace {

// Converts rows of three-plane YUV to packed BGR pixels. Each exported function returns without
// writing if admissible refuses the pair, then takes one pointer per source plane and row and
// works through the row in blocks: load, convert, narrow with saturation, store in the destination
// layout. The destination gives the width and height, so a larger source is cropped to its top
// left part. 8-bit sources go through yuv8_block; 16-bit sources are computed eight pixels at a
// time and either reduced to bytes or stored as full words. No state is kept between calls, and
// the functions that may stream end with a store fence.
constexpr int32_t block = yuv_block_width;

// The minimum width exists because a row's last block is moved back to end at the row's end: with
// 10 pixels, a 16-pixel block would start at -6. Only plane 0 of the destination is tested, as the
// output is packed.
bool admissible(const img::img_descriptor& dst, const img::img_descriptor& src, int32_t min_width)
{
    return dst.width >= min_width && src.width >= dst.width && src.height >= dst.height && dst.planes[0].data &&
           src.planes[0].data && src.planes[1].data && src.planes[2].data;
}

const uint8_t* row_of(const img::img_descriptor& img, int plane, int32_t y)
{
    // The row number is widened before the multiply, so an offset such as 40000 x 60000 =
    // 2400000000 does not overflow 32 bits.
    return img.planes[plane].data + static_cast<std::ptrdiff_t>(y) * img.planes[plane].pitch;
}

uint8_t* dst_row(const img::img_descriptor& img, int32_t y)
{
    return img.planes[0].data + static_cast<std::ptrdiff_t>(y) * img.planes[0].pitch;
}

bgr_bytes yuv8_block(const uint8_t* y, const uint8_t* u, const uint8_t* v)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i y8 = load_vector(y), u8 = load_vector(u), v8 = load_vector(v);
    __m128i b0, g0, r0, b1, g1, r1;
    // Interleaving with zero widens the low eight bytes of each plane to 16-bit lanes; the next
    // call does the same for the high eight.
    yuv8_lanes(_mm_unpacklo_epi8(y8, zero), _mm_unpacklo_epi8(u8, zero), _mm_unpacklo_epi8(v8, zero), b0, g0, r0);
    yuv8_lanes(_mm_unpackhi_epi8(y8, zero), _mm_unpackhi_epi8(u8, zero), _mm_unpackhi_epi8(v8, zero), b1, g1, r1);
    // Packing low half first restores the pixel order, and its unsigned saturation is the final
    // clamp: -20 becomes 0 and 300 becomes 255.
    return {_mm_packus_epi16(b0, b1), _mm_packus_epi16(g0, g1), _mm_packus_epi16(r0, r1)};
}

// The 16-bit equation (simd_yuv16_equation.h) on 8 pixels.
bgr_words yuv16_half_block(const uint8_t* y, const uint8_t* u, const uint8_t* v)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i y16 = load_vector(y);
    __m128i uv0, uv1, b0, g0, r0, b1, g1, r1;
    // uv0 goes with the lower four luma samples and uv1 with the upper four, so the two must not
    // be swapped in the calls below.
    yuv16_chroma_pairs(load_vector(u), load_vector(v), uv0, uv1);
    yuv16_lanes(_mm_unpacklo_epi16(y16, zero), uv0, b0, g0, r0);
    yuv16_lanes(_mm_unpackhi_epi16(y16, zero), uv1, b1, g1, r1);
    // Signed-to-unsigned saturation is the clamp to 0..65535.
    return {_mm_packus_epi32(b0, b1), _mm_packus_epi32(g0, g1), _mm_packus_epi32(r0, r1)};
}

// 16 pixels of 16-bit results as their high bytes.
bgr_bytes yuv16_block_bytes(const uint8_t* y, const uint8_t* u, const uint8_t* v)
{
    // The second half starts 16 bytes on, which is eight samples of two bytes.
    const bgr_words lo = yuv16_half_block(y, u, v), hi = yuv16_half_block(y + 16, u + 16, v + 16);
    return {high_bytes(lo.b, hi.b), high_bytes(lo.g, hi.g), high_bytes(lo.r, hi.r)};
}

void store_bgr4_half(uint8_t* d, const bgr_words& p, bool stream)
{
    const __m128i zero = _mm_setzero_si128();
    // Only eight pixels exist here, so zeros fill the other half of each byte vector; the store
    // covers 8 x 4 = 32 bytes.
    store_bgr4_8(d, high_bytes(p.b, zero), high_bytes(p.g, zero), high_bytes(p.r, zero), stream);
}


} // namespace

[[gnu::flatten]] void bgr3_from_yu8p(img::img_descriptor dst, img::img_descriptor src)
{
    if (!admissible(dst, src, block))
        return;
    for (int32_t row = 0; row < dst.height; ++row) {
        const uint8_t *y = row_of(src, 0, row), *u = row_of(src, 1, row), *v = row_of(src, 2, row);
        uint8_t* d = dst_row(dst, row);
        // The block position x counts pixels, so it is scaled by 3 for the destination and by 1
        // for the 8-bit planes. The walker's second argument is not needed.
        walk_row(dst.width, block, [&](int32_t x, bool) { store_bgr3(d + 3 * x, yuv8_block(y + x, u + x, v + x)); });
    }
}

[[gnu::flatten]] void bgr4_from_yu8p(img::img_descriptor dst, img::img_descriptor src)
{
    if (!admissible(dst, src, block))
        return;
    for (int32_t row = 0; row < dst.height; ++row) {
        const uint8_t *y = row_of(src, 0, row), *u = row_of(src, 1, row), *v = row_of(src, 2, row);
        uint8_t* d = dst_row(dst, row);
        int32_t x = 0;
        // Four blocks a pass with the source fetched ahead, past the caches.
        for (; x + 4 * block <= dst.width; x += 4 * block) {
            // One fetch per plane matches the 64 source bytes a pass consumes, four passes ahead.
            // Near the row's end the address may lie past the row, which is harmless because a
            // prefetch does not fault.
            _mm_prefetch(reinterpret_cast<const char*>(y + x + 256), _MM_HINT_NTA);
            _mm_prefetch(reinterpret_cast<const char*>(u + x + 256), _MM_HINT_NTA);
            _mm_prefetch(reinterpret_cast<const char*>(v + x + 256), _MM_HINT_NTA);
            for (int32_t k = 0; k < 4 * block; k += block)
                store_bgr4(d + 4 * (x + k), yuv8_block(y + x + k, u + x + k, v + x + k));
        }
        for (; x <= dst.width - block; x += block)
            store_bgr4(d + 4 * x, yuv8_block(y + x, u + x, v + x));
        // The last block is moved back to end exactly at the row's end. For a width of 100, the
        // pass above covers 0..63, single blocks start at 64 and 80, and this one starts at 84,
        // writing pixels 84..95 a second time with the same values.
        if (dst.width % block != 0) {
            x = dst.width - block;
            store_bgr4(d + 4 * x, yuv8_block(y + x, u + x, v + x));
        }
    }
}

[[gnu::flatten]] void bgr3_from_yugp(img::img_descriptor dst, img::img_descriptor src)
{
    if (!admissible(dst, src, block))
        return;
    for (int32_t row = 0; row < dst.height; ++row) {
        const uint8_t *y = row_of(src, 0, row), *u = row_of(src, 1, row), *v = row_of(src, 2, row);
        uint8_t* d = dst_row(dst, row);
        walk_row(dst.width, block,
                 [&](int32_t x, bool) { store_bgr3(d + 3 * x, yuv16_block_bytes(y + 2 * x, u + 2 * x, v + 2 * x)); });
    }
}

[[gnu::flatten]] void bgr4_from_yugp(img::img_descriptor dst, img::img_descriptor src)
{
    if (!admissible(dst, src, block))
        return;
    for (int32_t row = 0; row < dst.height; ++row) {
        const uint8_t *y = row_of(src, 0, row), *u = row_of(src, 1, row), *v = row_of(src, 2, row);
        // The helper supplies both the output pointer and the streaming choice, so the callback
        // must write to out and not work out an address from x. The template arguments are pixels
        // a call and bytes a pixel.
        write_row_streaming_lines<block / 2, 4>(dst_row(dst, row), dst.width, [&](int32_t x, uint8_t* out, bool stream) {
            store_bgr4_half(out, yuv16_half_block(y + 2 * x, u + 2 * x, v + 2 * x), stream);
        });
    }
    // Streamed rows become visible to the thread that waits for this stripe.
    _mm_sfence();
}

[[gnu::flatten]] void rgb6_from_yugp(img::img_descriptor dst, img::img_descriptor src)
{
    if (!admissible(dst, src, block))
        return;
    for (int32_t row = 0; row < dst.height; ++row) {
        const uint8_t *y = row_of(src, 0, row), *u = row_of(src, 1, row), *v = row_of(src, 2, row);
        // Eight pixels of four 16-bit words fill 64 bytes a call, and the words keep their full
        // precision instead of being cut to high bytes.
        write_row_streaming_lines<block / 2, 8>(dst_row(dst, row), dst.width, [&](int32_t x, uint8_t* out, bool stream) {
            store_rgb6_8(out, yuv16_half_block(y + 2 * x, u + 2 * x, v + 2 * x), stream);
        });
    }
    // Non-temporal stores are weakly ordered; without the fence, a later store that signals
    // completion could be seen before the pixels.
    _mm_sfence();
}

} // namespace img_pipe::kernels_sse
