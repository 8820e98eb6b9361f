// SSE sample-depth kernels: widening and cutting between 8 and 16 bits,
// unpacking the 10- and 12-bit kinds to 16 or 8 bits and packing 16-bit
// mono into the 12-bit packings. Every packing is unpacked by one byte
// shuffle that gathers each sample's two source bytes into a word, then a
// per-lane multiply and mask that shift the value to the top of the word;
// row ends are finished group by group with the same arithmetic in scalar
// code. Compiled with SSSE3/SSE4.1; every helper has internal linkage.
#include "img_pipe/simd_depth_kernels.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/fourcc_format_info.h"
#include "img_pipe/simd_streaming_rows.h"

#include <immintrin.h>

#include <cstdint>
#include <limits>

namespace img_pipe::kernels_sse {
namespace {

uint8_t* row_of(const img::img_descriptor& img, int32_t y)
{
    return img.planes[0].data + static_cast<std::ptrdiff_t>(y) * img.planes[0].pitch;
}

bool admissible(const img::img_descriptor& dst, const img::img_descriptor& src, int32_t min_width)
{
    return dst.width >= min_width && src.width >= dst.width && src.height >= dst.height && dst.planes[0].data &&
           src.planes[0].data;
}

__m128i load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

void store(uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// ---- Unpacking -----------------------------------------------------------

// Where the two bytes of each of 8 samples sit in a block's source bytes and
// how the gathered word becomes the left-aligned value:
// (word & keep) | ((word * mult) & mult_mask), all in 16 bits.
struct unpack_layout {
    int32_t group_pixels;
    int32_t group_bytes;
    uint8_t shuffle[16]; // low byte index, high byte index, per sample
    uint16_t mult[8];
    uint16_t keep;
    uint16_t mult_mask;
};

constexpr unpack_layout make_layout(packing_kind kind)
{
    unpack_layout l{};
    const bool ten = kind == packing_kind::unpacked10 || kind == packing_kind::mipi10 ||
                     kind == packing_kind::lsb_first10;
    const bool unpacked = kind == packing_kind::unpacked10 || kind == packing_kind::unpacked12;
    l.group_pixels = unpacked ? 1 : (ten ? 4 : 2);
    l.group_bytes = unpacked ? 2 : (ten ? 5 : 3);
    for (int j = 0; j < 8; ++j) {
        const int k = j % l.group_pixels;
        const int base = (j / l.group_pixels) * l.group_bytes;
        int lo = base, hi = base + 1, mult = 1;
        switch (kind) {
        case packing_kind::unpacked10: mult = 64; break;
        case packing_kind::unpacked12: mult = 16; break;
        case packing_kind::mipi10: lo = base + 4, hi = base + k, mult = 1 << (6 - 2 * k); break;
        case packing_kind::lsb_first10: lo = base + k, hi = base + k + 1, mult = 1 << (6 - 2 * k); break;
        case packing_kind::mipi12: lo = base + 2, hi = base + k, mult = k == 0 ? 16 : 1; break;
        case packing_kind::packed12: lo = base + 1, hi = k == 0 ? base : base + 2, mult = k == 0 ? 16 : 1; break;
        case packing_kind::lsb_first12: lo = base + k, hi = base + k + 1, mult = k == 0 ? 16 : 1; break;
        case packing_kind::other: break;
        }
        l.shuffle[2 * j] = static_cast<uint8_t>(lo);
        l.shuffle[2 * j + 1] = static_cast<uint8_t>(hi);
        l.mult[j] = static_cast<uint16_t>(mult);
    }
    const bool split = kind == packing_kind::mipi10 || kind == packing_kind::mipi12 || kind == packing_kind::packed12;
    l.keep = split ? 0xFF00 : 0;
    l.mult_mask = unpacked ? 0xFFFF : split ? (ten ? 0x00C0 : 0x00F0) : (ten ? 0xFFC0 : 0xFFF0);
    return l;
}

// One group's samples, scalar, with the block layout's first group.
uint16_t unpack_sample(const unpack_layout& l, const uint8_t* group, int k)
{
    const unsigned word = group[l.shuffle[2 * k]] | (group[l.shuffle[2 * k + 1]] << 8);
    return static_cast<uint16_t>((word & l.keep) | ((word * l.mult[k]) & l.mult_mask));
}

__m128i unpack_block(const unpack_layout& l, const uint8_t* s)
{
    const __m128i word = _mm_shuffle_epi8(load(s), load(l.shuffle));
    const __m128i shifted = _mm_mullo_epi16(word, _mm_loadu_si128(reinterpret_cast<const __m128i*>(l.mult)));
    return _mm_or_si128(_mm_and_si128(word, _mm_set1_epi16(static_cast<short>(l.keep))),
                        _mm_and_si128(shifted, _mm_set1_epi16(static_cast<short>(l.mult_mask))));
}

void put_block(uint8_t* d, __m128i words, bool to_8_bits)
{
    if (to_8_bits)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(_mm_srli_epi16(words, 8), words));
    else
        store(d, words);
}

template <packing_kind Kind, bool To8>
void unpack(img::img_descriptor dst, img::img_descriptor src)
{
    static constexpr unpack_layout l = make_layout(Kind);
    constexpr int32_t out_bytes = To8 ? 1 : 2;
    if (!admissible(dst, src, 8) || dst.width % l.group_pixels != 0)
        return;
    const int32_t w = dst.width;
    const int64_t src_row_bytes = static_cast<int64_t>(w) / l.group_pixels * l.group_bytes;
    for (int32_t y = 0; y < dst.height; ++y) {
        const uint8_t* s = row_of(src, y);
        uint8_t* d = row_of(dst, y);
        if (l.group_pixels == 1) {
            // Unpacked words: a plain shift does what the shuffle and
            // multiply do for packed kinds. Blocks of 16 (8 in rows
            // narrower than 16) with one last block over the row's end.
            constexpr int shift = Kind == packing_kind::unpacked10 ? 6 : 4;
            const int32_t n = w >= 16 ? 16 : 8;
            for (int32_t x = 0;; x += n) {
                const int32_t at = x < w - n ? x : w - n;
                const __m128i lo = _mm_slli_epi16(load(s + 2 * at), shift);
                if (n == 8) {
                    put_block(d + out_bytes * at, lo, To8);
                } else {
                    const __m128i hi = _mm_slli_epi16(load(s + 2 * at + 16), shift);
                    if (To8) {
                        store(d + at, _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)));
                    } else {
                        store(d + 2 * at, lo);
                        store(d + 2 * at + 16, hi);
                    }
                }
                if (at == w - n)
                    break;
            }
            continue;
        }
        // Packed: whole blocks while the 16-byte load stays in the row, then
        // group by group.
        int32_t x = 0;
        for (; static_cast<int64_t>(x) / l.group_pixels * l.group_bytes + 16 <= src_row_bytes && x + 8 <= w; x += 8)
            put_block(d + out_bytes * x, unpack_block(l, s + x / l.group_pixels * l.group_bytes), To8);
        for (; x < w; x += l.group_pixels) {
            const uint8_t* group = s + x / l.group_pixels * l.group_bytes;
            for (int k = 0; k < l.group_pixels; ++k) {
                const uint16_t v = unpack_sample(l, group, k);
                if (To8) {
                    d[x + k] = static_cast<uint8_t>(v >> 8);
                } else {
                    d[2 * (x + k)] = static_cast<uint8_t>(v);
                    d[2 * (x + k) + 1] = static_cast<uint8_t>(v >> 8);
                }
            }
        }
    }
}

// ---- 12-bit packing ------------------------------------------------------

enum class pack12 { lsb, packed, mipi };

// One pair of 16-bit samples (w0, w1) to its three bytes.
void pack_pair(pack12 kind, uint16_t w0, uint16_t w1, uint8_t* d)
{
    const unsigned p0 = w0 >> 4, p1 = w1 >> 4;
    const uint8_t nibbles = static_cast<uint8_t>((p0 & 0xF) | ((p1 & 0xF) << 4));
    switch (kind) {
    case pack12::lsb:
        d[0] = static_cast<uint8_t>(p0);
        d[1] = static_cast<uint8_t>((p0 >> 8) | ((p1 & 0xF) << 4));
        d[2] = static_cast<uint8_t>(p1 >> 4);
        break;
    case pack12::packed:
        d[0] = static_cast<uint8_t>(p0 >> 4);
        d[1] = nibbles;
        d[2] = static_cast<uint8_t>(p1 >> 4);
        break;
    case pack12::mipi:
        d[0] = static_cast<uint8_t>(p0 >> 4);
        d[1] = static_cast<uint8_t>(p1 >> 4);
        d[2] = nibbles;
        break;
    }
}

// 8 samples (4 pairs, one 32-bit lane L = w0 | w1 << 16 each) to 12 bytes.
__m128i pack_block(pack12 kind, __m128i lanes)
{
    __m128i bytes;
    if (kind == pack12::lsb) {
        // b0 = L[11:4], b1 = L[15:12] | L[23:20] << 4, b2 = L[31:24]
        bytes = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(lanes, 4), _mm_set1_epi32(0xFFF)),
                             _mm_and_si128(_mm_srli_epi32(lanes, 8), _mm_set1_epi32(0xFFF000)));
    } else {
        // b0 = L[15:8], b1 = L[7:4] | L[23:20] << 4, b2 = L[31:24]
        bytes = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(lanes, 8), _mm_set1_epi32(0xFFF0FF)),
                             _mm_and_si128(_mm_slli_epi32(lanes, 4), _mm_set1_epi32(0xF00)));
    }
    const __m128i order = kind == pack12::mipi
                              ? _mm_setr_epi8(0, 2, 1, 4, 6, 5, 8, 10, 9, 12, 14, 13, -128, -128, -128, -128)
                              : _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
    return _mm_shuffle_epi8(bytes, order);
}

template <pack12 Kind>
void pack_from_y16(img::img_descriptor dst, img::img_descriptor src)
{
    if (!admissible(dst, src, 2) || dst.width % 2 != 0)
        return;
    const int32_t w = dst.width;
    for (int32_t y = 0; y < dst.height; ++y) {
        const uint8_t* s = row_of(src, y);
        uint8_t* d = row_of(dst, y);
        int32_t x = 0;
        // Twelve bytes a block, stored as 8 + 4 so nothing past them is written.
        for (; x < w - 12; x += 8) {
            const __m128i packed = pack_block(Kind, load(s + 2 * x));
            uint8_t* out = d + x / 2 * 3;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
            const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(packed, 8));
            __builtin_memcpy(out + 8, &tail, 4);
        }
        for (; x < w; x += 2)
            pack_pair(Kind, static_cast<uint16_t>(s[2 * x] | (s[2 * x + 1] << 8)),
                      static_cast<uint16_t>(s[2 * x + 2] | (s[2 * x + 3] << 8)), d + x / 2 * 3);
    }
}

// Word index (0 B, 1 G, 2 R of an RGB6 pixel) at [row parity][column parity]
// of the packed 12-bit Bayer patterns, by their first two letters.
bool packed_bayer_sites(uint32_t f, int (&at)[2][2]) noexcept
{
    const char a = static_cast<char>(f), b = static_cast<char>(f >> 8);
    const int (*table)[2] = nullptr;
    static constexpr int bg[2][2] = {{0, 1}, {1, 2}}, gb[2][2] = {{1, 0}, {2, 1}}, gr[2][2] = {{1, 2}, {0, 1}},
                         rg[2][2] = {{2, 1}, {1, 0}};
    if (a == 'B' && b == 'G')
        table = bg;
    else if (a == 'G' && b == 'B')
        table = gb;
    else if (a == 'G' && b == 'R')
        table = gr;
    else if (a == 'R' && b == 'G')
        table = rg;
    else
        return false;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            at[r][c] = table[r][c];
    return true;
}

// Sampling the site's word of each "RGB6" pixel and packing pairs of them to
// 12 bits: blocks of 8 pixels (four loads of two pixels, each pair gathered
// into one 32-bit lane) while the block's 12 bytes stay before the row's last
// 4 packed bytes, the rest pair by pair.
template <pack12 Kind>
void pack_bayer_from_rgb6(img::img_descriptor dst, img::img_descriptor src, const char (&tail)[3])
{
    int sites[2][2];
    const uint32_t t = static_cast<uint32_t>(static_cast<uint8_t>(tail[0])) << 16 |
                       static_cast<uint32_t>(static_cast<uint8_t>(tail[1])) << 24;
    if ((dst.fourcc & 0xFFFF0000u) != t || !packed_bayer_sites(dst.fourcc, sites) ||
        src.fourcc != gds_helper::make_fourcc("RGB6") || dst.width != src.width || dst.height != src.height ||
        dst.width < 16 || dst.width % 2 != 0 || !admissible(dst, src, 16))
        return;
    const int32_t w = dst.width;
    for (int32_t y = 0; y < dst.height; ++y) {
        const uint8_t* s = row_of(src, y);
        uint8_t* d = row_of(dst, y);
        const int c0 = sites[y & 1][0], c1 = sites[y & 1][1];
        __m128i gather[4];
        for (int j = 0; j < 4; ++j) {
            int8_t m[16];
            for (int i = 0; i < 16; ++i)
                m[i] = -1;
            m[4 * j] = static_cast<int8_t>(2 * c0);
            m[4 * j + 1] = static_cast<int8_t>(2 * c0 + 1);
            m[4 * j + 2] = static_cast<int8_t>(8 + 2 * c1);
            m[4 * j + 3] = static_cast<int8_t>(9 + 2 * c1);
            __builtin_memcpy(&gather[j], m, 16);
        }
        int32_t x = 0;
        for (; x < w - 12; x += 8) {
            __m128i lanes = _mm_shuffle_epi8(load(s + 8 * x), gather[0]);
            for (int j = 1; j < 4; ++j)
                lanes = _mm_or_si128(lanes, _mm_shuffle_epi8(load(s + 8 * x + 16 * j), gather[j]));
            const __m128i packed = pack_block(Kind, lanes);
            uint8_t* out = d + x / 2 * 3;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
            const int32_t rest = _mm_cvtsi128_si32(_mm_srli_si128(packed, 8));
            __builtin_memcpy(out + 8, &rest, 4);
        }
        for (; x < w; x += 2) {
            const uint8_t* p0 = s + 8 * x + 2 * c0;
            const uint8_t* p1 = s + 8 * (x + 1) + 2 * c1;
            pack_pair(Kind, static_cast<uint16_t>(p0[0] | (p0[1] << 8)), static_cast<uint16_t>(p1[0] | (p1[1] << 8)),
                      d + x / 2 * 3);
        }
    }
}

// ---- 8 <-> 16 --------------------------------------------------------------

// Natural line length of each plane: an image whose pitches all equal it has
// no gaps between rows and can be walked as one long row.
bool rows_without_gaps(const img::img_descriptor& img)
{
    const img::fourcc_format_info info = img::get_fourcc_format_info(img.fourcc);
    if (info.bits_per_pixel <= 0 || info.plane_count < 1 || info.plane_count > 4)
        return false;
    for (int k = 0; k < info.plane_count; ++k) {
        const img::plane_layout& p = info.planes[k];
        const int64_t natural = info.plane_count == 1
                                    ? static_cast<int64_t>(img.width) * info.bits_per_pixel / 8
                                    : (p.hdiv > 0 ? static_cast<int64_t>(img.width) * p.bits / p.hdiv / 8 : -1);
        if (natural != img.planes[k].pitch)
            return false;
    }
    return true;
}

void narrow_row(uint8_t* d, const uint8_t* s, int64_t n)
{
    for (int64_t x = 0;; x += 16) {
        const int64_t at = x < n - 16 ? x : n - 16;
        store(d + at, _mm_packus_epi16(_mm_srli_epi16(load(s + 2 * at), 8), _mm_srli_epi16(load(s + 2 * at + 16), 8)));
        if (at == n - 16)
            break;
    }
}

} // namespace

void widen_8_to_16(img::img_descriptor dst, img::img_descriptor src)
{
    if (!admissible(dst, src, 1))
        return;
    const __m128i zero = _mm_setzero_si128();
    for (int32_t y = 0; y < dst.height; ++y) {
        const uint8_t* s = row_of(src, y);
        uint8_t* d = row_of(dst, y);
        if (dst.width < 16) {
            for (int32_t x = 0; x < dst.width; ++x) {
                d[2 * x] = 0;
                d[2 * x + 1] = s[x];
            }
            continue;
        }
        write_row_streaming_lines<16, 2>(d, dst.width, [&](int32_t x, uint8_t* out, bool stream) {
            const __m128i v = load(s + x);
            const __m128i lo = _mm_unpacklo_epi8(zero, v), hi = _mm_unpackhi_epi8(zero, v);
            if (stream) {
                _mm_stream_si128(reinterpret_cast<__m128i*>(out), lo);
                _mm_stream_si128(reinterpret_cast<__m128i*>(out + 16), hi);
            } else {
                store(out, lo);
                store(out + 16, hi);
            }
        });
    }
    // Streamed rows become visible to the thread that waits for this stripe.
    _mm_sfence();
}

void narrow_16_to_8(img::img_descriptor dst, img::img_descriptor src)
{
    if (!admissible(dst, src, 16))
        return;
    const int64_t pixels = static_cast<int64_t>(dst.width) * dst.height;
    if (dst.height > 0 && rows_without_gaps(dst) && rows_without_gaps(src)) {
        narrow_row(dst.planes[0].data, src.planes[0].data, pixels);
        return;
    }
    for (int32_t y = 0; y < dst.height; ++y)
        narrow_row(row_of(dst, y), row_of(src, y), dst.width);
}

void y12p_from_y16(img::img_descriptor dst, img::img_descriptor src)
{
    pack_from_y16<pack12::lsb>(dst, src);
}

void y12_packed_from_y16(img::img_descriptor dst, img::img_descriptor src)
{
    pack_from_y16<pack12::packed>(dst, src);
}

void y12_mipi_from_y16(img::img_descriptor dst, img::img_descriptor src)
{
    pack_from_y16<pack12::mipi>(dst, src);
}

void bayer12p_from_rgb6(img::img_descriptor dst, img::img_descriptor src)
{
    pack_bayer_from_rgb6<pack12::lsb>(dst, src, "Cp");
}

void bayer12_packed_from_rgb6(img::img_descriptor dst, img::img_descriptor src)
{
    pack_bayer_from_rgb6<pack12::packed>(dst, src, "CP");
}

void bayer12_mipi_from_rgb6(img::img_descriptor dst, img::img_descriptor src)
{
    pack_bayer_from_rgb6<pack12::mipi>(dst, src, "DP");
}

#define ORV_UNPACK_PAIR(name, kind)                                                                                    \
    void name##_to16(img::img_descriptor dst, img::img_descriptor src) { unpack<kind, false>(dst, src); }              \
    void name##_to8(img::img_descriptor dst, img::img_descriptor src) { unpack<kind, true>(dst, src); }

ORV_UNPACK_PAIR(unpacked10, packing_kind::unpacked10)
ORV_UNPACK_PAIR(mipi10, packing_kind::mipi10)
ORV_UNPACK_PAIR(lsb10, packing_kind::lsb_first10)
ORV_UNPACK_PAIR(unpacked12, packing_kind::unpacked12)
ORV_UNPACK_PAIR(mipi12, packing_kind::mipi12)
ORV_UNPACK_PAIR(packed12, packing_kind::packed12)
ORV_UNPACK_PAIR(lsb12, packing_kind::lsb_first12)

#undef ORV_UNPACK_PAIR

} // namespace img_pipe::kernels_sse
