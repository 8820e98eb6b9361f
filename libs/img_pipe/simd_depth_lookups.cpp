// The SSE set's unpack lookups: which 10- and 12-bit sources the depth
// kernels take, decided from the formats' packing kinds. Baseline code: it
// only hands out kernel pointers.
#include "img_pipe/simd_depth_kernels.h"

#include "gds_helper/fourcc.h"

#include <algorithm>
#include <array>

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;

constexpr std::array<uint32_t, 6> sixteen_bit_destinations = {make_fourcc("BG16"), make_fourcc("GB16"),
                                                              make_fourcc("RG16"), make_fourcc("BA16"),
                                                              make_fourcc("Y16 "), make_fourcc("RAW2")};
constexpr std::array<uint32_t, 6> eight_bit_destinations = {make_fourcc("Y800"), make_fourcc("BA81"),
                                                            make_fourcc("RAW1"), make_fourcc("RGGB"),
                                                            make_fourcc("GRBG"), make_fourcc("GBRG")};

table_kernel unpack_lookup(const image_key* dst, const image_key* src, const std::array<uint32_t, 6>& destinations,
                           bool to_8_bits)
{
    if (dst == nullptr || src == nullptr || dst->width != src->width || dst->height != src->height ||
        dst->width < 8)
        return nullptr;
    if (std::find(destinations.begin(), destinations.end(), dst->fourcc) == destinations.end())
        return nullptr;
    const packing_kind kind = packed_format_info(src->fourcc).kind;
    // A partial final group would make the kernels read and write past the
    // row; such images go to a set that declines or handles them.
    if (kind == packing_kind::other || dst->width % packing_group(kind) != 0)
        return nullptr;
    return sse_unpack_kernel(kind, to_8_bits);
}

} // namespace

table_kernel sse_unpack_kernel(packing_kind kind, bool to_8_bits) noexcept
{
    using namespace kernels_sse;
    switch (kind) {
    case packing_kind::unpacked10: return to_8_bits ? unpacked10_to8 : unpacked10_to16;
    case packing_kind::mipi10: return to_8_bits ? mipi10_to8 : mipi10_to16;
    case packing_kind::lsb_first10: return to_8_bits ? lsb10_to8 : lsb10_to16;
    case packing_kind::unpacked12: return to_8_bits ? unpacked12_to8 : unpacked12_to16;
    case packing_kind::mipi12: return to_8_bits ? mipi12_to8 : mipi12_to16;
    case packing_kind::packed12: return to_8_bits ? packed12_to8 : packed12_to16;
    case packing_kind::lsb_first12: return to_8_bits ? lsb12_to8 : lsb12_to16;
    case packing_kind::other: break;
    }
    return nullptr;
}

table_kernel sse_unpack_to16_lookup(const image_key* dst, const image_key* src)
{
    return unpack_lookup(dst, src, sixteen_bit_destinations, false);
}

table_kernel sse_unpack_to8_lookup(const image_key* dst, const image_key* src)
{
    return unpack_lookup(dst, src, eight_bit_destinations, true);
}

} // namespace img_pipe
