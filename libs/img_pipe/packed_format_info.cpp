// The packing table of the 10-bit and 12-bit formats.
#include "img_pipe/packed_format_info.h"

#include "gds_helper/fourcc.h"

namespace img_pipe {
namespace {

// Maps a format code to its sample packing and Bayer phase by a linear search of one table, where
// the row gives the packing and the column gives mono or the phase. The group size follows from
// the packing alone.
struct packing_row {
    packing_kind kind;
    const char* codes[5]; // mono, BG, GB, GR, RG
};

// Case matters: "Y10P" and "Y10p" are different packings.
constexpr packing_row packing_rows[] = {
    {packing_kind::unpacked10, {"Y10 ", "BG10", "GB10", "BA10", "RG10"}},
    {packing_kind::mipi10, {"Y10P", "BGAP", "GBAP", "GRAP", "RGAP"}},
    {packing_kind::lsb_first10, {"Y10p", "BGAp", "GBAp", "GRAp", "RGAp"}},
    {packing_kind::unpacked12, {"Y12 ", "BG12", "GB12", "BA12", "RG12"}},
    {packing_kind::mipi12, {"Y1DP", "BGDP", "GBDP", "GRDP", "RGDP"}},
    {packing_kind::packed12, {"Y12P", "BGCP", "GBCP", "GRCP", "RGCP"}},
    {packing_kind::lsb_first12, {"Y12p", "BGCp", "GBCp", "GRCp", "RGCp"}},
};

} // namespace

packed_format packed_format_info(uint32_t fourcc) noexcept
{
    for (const packing_row& row : packing_rows) {
        for (int i = 0; i < 5; ++i) {
            const char* c = row.codes[i];
            if (fourcc != gds_helper::make_fourcc(c[0], c[1], c[2], c[3]))
                continue;
            // Column 0 is mono, the others are phase + 1: "GRAP" is in column 3, so it gives
            // mipi10 with phase 2.
            return i == 0 ? packed_format{row.kind, 1, 3} : packed_format{row.kind, 0, i - 1};
        }
    }
    // An unknown code yields the defaults: kind other, not mono, phase 3.
    return {};
}

int32_t packing_group(packing_kind kind) noexcept
{
    switch (kind) {
    case packing_kind::mipi10:
    case packing_kind::lsb_first10:
        return 4;
    case packing_kind::mipi12:
    case packing_kind::packed12:
    case packing_kind::lsb_first12:
        return 2;
    default:
        return 1;
    }
}

} // namespace img_pipe
