// The SSE and AVX2 kernel sets: their records, kernel tables with every row
// and slot getters. Kernels are compiled with their own instruction-set
// flags in files of their own and are reached only through these records,
// which the selection hands out only on processors that run them. A row
// whose kernel is not present yet never matches, so the request falls
// through to the next set.
#include "img_pipe/kernel_set.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/by_edge_demosaic.h"
#include "img_pipe/kernel_table_rows.h"
#include "img_pipe/simd_bayer_sampling_kernels.h"
#include "img_pipe/simd_adjust_kernels.h"
#include "img_pipe/cpu_features.h"
#include "img_pipe/simd_colour_kernels.h"
#include "img_pipe/simd_depth_kernels.h"
#include "img_pipe/simd_hsv_kernels.h"
#include "img_pipe/simd_matrix_demosaic.h"
#include "img_pipe/simd_packed_yuv_kernels.h"
#include "img_pipe/simd_pixel_ops.h"
#include "img_pipe/simd_polarization_kernels.h"
#include "img_pipe/simd_sharpness_kernels.h"
#include "img_pipe/simd_tonemap_kernels.h"
#include "img_pipe/simd_yuv_kernels.h"

#include <iterator>

namespace img_pipe {
namespace {

using kernel_table::geometry;
using kernel_table::row;

using kernel_table::getter;

namespace sse {

// The four numbers are minimum width, minimum height, width multiple and height multiple, and an
// image must meet all of them for a row to match. With {16, 1, 2, 1}, for example, a width of 18
// is accepted, 17 fails the multiple and 14 fails the minimum.
constexpr geometry g1611{16, 1, 1, 1};
constexpr geometry g1621{16, 1, 2, 1};
// For the Y411 and Y412 rows, where four neighbouring pixels share one chroma pair: a width of 20
// is accepted, 18 would leave a group incomplete.
constexpr geometry g1641{16, 1, 4, 1};
// For I420 paired with a format that adds no stricter rule: its chroma samples each cover 2 x 2
// pixels, so both dimensions must be even and there must be at least two rows.
constexpr geometry g1622{16, 2, 2, 2};
constexpr geometry g811{8, 1, 1, 1};

// Rows name the destination first and the source second. The minimum widths follow the output
// layout: four "RGB6" pixels already fill one vector of "BGR4", while 3-byte pixels come out even
// only after 16 pixels, or 48 bytes. An image 10 wide therefore matches the second row but not the
// first.
constexpr kernel_entry t01[] = {row("BGR3", "RGB6", g1611, kernels_sse::bgr3_from_rgb6),
                                row("BGR4", "RGB6", {4, 1, 1, 1}, kernels_sse::bgr4_from_rgb6)};
// One kernel per packing stands behind four rows, and a row hands it no pattern, so the kernel has
// to take the Bayer pattern from the destination's FOURCC.
constexpr table_kernel to_cp = kernels_sse::bayer12_packed_from_rgb6;
constexpr table_kernel to_dp = kernels_sse::bayer12_mipi_from_rgb6;
constexpr table_kernel to_lsb = kernels_sse::bayer12p_from_rgb6;
// Two 12-bit samples share three bytes, so an odd width would end in the middle of a group; 16
// pixels make 24 bytes. The case of the last letter matters: "GRCP" and "GRCp" are different
// packings with different kernels.
constexpr kernel_entry t02[] = {row("GRCP", "RGB6", g1621, to_cp), row("RGCP", "RGB6", g1621, to_cp),
                                row("GBCP", "RGB6", g1621, to_cp), row("BGCP", "RGB6", g1621, to_cp),
                                row("GRDP", "RGB6", g1621, to_dp), row("RGDP", "RGB6", g1621, to_dp),
                                row("GBDP", "RGB6", g1621, to_dp), row("BGDP", "RGB6", g1621, to_dp),
                                row("GRCp", "RGB6", g1621, to_lsb), row("RGCp", "RGB6", g1621, to_lsb),
                                row("GBCp", "RGB6", g1621, to_lsb), row("BGCp", "RGB6", g1621, to_lsb)};
constexpr table_kernel from_bgr3 = kernels_sse::bayer8_from_bgr3;
constexpr table_kernel from_bgr4 = kernels_sse::bayer8_from_bgr4;
// The pattern decides which component each site keeps: for "BA81" even rows take B, G, B, G and
// odd rows G, R, G, R. The pattern repeats every two columns, hence the even width.
constexpr kernel_entry t03[] = {row("BA81", "BGR3", g1621, from_bgr3), row("GBRG", "BGR3", g1621, from_bgr3),
                                row("GRBG", "BGR3", g1621, from_bgr3), row("RGGB", "BGR3", g1621, from_bgr3),
                                row("BA81", "BGR4", g1621, from_bgr4), row("GBRG", "BGR4", g1621, from_bgr4),
                                row("GRBG", "BGR4", g1621, from_bgr4), row("RGGB", "BGR4", g1621, from_bgr4)};
// "Y12p" and "Y12P" differ only in case but name the LSB-first and the other packing; swapping
// their kernels would still compile and scramble the samples.
constexpr kernel_entry t04[] = {row("Y12p", "Y16 ", g1621, kernels_sse::y12p_from_y16),
                                row("Y1DP", "Y16 ", g1621, kernels_sse::y12_mipi_from_y16),
                                row("Y12P", "Y16 ", g1621, kernels_sse::y12_packed_from_y16)};
constexpr kernel_entry t05[] = {row("BGR3", "Y800", g1611, kernels_sse::bgr3_from_y800),
                                row("BGR4", "Y800", g1611, kernels_sse::bgr4_from_y800),
                                row("RGB6", "Y800", g1611, kernels_sse::rgb6_from_y800)};
constexpr kernel_entry t06[] = {row("BGR3", "Y16 ", g1611, kernels_sse::bgr3_from_y16),
                                row("BGR4", "Y16 ", g1611, kernels_sse::bgr4_from_y16),
                                row("RGB6", "Y16 ", g1611, kernels_sse::rgb6_from_y16)};
// Chroma is halved horizontally, so 32 pixels are needed to give 16 samples, one full 128-bit
// vector, in each chroma plane. Widths 16 to 30 do not match here although most other rows accept
// them.
constexpr kernel_entry t07[] = {row("I420", "YU8p", {32, 2, 2, 2}, kernels_sse::i420_from_yu8p)};
constexpr kernel_entry t08[] = {row("BGR4", "YU8p", g1611, kernels_sse::bgr4_from_yu8p),
                                row("BGR3", "YU8p", g1611, kernels_sse::bgr3_from_yu8p)};
constexpr table_kernel from_yu8p = kernels_sse::bayer8_from_yu8p;
constexpr kernel_entry t09[] = {row("BA81", "YU8p", g1621, from_yu8p), row("GBRG", "YU8p", g1621, from_yu8p),
                                row("RGGB", "YU8p", g1621, from_yu8p), row("GRBG", "YU8p", g1621, from_yu8p)};
// Both directions need an even width because "YUY2" stores one U and one V for every two pixels.
constexpr kernel_entry t10[] = {row("YU8p", "YUY2", g1621, kernels_sse::yu8p_from_yuy2),
                                row("YUY2", "YU8p", g1621, kernels_sse::yuy2_from_yu8p)};
constexpr kernel_entry t11[] = {row("I420", "YUY2", g1622, kernels_sse::i420_from_yuy2)};
constexpr kernel_entry t12[] = {row("BGR4", "UYVY", g1621, kernels_sse::bgr4_from_uyvy),
                                row("BGR4", "YUY2", g1621, kernels_sse::bgr4_from_yuy2),
                                row("BGR3", "UYVY", g1621, kernels_sse::bgr3_from_uyvy),
                                row("BGR3", "YUY2", g1621, kernels_sse::bgr3_from_yuy2)};
constexpr kernel_entry t13[] = {row("Y800", "YUY2", g1621, kernels_sse::y800_from_yuy2),
                                row("Y800", "UYVY", g1621, kernels_sse::y800_from_uyvy)};
constexpr kernel_entry t14[] = {row("BGR4", "I420", g1622, kernels_sse::bgr4_from_i420),
                                row("BGR3", "I420", g1622, kernels_sse::bgr3_from_i420)};
constexpr kernel_entry t15[] = {row("YU8p", "Y411", g1641, kernels_sse::yu8p_from_y411),
                                row("YU8p", "Y412", g1641, kernels_sse::yu8p_from_y412),
                                row("Y411", "YU8p", g1641, kernels_sse::y411_from_yu8p),
                                row("Y412", "YU8p", g1641, kernels_sse::y412_from_yu8p)};
// Combines the limits of both formats: the width multiple of 4 comes from the source, the two-row
// step from I420. A 20 x 2 image matches, 18 x 2 fails on width and 20 x 3 on height.
constexpr kernel_entry t16[] = {row("I420", "Y412", {16, 2, 4, 2}, kernels_sse::i420_from_y412),
                                row("I420", "Y411", {16, 2, 4, 2}, kernels_sse::i420_from_y411)};
constexpr kernel_entry t17[] = {row("Y800", "Y411", g1641, kernels_sse::y800_from_y411),
                                row("Y800", "Y412", g1641, kernels_sse::y800_from_y412)};
constexpr kernel_entry t18[] = {row("BGR4", "Y411", g1641, kernels_sse::bgr4_from_y411),
                                row("BGR4", "Y412", g1641, kernels_sse::bgr4_from_y412),
                                row("BGR3", "Y411", g1641, kernels_sse::bgr3_from_y411),
                                row("BGR3", "Y412", g1641, kernels_sse::bgr3_from_y412)};
constexpr kernel_entry t19[] = {row("RGB6", "YUGp", g1611, kernels_sse::rgb6_from_yugp),
                                row("BGR4", "YUGp", g1611, kernels_sse::bgr4_from_yugp),
                                row("BGR3", "YUGp", g1611, kernels_sse::bgr3_from_yugp)};
constexpr kernel_entry t20[] = {row("Y800", "BGR3", g811, kernels_sse::y800_from_bgr3),
                                row("Y800", "BGR4", g811, kernels_sse::y800_from_bgr4),
                                row("Y800", "RGB6", g811, kernels_sse::y800_from_rgb6)};
constexpr kernel_entry t21[] = {row("Y16 ", "RGB6", g811, kernels_sse::y16_from_rgb6)};
// No size limit is needed, since these kernels pass a remainder shorter than their 8-pixel block
// through a scratch block; even a 1 x 1 image matches.
constexpr kernel_entry t22[] = {row("BGR4", "HSV4", {1, 1, 1, 1}, kernels_sse::bgr4_from_hsv4),
                                row("BGR4", "HSV3", {1, 1, 1, 1}, kernels_sse::bgr4_from_hsv3)};
constexpr table_kernel widen = kernels_sse::widen_8_to_16;
// Widening leaves every sample at its site, so one kernel serves all patterns and the row alone
// keeps source and destination pattern equal. Mind the names: "BA81" pairs with "BG16", whereas
// "BA16" belongs to "GRBG".
constexpr kernel_entry t23[] = {row("BG16", "BA81", g1611, widen), row("GB16", "GBRG", g1611, widen),
                                row("RG16", "RGGB", g1611, widen), row("BA16", "GRBG", g1611, widen),
                                row("Y16 ", "Y800", g1611, widen), row("RAW2", "RAW1", g1611, widen)};
constexpr table_kernel narrow = kernels_sse::narrow_16_to_8;
// The same six pairs as the widening table, reversed; a pair changed in one must be changed in the
// other, or a round trip would shift the Bayer pattern.
constexpr kernel_entry t24[] = {row("BA81", "BG16", g1611, narrow), row("GBRG", "GB16", g1611, narrow),
                                row("RGGB", "RG16", g1611, narrow), row("GRBG", "BA16", g1611, narrow),
                                row("Y800", "Y16 ", g1611, narrow), row("RAW1", "RAW2", g1611, narrow)};

// A table takes part in the search only if it is listed here; a new one left out compiles but its
// rows never match.
constexpr kernel_table_getter tables[] = {
    getter<t01>, getter<t02>, getter<t03>, getter<t04>, getter<t05>, getter<t06>, getter<t07>, getter<t08>,
    getter<t09>, getter<t10>, getter<t11>, getter<t12>, getter<t13>, getter<t14>, getter<t15>, getter<t16>,
    getter<t17>, getter<t18>, getter<t19>, getter<t20>, getter<t21>, getter<t22>, getter<t23>, getter<t24>,
};

// Searched after the tables.
constexpr kernel_lookup lookups[] = {&sse_unpack_to16_lookup, &sse_unpack_to8_lookup, &sse_polarization_lookup};

} // namespace sse

namespace avx2 {

// Sixteen is enough for some 256-bit kernels, as 16 samples widened to 16-bit lanes fill one
// vector.
constexpr geometry g1611{16, 1, 1, 1};

// The two minimums differ, so at a width of 20 the "BGR3" row matches here while "BGR4" falls
// through to the SSE row, which starts at 16.
constexpr kernel_entry t01[] = {row("BGR4", "YU8p", {32, 1, 1, 1}, kernels_avx2::bgr4_from_yu8p),
                                row("BGR3", "YU8p", g1611, kernels_avx2::bgr3_from_yu8p)};
constexpr kernel_entry t02[] = {row("BGR3", "YUGp", g1611, kernels_avx2::bgr3_from_yugp),
                                row("BGR4", "YUGp", g1611, kernels_avx2::bgr4_from_yugp),
                                row("RGB6", "YUGp", g1611, kernels_avx2::rgb6_from_yugp)};
constexpr kernel_entry t03[] = {row("BGR4", "YUY2", {32, 1, 2, 1}, kernels_avx2::bgr4_from_yuy2),
                                row("BGR4", "UYVY", {32, 1, 2, 1}, kernels_avx2::bgr4_from_uyvy),
                                row("BGR3", "YUY2", {32, 1, 2, 1}, kernels_avx2::bgr3_from_yuy2),
                                row("BGR3", "UYVY", {32, 1, 2, 1}, kernels_avx2::bgr3_from_uyvy)};
constexpr kernel_entry t04[] = {row("BGR4", "Y411", {32, 1, 4, 1}, kernels_avx2::bgr4_from_y411),
                                row("BGR4", "Y412", {32, 1, 4, 1}, kernels_avx2::bgr4_from_y412),
                                row("BGR3", "Y411", {32, 1, 4, 1}, kernels_avx2::bgr3_from_y411),
                                row("BGR3", "Y412", {32, 1, 4, 1}, kernels_avx2::bgr3_from_y412)};
constexpr table_kernel from_yu8p = kernels_avx2::bayer8_from_yu8p;
// Even widths from 16 to 30 fall through to the SSE rows for the same four patterns.
constexpr kernel_entry t05[] = {row("BA81", "YU8p", {32, 1, 2, 1}, from_yu8p), row("GBRG", "YU8p", {32, 1, 2, 1}, from_yu8p),
                                row("RGGB", "YU8p", {32, 1, 2, 1}, from_yu8p), row("GRBG", "YU8p", {32, 1, 2, 1}, from_yu8p)};
// Same limits as the SSE rows for these pairs, so no image size is left to them by this table.
constexpr kernel_entry t06[] = {row("BGR4", "I420", {16, 2, 2, 2}, kernels_avx2::bgr4_from_i420),
                                row("BGR3", "I420", {16, 2, 2, 2}, kernels_avx2::bgr3_from_i420)};
// Widths 8 to 15 fall through to the SSE rows, which start at 8; both sets give identical results,
// so the switch does not show in the output.
constexpr kernel_entry t07[] = {row("Y800", "BGR3", g1611, kernels_avx2::y800_from_bgr3),
                                row("Y800", "BGR4", g1611, kernels_avx2::y800_from_bgr4),
                                row("Y800", "RGB6", g1611, kernels_avx2::y800_from_rgb6)};
constexpr kernel_entry t08[] = {row("Y16 ", "RGB6", g1611, kernels_avx2::y16_from_rgb6)};
// Only "BGR4" is made from grey here; "BGR3" and "RGB6" from "Y800" are left to the SSE set.
constexpr kernel_entry t09[] = {row("BGR4", "Y800", {32, 1, 1, 1}, kernels_avx2::bgr4_from_y800)};

constexpr kernel_table_getter tables[] = {
    getter<t01>, getter<t02>, getter<t03>, getter<t04>, getter<t05>, getter<t06>, getter<t07>, getter<t08>, getter<t09>,
};

// The polarization packing and 8-bit angle/degree/intensity; the other
// polarization conversions fall through to the SSE set.
constexpr kernel_lookup lookups[] = {&avx2_polarization_pack_lookup, &avx2_polarization_adi_lookup};

} // namespace avx2

} // namespace

// Returns a copy of the record, so a caller that changes its copy does not affect later calls. The
// table and lookup pointers inside stay valid in each copy because they refer to arrays with
// static storage.
kernel_set sse_kernel_set()
{
    // Filled once under the runtime's guard for function-local statics; a
    // thread calling during the first fill waits for it.
    static const kernel_set record = [] {
        kernel_set set;
        // The bit a processor must report before this record may be used. The shared layout
        // helpers already need SSE4.1 for _mm_cvtepu8_epi16, so a lower requirement would risk an
        // illegal instruction.
        set.required_mask = cpu_sse41;
        set.get_matrix_op = &kernels_sse::get_matrix_kernel;
        set.get_edge_op = &kernels_sse::get_by_edge_kernel;
        set.get_sharpness_denoise_op = &kernels_sse::get_sharpness_denoise_kernel;
        set.get_tonemap_op = &kernels_sse::get_tonemap_kernel;
        set.get_whitebalance_op = &kernels_sse::get_whitebalance_kernel;
        set.get_brightness_contrast_op = &kernels_sse::get_brightness_contrast_kernel;
        set.get_saturation_hue_op = &kernels_sse::get_saturation_hue_kernel;
        set.pixelfix_op = &kernels_sse::pixelfix;
        set.smooth_2x2_y8_op = &kernels_sse::smooth_2x2_y8;
        set.get_pol_visualization_op = &kernels_sse::get_pol_visualization_op;
        set.get_pol_adi_rgb_op = &kernels_sse::get_pol_adi_rgb_op;
        set.get_pwl_to_8bit_op = &kernels_sse::get_pwl_to_8bit_kernel;
        set.lookups = sse::lookups;
        // Taken from the same array as the pointer above it, so adding a lookup cannot leave the
        // count behind; pointer and count must always be changed together.
        set.lookup_count = std::size(sse::lookups);
        set.tables = sse::tables;
        set.table_count = std::size(sse::tables);
        return set;
    }();
    return record;
}

// Built and returned like the SSE record, but with fewer slots filled. White balance,
// brightness/contrast, saturation/hue, pixelfix, smooth_2x2_y8 and two polarization slots are not
// assigned and keep the defaults of kernel_set.
kernel_set avx2_kernel_set()
{
    static const kernel_set record = [] {
        kernel_set set;
        set.required_mask = cpu_avx2;
        set.get_matrix_op = &kernels_avx2::get_matrix_kernel;
        set.get_edge_op = &kernels_avx2::get_by_edge_kernel;
        set.get_sharpness_denoise_op = &kernels_avx2::get_sharpness_denoise_kernel;
        set.get_tonemap_op = &kernels_avx2::get_tonemap_kernel;
        set.get_pwl_to_8bit_op = &kernels_avx2::get_pwl_to_8bit_kernel;
        // Inside this function the avx2 qualifier matters: the sse namespace has arrays of the
        // same names, and mixing them would put kernels under the wrong processor requirement.
        set.lookups = avx2::lookups;
        set.lookup_count = std::size(avx2::lookups);
        set.tables = avx2::tables;
        set.table_count = std::size(avx2::tables);
        return set;
    }();
    return record;
}

} // namespace img_pipe
