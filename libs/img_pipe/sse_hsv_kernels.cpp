// HSV to BGR4 on 8 pixels a block in 16-bit lanes, the portable kernel's
// integer arithmetic: H, S and V scaled to 15 bits as (x << 7) | (x >> 1),
// the sector by one multiply, p, q and t for every pixel from unsigned high
// halves of products (exactly the portable shifts) and chosen per lane by
// masks.
#include "img_pipe/simd_hsv_kernels.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/simd_bgr_layouts.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;

struct hsv_bytes {
    __m128i h, s, v; // 8 values in the low bytes
};

inline hsv_bytes gather_hsv4(const uint8_t* s)
{
    const __m128i a = load_vector(s), b = load_vector(s + 16);
    auto pick = [&](int c) {
        const __m128i m = _mm_setr_epi8(static_cast<char>(c), static_cast<char>(c + 4), static_cast<char>(c + 8),
                                        static_cast<char>(c + 12), -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        return _mm_unpacklo_epi32(_mm_shuffle_epi8(a, m), _mm_shuffle_epi8(b, m));
    };
    return {pick(0), pick(1), pick(2)};
}

// Reads exactly the 24 bytes of the block.
inline hsv_bytes gather_hsv3(const uint8_t* s)
{
    const __m128i a = load_vector(s);
    const __m128i t = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i h = _mm_or_si128(
        _mm_shuffle_epi8(a, _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
        _mm_shuffle_epi8(t, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, -1, -1, -1, -1, -1, -1, -1, -1)));
    const __m128i sat = _mm_or_si128(
        _mm_shuffle_epi8(a, _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
        _mm_shuffle_epi8(t, _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, -1, -1, -1, -1, -1, -1, -1, -1)));
    const __m128i v = _mm_or_si128(
        _mm_shuffle_epi8(a, _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
        _mm_shuffle_epi8(t, _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, -1, -1, -1, -1, -1, -1, -1, -1)));
    return {h, sat, v};
}

inline __m128i scaled_to_15_bits(__m128i bytes)
{
    const __m128i x = _mm_cvtepu8_epi16(bytes);
    return _mm_or_si128(_mm_slli_epi16(x, 7), _mm_srli_epi16(x, 1));
}

inline __m128i select(__m128i mask, __m128i yes, __m128i no)
{
    return _mm_blendv_epi8(no, yes, mask);
}

// ((32767 - a) * v) >> 22 for a and v of at most 15 bits: the high half of
// the unsigned product is the product >> 16.
inline __m128i scaled_by_value(__m128i a, __m128i v)
{
    return _mm_srli_epi16(_mm_mulhi_epu16(_mm_sub_epi16(_mm_set1_epi16(32767), a), v), 6);
}

// 8 pixels to 32 bytes of B, G, R, 255.
inline void convert8(uint8_t* d, const hsv_bytes& in)
{
    const __m128i h = scaled_to_15_bits(in.h), s = scaled_to_15_bits(in.s), v = scaled_to_15_bits(in.v);
    // Sector k = h / 5461 as (h * 24578) >> 27, exact for every h below
    // 2^15 (24578 / 2^27 exceeds 1 / 5461 by less than the gap any h leaves
    // to the next multiple); 6 (the last two hues) is taken as 0 below.
    const __m128i k = _mm_srli_epi16(_mm_mulhi_epu16(h, _mm_set1_epi16(24578)), 11);
    const __m128i f = _mm_mullo_epi16(_mm_sub_epi16(h, _mm_mullo_epi16(k, _mm_set1_epi16(5461))), _mm_set1_epi16(6));
    // (s * f) >> 15 and ((32767 - f) * s) >> 15 as high halves of s times
    // the doubled factor (at most 65534, an unsigned 16-bit lane).
    const __m128i sf = _mm_mulhi_epu16(s, _mm_add_epi16(f, f));
    const __m128i sg = _mm_mulhi_epu16(s, _mm_sub_epi16(_mm_set1_epi16(-2), _mm_add_epi16(f, f)));
    const __m128i p = scaled_by_value(s, v);
    const __m128i q = scaled_by_value(sf, v);
    const __m128i t = scaled_by_value(sg, v);
    const __m128i value = _mm_cvtepu8_epi16(in.v);
    __m128i is[6];
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i)
        is[i] = _mm_cmpeq_epi16(k, _mm_set1_epi16(static_cast<int16_t>(i)));
    is[0] = _mm_or_si128(is[0], _mm_cmpeq_epi16(k, _mm_set1_epi16(6)));
    // (R, G, B) by sector: (v,t,p) (q,v,p) (p,v,t) (p,q,v) (t,p,v) (v,p,q).
    const __m128i r = select(_mm_or_si128(is[0], is[5]), value, select(is[1], q, select(is[4], t, p)));
    const __m128i g = select(is[0], t, select(_mm_or_si128(is[1], is[2]), value, select(is[3], q, p)));
    const __m128i b = select(_mm_or_si128(is[0], is[1]), p,
                             select(is[2], t, select(_mm_or_si128(is[3], is[4]), value, q)));
    auto bytes = [](__m128i x) { return _mm_packus_epi16(x, _mm_setzero_si128()); };
    store_bgr4_8(d, bytes(b), bytes(g), bytes(r));
}

// Flattened, so that a -O2 build keeps the block's helpers inline (out of
// line it ran at two thirds of the speed).
template <int Bytes>
[[gnu::flatten]] void hsv_row(uint8_t* d, const uint8_t* s, int64_t n)
{
    const int64_t blocks = n / 8;
    for (int64_t i = 0; i < blocks; ++i)
        convert8(d + 32 * i, Bytes == 4 ? gather_hsv4(s + 32 * i) : gather_hsv3(s + 24 * i));
    const int64_t rest = n % 8;
    if (rest == 0)
        return;
    // The remainder through a zero-filled 8-pixel block on the stack, so
    // nothing beyond the row is read or written.
    alignas(16) uint8_t in[32] = {};
    alignas(16) uint8_t out[32];
    std::memcpy(in, s + Bytes * 8 * blocks, static_cast<std::size_t>(Bytes * rest));
    convert8(out, Bytes == 4 ? gather_hsv4(in) : gather_hsv3(in));
    std::memcpy(d + 32 * blocks, out, static_cast<std::size_t>(4 * rest));
}

template <int Bytes>
void bgr4_from_hsv(const img::img_descriptor& dst, const img::img_descriptor& src)
{
    if (dst.fourcc != make_fourcc("BGR4") || src.fourcc != make_fourcc(Bytes == 4 ? "HSV4" : "HSV3") ||
        dst.width != src.width || dst.height != src.height || src.width < 1 || dst.planes[0].data == nullptr ||
        src.planes[0].data == nullptr)
        return;
    for (int64_t y = 0; y < src.height; ++y)
        hsv_row<Bytes>(dst.planes[0].data + y * dst.planes[0].pitch, src.planes[0].data + y * src.planes[0].pitch,
                       src.width);
}

} // namespace

namespace kernels_sse {

void bgr4_from_hsv3(img::img_descriptor dst, img::img_descriptor src)
{
    bgr4_from_hsv<3>(dst, src);
}

void bgr4_from_hsv4(img::img_descriptor dst, img::img_descriptor src)
{
    bgr4_from_hsv<4>(dst, src);
}

} // namespace kernels_sse
} // namespace img_pipe
