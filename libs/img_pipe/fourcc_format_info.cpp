// The FOURCC layout table: one row per format family, scanned in order.
#include "img_pipe/fourcc_format_info.h"

#include "gds_helper/fourcc.h"

#include <array>
#include <initializer_list>

namespace img {
namespace {

using gds_helper::make_fourcc;

// Flags that a row may combine, as mono | flt does. colour is zero and cannot be tested for: it
// shows only as the absence of the others.
enum format_class : uint8_t { colour = 0, mono = 1, yuv = 2, hsv = 4, flt = 8, pol = 16, pwl = 32 };

struct layout_row {
    std::array<uint32_t, 12> codes; // zero-terminated when shorter
    // In the planar YUV rows this is the sum of the planes' shares per pixel: I420 has 8 + 8/4 +
    // 8/4 = 12.
    int32_t bpp;
    uint8_t klass;
    // Pixels that belong together. In the packed 10-bit and 12-bit rows a group fills whole bytes:
    // four pixels of 10 bits take 5 bytes, two of 12 bits take 3.
    int32_t group_w;
    int32_t group_h;
    int32_t plane_count;
    std::array<plane_layout, 4> planes;
};

constexpr plane_layout none{};
// The one divisor serves both directions, so a div of 2 leaves a quarter of the samples. The array
// parameter holds four characters and the terminator; a longer literal does not compile.
constexpr plane_layout p(const char (&code)[5], int32_t bits, int32_t div) noexcept
{
    return plane_layout{make_fourcc(code), bits, div, div};
}

// Entries not given are zero, which is the terminator the lookup stops at; a full row of twelve
// has none and ends with the array.
template <typename... Codes>
constexpr std::array<uint32_t, 12> codes(const Codes&... c) noexcept
{
    static_assert(sizeof...(Codes) <= 12);
    return {make_fourcc(c)...};
}

// Counts one plane but leaves all four plane entries empty: the layout of a single-plane format is
// in the row's own bpp and group.
constexpr layout_row single(std::array<uint32_t, 12> cs, int32_t bpp, uint8_t klass, int32_t gw = 1, int32_t gh = 1)
{
    return layout_row{cs, bpp, klass, gw, gh, 1, {none, none, none, none}};
}

// Case matters: Y10P and Y10p are separate codes. The first match wins, so a code repeated in a
// later row would never be reached there. Bayer rows such as BA81 keep a 1x1 group, so the group
// size does not reveal their 2x2 tile.
constexpr layout_row layout_rows[] = {
    single(codes("Y800", "RAW1"), 8, mono),
    single(codes("BA81", "RGGB", "GRBG", "GBRG"), 8, colour),
    single(codes("Y10 ", "Y12 ", "Y16 ", "RAW2"), 16, mono),
    single(codes("BA10", "GB10", "BG10", "RG10", "BA12", "GB12", "BG12", "RG12", "BA16", "GB16", "BG16", "RG16"), 16,
           colour),
    single(codes("BGR3"), 24, colour),
    single(codes("RAW3"), 24, mono),
    single(codes("HSV3"), 24, hsv),
    single(codes("BGR4"), 32, colour),
    single(codes("RAW4"), 32, mono),
    single(codes("HSV4"), 32, hsv),
    single(codes("MONf", "RAWf"), 32, mono | flt),
    single(codes("BAf0", "GBf0", "BGf0", "RGf0"), 32, flt),
    single(codes("RGB6"), 64, colour),
    single(codes("YUY2", "UYVY"), 16, yuv, 2, 1),
    single(codes("Y411", "Y412"), 12, yuv, 4, 1),
    single(codes("Y10P", "Y10p"), 10, mono, 4, 1),
    single(codes("Y12P", "Y1DP", "Y12p"), 12, mono, 2, 1),
    single(codes("GBAP", "BGAP", "RGAP", "GRAP", "GBAp", "BGAp", "RGAp", "GRAp"), 10, colour, 4, 1),
    single(codes("GBCP", "BGCP", "RGCP", "GRCP", "GBDP", "BGDP", "RGDP", "GRDP", "GBCp", "BGCp", "RGCp", "GRCp"), 12,
           colour, 2, 1),
    single(codes("PWL1"), 12, pwl, 2, 1),
    single(codes("PWL2", "PWL3"), 16, pwl),
    single(codes("P180", "P280"), 8, pol, 2, 2),
    single(codes("P116", "P216"), 16, pol, 2, 2),
    single(codes("P1CP", "P2CP", "P1Cp", "P2Cp"), 12, pol, 2, 2),
    single(codes("PPB1", "ADI1", "PPM1"), 32, pol),
    single(codes("ADC1", "PPB2", "ADI2", "PPM2"), 64, pol),
    single(codes("ADC2"), 128, pol),
    single(codes("MJPG"), 0, colour),
    {codes("I420", "YV12"), 12, yuv, 2, 2, 3, {p("Y800", 8, 1), p("RAW1", 8, 2), p("RAW1", 8, 2), none}},
    {codes("SGB6"), 12, yuv, 2, 2, 2, {p("Y800", 8, 1), p("RAW2", 16, 2), none, none}},
    {codes("YU8p"), 24, yuv, 1, 1, 3, {p("Y800", 8, 1), p("RAW1", 8, 1), p("RAW1", 8, 1), none}},
    {codes("YUGp"), 48, yuv, 1, 1, 3, {p("Y16 ", 16, 1), p("RAW2", 16, 1), p("RAW2", 16, 1), none}},
    {codes("YUfp"), 96, yuv | flt, 1, 1, 3, {p("MONf", 32, 1), p("RAW4", 32, 1), p("RAW4", 32, 1), none}},
    {codes("ADp1"), 8, pol, 1, 1, 4, {p("RAW1", 8, 1), p("RAW1", 8, 1), p("RAW1", 8, 1), p("RAW1", 8, 1)}},
    {codes("ADp2"), 16, pol, 1, 1, 4, {p("RAW2", 16, 1), p("RAW2", 16, 1), p("RAW2", 16, 1), p("RAW2", 16, 1)}},
};

fourcc_format_info to_info(const layout_row& row) noexcept
{
    fourcc_format_info info;
    info.bits_per_pixel = row.bpp;
    info.is_mono = (row.klass & mono) != 0;
    info.is_yuv = (row.klass & yuv) != 0;
    info.is_float = (row.klass & flt) != 0;
    info.is_hsv = (row.klass & hsv) != 0;
    info.is_polarization = (row.klass & pol) != 0;
    info.is_pwl = (row.klass & pwl) != 0;
    info.group_width = row.group_w;
    info.group_height = row.group_h;
    info.plane_count = row.plane_count;
    for (std::size_t i = 0; i < row.planes.size(); ++i)
        info.planes[i] = row.planes[i];
    return info;
}

} // namespace

fourcc_format_info get_fourcc_format_info(uint32_t fourcc) noexcept
{
    // Zero is the filler of short rows, not a format, and gets the same default info as an unknown
    // code.
    if (fourcc != 0) {
        for (const layout_row& row : layout_rows) {
            for (uint32_t code : row.codes) {
                // Ends this row only; the scan goes on with the next one.
                if (code == 0)
                    break;
                if (code == fourcc)
                    return to_info(row);
            }
        }
    }
    return fourcc_format_info{};
}

} // namespace img
