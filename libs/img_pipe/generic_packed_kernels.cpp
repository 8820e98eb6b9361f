// Unpacking, packing, widening and narrowing of single-channel sensor data.
#include "img_pipe/generic_packed_kernels.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/generic_pixel_access.h"
#include "img_pipe/packed_format_info.h"

#include <cstring>

namespace img_pipe::kernels_generic {
namespace {

using pixel_access::is_any;
using pixel_access::load16;
using pixel_access::store16;

using gds_helper::make_fourcc;

// Decodes one group of the source row starting at sample x into MSB-aligned
// 16-bit samples; returns the samples in the group.
template <packing_kind kind>
int decode_group(const uint8_t* row, int32_t x, uint16_t (&out)[4]) noexcept
{
    // The value sits in the low 10 bits of a 16-bit word. Shifting by 6 moves it to the top, so
    // 0x3FF becomes 0xFFC0, and the cast drops anything above bit 9.
    if constexpr (kind == packing_kind::unpacked10) {
        out[0] = static_cast<uint16_t>(load16(row + int64_t{x} * 2) << 6);
        return 1;
    } else if constexpr (kind == packing_kind::unpacked12) {
        out[0] = static_cast<uint16_t>(load16(row + int64_t{x} * 2) << 4);
        return 1;
    } else if constexpr (kind == packing_kind::mipi10) {
        // Four samples take five bytes, so x must be a multiple of 4; x = 8 starts at byte 10. The
        // first four bytes hold the high 8 bits, and the fifth holds the low pairs with sample 0
        // in bits 0 and 1. With b[0] = 0xAB and a low pair of 2, sample 0 becomes 0xAB80.
        const uint8_t* b = row + int64_t{x} / 4 * 5;
        for (int k = 0; k < 4; ++k)
            out[k] = static_cast<uint16_t>(b[k] << 8 | ((b[4] >> (2 * k)) & 3) << 6);
        return 4;
    } else if constexpr (kind == packing_kind::lsb_first10) {
        const uint8_t* b = row + int64_t{x} / 4 * 5;
        // Built byte by byte, so the result does not depend on the host's byte order and only the
        // group's five bytes are read. It needs 64 bits because the group is 40 bits long. Sample
        // k starts at bit 10 * k.
        const uint64_t w = uint64_t{b[0]} | uint64_t{b[1]} << 8 | uint64_t{b[2]} << 16 | uint64_t{b[3]} << 24 |
                           uint64_t{b[4]} << 32;
        for (int k = 0; k < 4; ++k)
            out[k] = static_cast<uint16_t>(((w >> (10 * k)) & 0x3FF) << 6);
        return 4;
    } else if constexpr (kind == packing_kind::mipi12) {
        const uint8_t* b = row + int64_t{x} / 2 * 3;
        // The third byte carries both low nibbles, sample 0 in its lower half. Bytes 12 34 56
        // (hex) give 0x1260 and 0x3450.
        out[0] = static_cast<uint16_t>(b[0] << 8 | (b[2] & 0x0F) << 4);
        out[1] = static_cast<uint16_t>(b[1] << 8 | (b[2] & 0xF0));
        return 2;
    } else if constexpr (kind == packing_kind::packed12) {
        const uint8_t* b = row + int64_t{x} / 2 * 3;
        // As mipi12, but the shared nibble byte is in the middle: bytes 12 56 34 (hex) give 0x1260
        // and 0x3450.
        out[0] = static_cast<uint16_t>(b[0] << 8 | (b[1] & 0x0F) << 4);
        out[1] = static_cast<uint16_t>(b[2] << 8 | (b[1] & 0xF0));
        return 2;
    } else {
        // Two samples run through a 24-bit word from its lowest bit. Bytes 12 56 34 (hex) form
        // 0x345612, giving 0x6120 and 0x3450. A kind without a branch of its own would also be
        // decoded this way.
        const uint8_t* b = row + int64_t{x} / 2 * 3;
        const uint32_t w = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16;
        out[0] = static_cast<uint16_t>((w & 0xFFF) << 4);
        out[1] = static_cast<uint16_t>((w >> 12) << 4);
        return 2;
    }
}

// Whole groups only: the lookups decline widths that end inside a group, and
// a direct call with such a width leaves the partial group unwritten rather
// than read past the packed row.
template <packing_kind kind, bool to8>
void unpack(img::img_descriptor dst, img::img_descriptor src)
{
    if (src.width <= 0 || src.height <= 0)
        return;
    // Must equal the count decode_group returns for this kind, because the loop below relies on
    // landing exactly on the end of the last whole group.
    const int32_t group = packing_group(kind);
    // With groups of 4, a width of 10 gives 8, and the last two output samples stay as they were.
    const int32_t whole = src.width / group * group;
    for (int32_t y = 0; y < src.height; ++y) {
        // The row offset is computed in 64 bits, since row times pitch can exceed 32 bits on large
        // images.
        const uint8_t* in = src.planes[0].data + int64_t{y} * src.planes[0].pitch;
        uint8_t* out = dst.planes[0].data + int64_t{y} * dst.planes[0].pitch;
        // x has no step here; the inner loop advances it by one for each sample written.
        for (int32_t x = 0; x < whole;) {
            uint16_t samples[4];
            const int n = decode_group<kind>(in, x, samples);
            for (int k = 0; k < n; ++k, ++x) {
                // Samples are MSB-aligned whatever the packing, so the high byte is the 8-bit
                // result for all kinds. It truncates: 0xAB80 becomes 0xAB.
                if constexpr (to8)
                    out[x] = static_cast<uint8_t>(samples[k] >> 8);
                else
                    store16(out + int64_t{x} * 2, samples[k]);
            }
        }
    }
}

// Turns the run-time kind into a template instance, so the layout is decided once per image
// instead of once per group. A new kind needs a case here and a branch in decode_group.
template <bool to8>
table_kernel unpack_kernel(packing_kind kind) noexcept
{
    switch (kind) {
    case packing_kind::unpacked10:
        return &unpack<packing_kind::unpacked10, to8>;
    case packing_kind::mipi10:
        return &unpack<packing_kind::mipi10, to8>;
    case packing_kind::lsb_first10:
        return &unpack<packing_kind::lsb_first10, to8>;
    case packing_kind::unpacked12:
        return &unpack<packing_kind::unpacked12, to8>;
    case packing_kind::mipi12:
        return &unpack<packing_kind::mipi12, to8>;
    case packing_kind::packed12:
        return &unpack<packing_kind::packed12, to8>;
    case packing_kind::lsb_first12:
        return &unpack<packing_kind::lsb_first12, to8>;
    default:
        return nullptr;
    }
}

// Declines by returning null, checking sizes first, then the destination list, then the source
// packing.
template <bool to8>
table_kernel unpack_lookup(const image_key* dst, const image_key* src, std::initializer_list<const char*> dsts)
{
    if (dst == nullptr || src == nullptr || dst->width != src->width || dst->height != src->height)
        return nullptr;
    if (!is_any(dst->fourcc, dsts))
        return nullptr;
    const packing_kind kind = packed_format_info(src->fourcc).kind;
    // The test for other comes first, so the group size is only requested for a known packing. A
    // mipi10 width of 1922 leaves a remainder of 2 and is declined; the 12-bit pairs accept it.
    if (kind == packing_kind::other || src->width % packing_group(kind) != 0)
        return nullptr;
    return unpack_kernel<to8>(kind);
}

// Calls fn with the start of each destination and source row of plane 0. The size comes from the
// source alone, so the destination must be at least as large.
template <typename Fn>
void for_each_row(const img::img_descriptor& dst, const img::img_descriptor& src, Fn fn)
{
    if (src.width <= 0 || src.height <= 0)
        return;
    for (int32_t y = 0; y < src.height; ++y)
        fn(dst.planes[0].data + int64_t{y} * dst.planes[0].pitch,
           src.planes[0].data + int64_t{y} * src.planes[0].pitch);
}

} // namespace

table_kernel unpack_to16_lookup(const image_key* dst, const image_key* src)
{
    return unpack_lookup<false>(dst, src, {"BG16", "GB16", "BA16", "RG16", "Y16 ", "RAW2"});
}

table_kernel unpack_to8_lookup(const image_key* dst, const image_key* src)
{
    return unpack_lookup<true>(dst, src, {"BA81", "GBRG", "GRBG", "RGGB", "Y800", "RAW1"});
}

void widen_8_to_16(img::img_descriptor dst, img::img_descriptor src)
{
    const int32_t w = src.width;
    for_each_row(dst, src, [w](uint8_t* out, const uint8_t* in) {
        // 0xAB becomes 0xAB00. Full white is therefore 0xFF00, not 0xFFFF, in line with the
        // MSB-aligned output of unpack.
        for (int32_t x = 0; x < w; ++x)
            store16(out + int64_t{x} * 2, static_cast<uint16_t>(in[x] << 8));
    });
}

void narrow_16_to_8(img::img_descriptor dst, img::img_descriptor src)
{
    const int32_t w = src.width;
    for_each_row(dst, src, [w](uint8_t* out, const uint8_t* in) {
        // The high byte of a little-endian sample is at the odd offset. The low byte is dropped
        // without rounding, so 0x12FF becomes 0x12.
        for (int32_t x = 0; x < w; ++x)
            out[x] = in[int64_t{x} * 2 + 1];
    });
}

// Takes right-aligned 10-bit values, four per group, and writes five bytes for each group. Both
// layouts are the inverse of the matching decode_group branch.
void pack_row_10(uint8_t* out, const uint16_t* v, int32_t groups, bool mipi) noexcept
{
    for (int32_t g = 0; g < groups; ++g, v += 4, out += 5) {
        if (mipi) {
            for (int k = 0; k < 4; ++k)
                out[k] = static_cast<uint8_t>(v[k] >> 2);
            out[4] = static_cast<uint8_t>((v[0] & 3) | (v[1] & 3) << 2 | (v[2] & 3) << 4 | (v[3] & 3) << 6);
        } else {
            // The masks keep stray high bits out of the neighbouring sample. Sample 3 reaches bit
            // 39, which is why the word has 64 bits.
            const uint64_t w = uint64_t{v[0] & 0x3FFu} | uint64_t{v[1] & 0x3FFu} << 10 |
                               uint64_t{v[2] & 0x3FFu} << 20 | uint64_t{v[3] & 0x3FFu} << 30;
            for (int k = 0; k < 5; ++k)
                out[k] = static_cast<uint8_t>(w >> (8 * k));
        }
    }
}

void pack_row_12(uint8_t* out, const uint16_t* v, int32_t groups, packing_kind kind) noexcept
{
    for (int32_t g = 0; g < groups; ++g, v += 2, out += 3) {
        const uint16_t v0 = v[0] & 0xFFF;
        const uint16_t v1 = v[1] & 0xFFF;
        // Both nibble layouts use this same byte and differ only in its place. For 0x126 and 0x345
        // it is 0x56: mipi12 writes 12 34 56, packed12 writes 12 56 34, and the LSB-first branch
        // writes 26 51 34 (hex).
        const auto low_nibbles = static_cast<uint8_t>((v0 & 0xF) | (v1 & 0xF) << 4);
        if (kind == packing_kind::mipi12) {
            out[0] = static_cast<uint8_t>(v0 >> 4);
            out[1] = static_cast<uint8_t>(v1 >> 4);
            out[2] = low_nibbles;
        } else if (kind == packing_kind::packed12) {
            out[0] = static_cast<uint8_t>(v0 >> 4);
            out[1] = low_nibbles;
            out[2] = static_cast<uint8_t>(v1 >> 4);
        } else {
            const uint32_t w = uint32_t{v0} | uint32_t{v1} << 12;
            out[0] = static_cast<uint8_t>(w);
            out[1] = static_cast<uint8_t>(w >> 8);
            out[2] = static_cast<uint8_t>(w >> 16);
        }
    }
}

void pack_10(img::img_descriptor dst, img::img_descriptor src)
{
    const bool mipi = dst.fourcc == make_fourcc("Y10P");
    // Whole groups only: up to three samples at the end of a row are not written when the width is
    // no multiple of 4.
    const int32_t groups = src.width / 4;
    for_each_row(dst, src, [mipi, groups](uint8_t* out, const uint8_t* in) {
        for (int32_t g = 0; g < groups; ++g) {
            uint16_t v[4];
            // Reduces MSB-aligned samples to the right-aligned form pack_row_10 expects, dropping
            // the low 6 bits: 0xAB80 becomes 0x2AE.
            for (int k = 0; k < 4; ++k)
                v[k] = static_cast<uint16_t>(load16(in + (int64_t{g} * 4 + k) * 2) >> 6);
            pack_row_10(out + int64_t{g} * 5, v, 1, mipi);
        }
    });
}

void pack_12(img::img_descriptor dst, img::img_descriptor src)
{
    // Looked up once per image from the destination, then passed to pack_row_12 for each pair.
    const packing_kind kind = packed_format_info(dst.fourcc).kind;
    const int32_t groups = src.width / 2;
    for_each_row(dst, src, [kind, groups](uint8_t* out, const uint8_t* in) {
        for (int32_t g = 0; g < groups; ++g) {
            // Each pair starts 4 bytes after the previous one. The shift by 4 right-aligns the
            // 12-bit value and discards the lowest 4 bits.
            const uint16_t v[2] = {static_cast<uint16_t>(load16(in + int64_t{g} * 4) >> 4),
                                   static_cast<uint16_t>(load16(in + int64_t{g} * 4 + 2) >> 4)};
            pack_row_12(out + int64_t{g} * 3, v, 1, kind);
        }
    });
}

} // namespace img_pipe::kernels_generic
