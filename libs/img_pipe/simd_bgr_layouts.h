// Interleaving of separate B, G, R vectors into the "BGR3", "BGR4" and
// "RGB6" pixel layouts and back, on 128-bit vectors. Included only by the
// kernel files compiled for a vector instruction set; everything here has
// internal linkage, so each such file gets its own copy built with its own
// flags and the linker never mixes them with baseline code.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace img_pipe {
namespace {

struct bgr_bytes {
    __m128i b, g, r; // 16 pixels, one byte each
};

struct bgr_words {
    __m128i b, g, r; // 8 pixels, one 16-bit word each
};

inline __m128i load_vector(const void* p)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

inline void store_vector(void* p, __m128i v)
{
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// Non-temporal only where the address allows it; the caller decides whether
// the row is meant to bypass the cache at all.
inline void store_maybe_stream(void* p, __m128i v, bool stream)
{
    if (stream && (reinterpret_cast<uintptr_t>(p) & 15u) == 0)
        _mm_stream_si128(static_cast<__m128i*>(p), v);
    else
        _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

/// 16 pixels to 64 bytes of B, G, R, 255.
inline void store_bgr4(uint8_t* d, const bgr_bytes& p, bool stream = false)
{
    const __m128i alpha = _mm_set1_epi8(-1);
    const __m128i bg_lo = _mm_unpacklo_epi8(p.b, p.g), bg_hi = _mm_unpackhi_epi8(p.b, p.g);
    const __m128i ra_lo = _mm_unpacklo_epi8(p.r, alpha), ra_hi = _mm_unpackhi_epi8(p.r, alpha);
    store_maybe_stream(d, _mm_unpacklo_epi16(bg_lo, ra_lo), stream);
    store_maybe_stream(d + 16, _mm_unpackhi_epi16(bg_lo, ra_lo), stream);
    store_maybe_stream(d + 32, _mm_unpacklo_epi16(bg_hi, ra_hi), stream);
    store_maybe_stream(d + 48, _mm_unpackhi_epi16(bg_hi, ra_hi), stream);
}

/// Four vectors of four 4-byte pixels each (16 pixels) to 48 bytes of
/// 3-byte pixels: the fourth byte of every pixel is dropped.
inline void store_bgr3_from_quads(uint8_t* d, __m128i p0, __m128i p1, __m128i p2, __m128i p3)
{
    const __m128i drop_fourth = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
    const __m128i q0 = _mm_shuffle_epi8(p0, drop_fourth), q1 = _mm_shuffle_epi8(p1, drop_fourth);
    const __m128i q2 = _mm_shuffle_epi8(p2, drop_fourth), q3 = _mm_shuffle_epi8(p3, drop_fourth);
    store_vector(d, _mm_or_si128(q0, _mm_slli_si128(q1, 12)));
    store_vector(d + 16, _mm_or_si128(_mm_srli_si128(q1, 4), _mm_slli_si128(q2, 8)));
    store_vector(d + 32, _mm_or_si128(_mm_srli_si128(q2, 8), _mm_slli_si128(q3, 4)));
}

/// 16 pixels to 48 bytes of B, G, R.
inline void store_bgr3(uint8_t* d, const bgr_bytes& p)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i bg_lo = _mm_unpacklo_epi8(p.b, p.g), bg_hi = _mm_unpackhi_epi8(p.b, p.g);
    const __m128i ra_lo = _mm_unpacklo_epi8(p.r, zero), ra_hi = _mm_unpackhi_epi8(p.r, zero);
    store_bgr3_from_quads(d, _mm_unpacklo_epi16(bg_lo, ra_lo), _mm_unpackhi_epi16(bg_lo, ra_lo),
                          _mm_unpacklo_epi16(bg_hi, ra_hi), _mm_unpackhi_epi16(bg_hi, ra_hi));
}

/// 8 pixels (the low 8 bytes of each vector) to 32 bytes of B, G, R, 255.
inline void store_bgr4_8(uint8_t* d, __m128i b, __m128i g, __m128i r, bool stream = false)
{
    const __m128i bg = _mm_unpacklo_epi8(b, g), ra = _mm_unpacklo_epi8(r, _mm_set1_epi8(-1));
    store_maybe_stream(d, _mm_unpacklo_epi16(bg, ra), stream);
    store_maybe_stream(d + 16, _mm_unpackhi_epi16(bg, ra), stream);
}

/// 8 pixels (the low 8 bytes of each vector) to 24 bytes of B, G, R.
inline void store_bgr3_8(uint8_t* d, __m128i b, __m128i g, __m128i r)
{
    const __m128i drop_fourth = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
    const __m128i bg = _mm_unpacklo_epi8(b, g), ra = _mm_unpacklo_epi8(r, _mm_setzero_si128());
    const __m128i q0 = _mm_shuffle_epi8(_mm_unpacklo_epi16(bg, ra), drop_fourth);
    const __m128i q1 = _mm_shuffle_epi8(_mm_unpackhi_epi16(bg, ra), drop_fourth);
    store_vector(d, _mm_or_si128(q0, _mm_slli_si128(q1, 12)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm_srli_si128(q1, 4));
}

/// 8 pixels to 64 bytes of B, G, R, 65535 words.
inline void store_rgb6_8(uint8_t* d, const bgr_words& p, bool stream = false)
{
    const __m128i alpha = _mm_set1_epi16(-1);
    const __m128i bg_lo = _mm_unpacklo_epi16(p.b, p.g), bg_hi = _mm_unpackhi_epi16(p.b, p.g);
    const __m128i ra_lo = _mm_unpacklo_epi16(p.r, alpha), ra_hi = _mm_unpackhi_epi16(p.r, alpha);
    store_maybe_stream(d, _mm_unpacklo_epi32(bg_lo, ra_lo), stream);
    store_maybe_stream(d + 16, _mm_unpackhi_epi32(bg_lo, ra_lo), stream);
    store_maybe_stream(d + 32, _mm_unpacklo_epi32(bg_hi, ra_hi), stream);
    store_maybe_stream(d + 48, _mm_unpackhi_epi32(bg_hi, ra_hi), stream);
}

/// High bytes of 16-bit words: 8 + 8 words to 16 bytes.
inline __m128i high_bytes(__m128i lo, __m128i hi)
{
    return _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
}

/// 8 pixels of 4-byte pixels (two vectors) to B, G, R in 16-bit lanes.
inline void split_quads(__m128i p0, __m128i p1, __m128i& b, __m128i& g, __m128i& r)
{
    const __m128i by_channel = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m128i s0 = _mm_shuffle_epi8(p0, by_channel), s1 = _mm_shuffle_epi8(p1, by_channel);
    const __m128i bg = _mm_unpacklo_epi32(s0, s1); // B0-7, G0-7
    const __m128i ra = _mm_unpackhi_epi32(s0, s1); // R0-7, A0-7
    b = _mm_cvtepu8_epi16(bg);
    g = _mm_cvtepu8_epi16(_mm_srli_si128(bg, 8));
    r = _mm_cvtepu8_epi16(ra);
}

/// 8 pixels of "BGR3" (24 bytes, never read beyond) to B, G, R in 16-bit lanes.
inline void split_triples(const uint8_t* s, __m128i& b, __m128i& g, __m128i& r)
{
    const __m128i v0 = load_vector(s);
    const __m128i v1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i bg = _mm_or_si128(
        _mm_shuffle_epi8(v0, _mm_setr_epi8(0, 3, 6, 9, 12, 15, -128, -128, 1, 4, 7, 10, 13, -128, -128, -128)),
        _mm_shuffle_epi8(v1, _mm_setr_epi8(-128, -128, -128, -128, -128, -128, 2, 5, -128, -128, -128, -128, -128,
                                           0, 3, 6)));
    const __m128i rr = _mm_or_si128(
        _mm_shuffle_epi8(v0, _mm_setr_epi8(2, 5, 8, 11, 14, -128, -128, -128, -128, -128, -128, -128, -128, -128,
                                           -128, -128)),
        _mm_shuffle_epi8(v1, _mm_setr_epi8(-128, -128, -128, -128, -128, 1, 4, 7, -128, -128, -128, -128, -128, -128,
                                           -128, -128)));
    b = _mm_cvtepu8_epi16(bg);
    g = _mm_cvtepu8_epi16(_mm_srli_si128(bg, 8));
    r = _mm_cvtepu8_epi16(rr);
}

/// 4 pixels of "RGB6" (two vectors) to one vector of 4-byte pixels: the high
/// byte of every word, alpha included.
inline __m128i words_to_quads(__m128i p0, __m128i p1)
{
    return high_bytes(p0, p1);
}

/// 4 pixels of "RGB6" (two vectors) to B, G, R words in 32-bit lanes.
inline void split_words(__m128i p0, __m128i p1, __m128i& b, __m128i& g, __m128i& r)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i t0 = _mm_unpacklo_epi16(p0, p1); // B0 B2 G0 G2 R0 R2 A0 A2
    const __m128i t1 = _mm_unpackhi_epi16(p0, p1); // B1 B3 G1 G3 R1 R3 A1 A3
    const __m128i bg = _mm_unpacklo_epi16(t0, t1); // B0-3 G0-3
    const __m128i ra = _mm_unpackhi_epi16(t0, t1); // R0-3 A0-3
    b = _mm_unpacklo_epi16(bg, zero);
    g = _mm_unpackhi_epi16(bg, zero);
    r = _mm_unpacklo_epi16(ra, zero);
}

/// Blocks of n at 0, n, 2n … while the start is below width - n, then one
/// block at width - n that may recompute pixels already written (the
/// caller guarantees width >= n). The block learns whether it is the last.
template <typename Block>
inline void walk_row(int32_t width, int32_t n, Block&& convert)
{
    int32_t x = 0;
    for (; x < width - n; x += n)
        convert(x, false);
    convert(width - n, true);
}

} // namespace
} // namespace img_pipe
