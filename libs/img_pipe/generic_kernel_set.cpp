// The generic kernel set's record: its slots, lookups and the 32 kernel
// tables with every row, plus the four demosaic tables that only the slot 1
// and slot 2 getters search. A row whose kernel is not yet present never
// matches, so the set declines it and the caller's fallback applies.
#include "img_pipe/kernel_set.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/cpu_features.h"
#include "img_pipe/generic_adjust_kernels.h"
#include "img_pipe/generic_edge_demosaic.h"
#include "img_pipe/generic_filter_kernels.h"
#include "img_pipe/generic_matrix_demosaic.h"
#include "img_pipe/generic_packed_kernels.h"
#include "img_pipe/generic_polarization_kernels.h"
#include "img_pipe/generic_pwl_kernels.h"
#include "img_pipe/generic_rgb_kernels.h"
#include "img_pipe/generic_tonemap_kernels.h"
#include "img_pipe/generic_yuv_kernels.h"
#include "img_pipe/kernel_table_rows.h"

#include <iterator>


namespace img_pipe {
namespace {

using kernel_table::geometry;
using kernel_table::row;

// Maps a destination and source format pair to the kernel that converts between them and publishes
// the result as one record. Each row names the destination fourcc first, then the source, a
// geometry and a function pointer. Plain conversions sit in the numbered tables and are handed out
// through getters, while conversions that also take transform parameters sit in separate tables
// behind get_matrix_op and get_edge_op. Formats that are chosen by computation go through lookup
// functions instead of rows. The arrays are constants with static storage, so the record built at
// the end only stores references to them.
constexpr geometry any{1, 1, 1, 1};

using namespace kernels_generic;

// Tables in getter order.
constexpr table_kernel to_bgrx = &bgrx_from_rgb6;
// One kernel serves many rows. A table kernel receives only the two image descriptors, so whatever
// differs between these rows has to be worked out from the descriptors at run time; the row itself
// passes nothing on.
constexpr table_kernel mosaic = &remosaic;
constexpr kernel_entry t00[] = {row("BGR3", "RGB6", any, to_bgrx), row("BGR4", "RGB6", any, to_bgrx)};
constexpr kernel_entry t01[] = {row("BG16", "RGB6", any, mosaic), row("GB16", "RGB6", any, mosaic),
                                row("BA16", "RGB6", any, mosaic), row("RG16", "RGB6", any, mosaic)};
constexpr kernel_entry t02[] = {row("BG10", "RGB6", any, mosaic), row("GB10", "RGB6", any, mosaic),
                                row("BA10", "RGB6", any, mosaic), row("RG10", "RGB6", any, mosaic)};
constexpr kernel_entry t03[] = {row("BG12", "RGB6", any, mosaic), row("GB12", "RGB6", any, mosaic),
                                row("BA12", "RGB6", any, mosaic), row("RG12", "RGB6", any, mosaic)};
// Shared by the rows whose images work in units of four pixels. On the 10-bit side that unit is
// fixed by the packing: four samples occupy five bytes, as pack_10 writes them.
constexpr geometry g41{4, 1, 4, 1};
constexpr kernel_entry t04[] = {row("GRAp", "RGB6", g41, mosaic), row("RGAp", "RGB6", g41, mosaic),
                                row("GBAp", "RGB6", g41, mosaic), row("BGAp", "RGB6", g41, mosaic),
                                row("GRAP", "RGB6", g41, mosaic), row("RGAP", "RGB6", g41, mosaic),
                                row("GBAP", "RGB6", g41, mosaic), row("BGAP", "RGB6", g41, mosaic)};
// Used for units of two pixels, as in the 12-bit packings, where two samples share three bytes,
// and in YUY2 and UYVY, where two pixels share one pair of chroma samples.
constexpr geometry g21{2, 1, 2, 1};
constexpr kernel_entry t05[] = {row("GRCP", "RGB6", g21, mosaic), row("RGCP", "RGB6", g21, mosaic),
                                row("GBCP", "RGB6", g21, mosaic), row("BGCP", "RGB6", g21, mosaic),
                                row("GRDP", "RGB6", g21, mosaic), row("RGDP", "RGB6", g21, mosaic),
                                row("GBDP", "RGB6", g21, mosaic), row("BGDP", "RGB6", g21, mosaic),
                                row("GRCp", "RGB6", g21, mosaic), row("RGCp", "RGB6", g21, mosaic),
                                row("GBCp", "RGB6", g21, mosaic), row("BGCp", "RGB6", g21, mosaic)};
// The destinations are the four 8-bit Bayer orders, repeated for each BGR source. A new source
// format needs all four rows, otherwise only some orders are found here.
constexpr kernel_entry t06[] = {row("BA81", "BGR3", any, mosaic), row("GBRG", "BGR3", any, mosaic),
                                row("RGGB", "BGR3", any, mosaic), row("GRBG", "BGR3", any, mosaic),
                                row("BA81", "BGR4", any, mosaic), row("GBRG", "BGR4", any, mosaic),
                                row("RGGB", "BGR4", any, mosaic), row("GRBG", "BGR4", any, mosaic)};
// pack_12 reads the byte layout from the destination fourcc through packed_format_info. A kind
// other than mipi12 or packed12 gets the LSB-first layout, so a row added here for a new fourcc
// compiles and runs even when its layout is a different one.
constexpr kernel_entry t07[] = {row("Y12p", "Y16 ", g21, &pack_12), row("Y1DP", "Y16 ", g21, &pack_12),
                                row("Y12P", "Y16 ", g21, &pack_12)};
// pack_10 tests the destination for Y10P alone and writes every other fourcc LSB-first, which is
// the layout Y10p receives. A further 10-bit format with its own byte order needs a branch in the
// kernel as well as a row.
constexpr kernel_entry t08[] = {row("Y10p", "Y16 ", g41, &pack_10), row("Y10P", "Y16 ", g41, &pack_10)};
constexpr table_kernel yu8p_bayer = &bayer_from_yu8p;
constexpr kernel_entry t09[] = {row("BA81", "YU8p", any, yu8p_bayer), row("GBRG", "YU8p", any, yu8p_bayer),
                                row("RGGB", "YU8p", any, yu8p_bayer), row("GRBG", "YU8p", any, yu8p_bayer)};
// I420 holds one chroma sample of each kind for a 2x2 block of pixels, hence the 2 in both
// directions.
constexpr geometry g22{2, 2, 2, 2};
constexpr kernel_entry t10[] = {row("I420", "YU8p", g22, &i420_from_yu8p)};
constexpr kernel_entry t11[] = {row("BGR4", "YU8p", any, &bgrx_from_yu8p), row("BGR3", "YU8p", any, &bgrx_from_yu8p)};
constexpr kernel_entry t12[] = {row("Y800", "YU8p", any, &y800_from_yu8p)};
// Both directions of the conversion share this table, with a different kernel for each. Swapping
// the two fourccs of a row without swapping the kernel would run the conversion the wrong way
// round.
constexpr kernel_entry t13[] = {row("YU8p", "YUY2", g21, &yu8p_from_packed), row("YUY2", "YU8p", g21, &packed_from_yu8p)};
constexpr kernel_entry t14[] = {row("I420", "YUY2", g22, &i420_from_packed)};
// Reused in t20 for Y411 and Y412, there with g41 in place of g21, because the unit of pixels
// differs while the kernel is the same.
constexpr table_kernel packed_bgrx = &bgrx_from_packed;
constexpr kernel_entry t15[] = {row("BGR4", "YUY2", g21, packed_bgrx), row("BGR4", "UYVY", g21, packed_bgrx),
                                row("BGR3", "YUY2", g21, packed_bgrx), row("BGR3", "UYVY", g21, packed_bgrx)};
constexpr kernel_entry t16[] = {row("Y800", "YUY2", g21, &y800_from_packed), row("Y800", "UYVY", g21, &y800_from_packed)};
constexpr kernel_entry t17[] = {row("BGR4", "I420", g22, &bgrx_from_i420), row("BGR3", "I420", g22, &bgrx_from_i420)};
constexpr geometry g2212{2, 2, 1, 2};
constexpr kernel_entry t18[] = {row("I420", "Y800", g2212, &i420_from_y800), row("Y800", "I420", g2212, &y800_from_i420)};
// Joins two constraints: in each position it holds the larger value of g41, used for the Y411 and
// Y412 rows, and g22, used for I420. That gives 4, 2, 4, 2.
constexpr geometry g42{4, 2, 4, 2};
constexpr kernel_entry t19[] = {row("I420", "Y412", g42, &i420_from_packed), row("I420", "Y411", g42, &i420_from_packed)};
constexpr kernel_entry t20[] = {row("BGR4", "Y411", g41, packed_bgrx), row("BGR4", "Y412", g41, packed_bgrx),
                                row("BGR3", "Y411", g41, packed_bgrx), row("BGR3", "Y412", g41, packed_bgrx)};
constexpr kernel_entry t21[] = {row("Y800", "Y411", g41, &y800_from_packed), row("Y800", "Y412", g41, &y800_from_packed)};
constexpr kernel_entry t22[] = {row("YU8p", "Y412", g41, &yu8p_from_packed), row("Y412", "YU8p", g41, &packed_from_yu8p),
                                row("YU8p", "Y411", g41, &yu8p_from_packed), row("Y411", "YU8p", g41, &packed_from_yu8p)};
constexpr table_kernel yugp = &colour_from_yugp;
constexpr kernel_entry t23[] = {row("RGB6", "YUGp", any, yugp), row("BGR4", "YUGp", any, yugp),
                                row("BGR3", "YUGp", any, yugp)};
constexpr table_kernel from_y8 = &colour_from_y800;
constexpr table_kernel from_y16 = &colour_from_y16;
constexpr kernel_entry t24[] = {row("BGR3", "Y800", any, from_y8), row("BGR4", "Y800", any, from_y8),
                                row("RGB6", "Y800", any, from_y8)};
constexpr kernel_entry t25[] = {row("BGR3", "Y16 ", any, from_y16), row("BGR4", "Y16 ", any, from_y16),
                                row("RGB6", "Y16 ", any, from_y16)};
constexpr kernel_entry t26[] = {row("BGR4", "HSV4", any, &bgr4_from_hsv), row("BGR4", "HSV3", any, &bgr4_from_hsv)};
constexpr table_kernel pwl_float = &pwl_to_float;
constexpr kernel_entry t27[] = {row("RGf0", "PWL2", any, pwl_float), row("RGf0", "PWL1", any, pwl_float),
                                row("RGf0", "PWL3", any, pwl_float)};
constexpr table_kernel widen = &widen_8_to_16;
// Widening moves samples without changing their positions, so each row must keep the Bayer order.
// The names mislead here: BA81 belongs with BG16, while BA16 belongs with GRBG. phases_of in the
// matrix demosaic groups them the same way. Pairing BA81 with BA16 would swap colours without any
// error.
constexpr kernel_entry t28[] = {row("BG16", "BA81", any, widen), row("GB16", "GBRG", any, widen),
                                row("RG16", "RGGB", any, widen), row("BA16", "GRBG", any, widen),
                                row("Y16 ", "Y800", any, widen), row("RAW2", "RAW1", any, widen)};
constexpr table_kernel narrow = &narrow_16_to_8;
// The same pairs as t28 in the other direction, so a change to one table normally needs its mirror
// image in the other. An 8-bit image that is widened and then narrowed comes back unchanged; a
// 16-bit one loses its low bytes.
constexpr kernel_entry t29[] = {row("BA81", "BG16", any, narrow), row("GBRG", "GB16", any, narrow),
                                row("RGGB", "RG16", any, narrow), row("GRBG", "BA16", any, narrow),
                                row("Y800", "Y16 ", any, narrow), row("RAW1", "RAW2", any, narrow)};
constexpr table_kernel to_y8 = &y800_from_colour;
constexpr kernel_entry t30[] = {row("Y800", "BGR3", any, to_y8), row("Y800", "BGR4", any, to_y8),
                                row("Y800", "RGB6", any, to_y8)};
constexpr kernel_entry t31[] = {row("Y16 ", "RGB6", any, &y16_from_rgb6)};

using kernel_table::getter;

// The position in this array is the table number, so getter<t07> must stay at index 7 to keep the
// getter order. A numbered table reaches callers only through its entry here. The demosaic tables
// cannot join the list, since their rows hold matrix_op pointers that take a third argument.
constexpr kernel_table_getter tables[] = {
    getter<t00>, getter<t01>, getter<t02>, getter<t03>, getter<t04>, getter<t05>, getter<t06>, getter<t07>,
    getter<t08>, getter<t09>, getter<t10>, getter<t11>, getter<t12>, getter<t13>, getter<t14>, getter<t15>,
    getter<t16>, getter<t17>, getter<t18>, getter<t19>, getter<t20>, getter<t21>, getter<t22>, getter<t23>,
    getter<t24>, getter<t25>, getter<t26>, getter<t27>, getter<t28>, getter<t29>, getter<t30>, getter<t31>,
};

// These cover formats whose kernel depends on a computed packing kind. The first two accept
// disjoint destination lists, 16-bit and 8-bit, so at most one of them answers a given request and
// their relative order does not change the result.
constexpr kernel_lookup lookups[] = {&unpack_to16_lookup, &unpack_to8_lookup, &polarization_lookup};

constexpr param_lookup param_lookups[] = {&pwl_to_float_param_lookup, &pwl_to_bayer8_param_lookup};

// Demosaic tables searched only by slots 1 and 2.
using op_entry = basic_kernel_entry<matrix_op>;
// The matrix kernels return without writing anything when the width is below 8 or the height below
// 2. A request they would ignore should therefore be declined during the search, where the caller
// can still fall back.
constexpr geometry g8422{8, 4, 2, 2};
// Four destinations times four 16-bit Bayer orders. The one kernel branches on the destination
// fourcc and returns without output for a fourcc it does not know, so a new destination needs a
// branch there before it gets a row here. For Y16 it stores only the first of the three computed
// channels.
constexpr op_entry matrix_a[] = {
    row<matrix_op>("YUGp", "BG16", g8422, &demosaic_matrix_by16), row<matrix_op>("YUGp", "GB16", g8422, &demosaic_matrix_by16),
    row<matrix_op>("YUGp", "RG16", g8422, &demosaic_matrix_by16), row<matrix_op>("YUGp", "BA16", g8422, &demosaic_matrix_by16),
    row<matrix_op>("BGR4", "BG16", g8422, &demosaic_matrix_by16), row<matrix_op>("BGR4", "GB16", g8422, &demosaic_matrix_by16),
    row<matrix_op>("BGR4", "RG16", g8422, &demosaic_matrix_by16), row<matrix_op>("BGR4", "BA16", g8422, &demosaic_matrix_by16),
    row<matrix_op>("RGB6", "BG16", g8422, &demosaic_matrix_by16), row<matrix_op>("RGB6", "GB16", g8422, &demosaic_matrix_by16),
    row<matrix_op>("RGB6", "RG16", g8422, &demosaic_matrix_by16), row<matrix_op>("RGB6", "BA16", g8422, &demosaic_matrix_by16),
    row<matrix_op>("Y16 ", "BG16", g8422, &demosaic_matrix_by16), row<matrix_op>("Y16 ", "GB16", g8422, &demosaic_matrix_by16),
    row<matrix_op>("Y16 ", "RG16", g8422, &demosaic_matrix_by16), row<matrix_op>("Y16 ", "BA16", g8422, &demosaic_matrix_by16),
};
// The 8-bit counterpart, with YU8p and BGR3 where matrix_a has YUGp and RGB6. BGR4 appears in both
// tables, told apart by the source format.
constexpr op_entry matrix_b[] = {
    row<matrix_op>("YU8p", "BA81", g8422, &demosaic_matrix_by8), row<matrix_op>("YU8p", "GBRG", g8422, &demosaic_matrix_by8),
    row<matrix_op>("YU8p", "RGGB", g8422, &demosaic_matrix_by8), row<matrix_op>("YU8p", "GRBG", g8422, &demosaic_matrix_by8),
    row<matrix_op>("BGR4", "BA81", g8422, &demosaic_matrix_by8), row<matrix_op>("BGR4", "GBRG", g8422, &demosaic_matrix_by8),
    row<matrix_op>("BGR4", "RGGB", g8422, &demosaic_matrix_by8), row<matrix_op>("BGR4", "GRBG", g8422, &demosaic_matrix_by8),
    row<matrix_op>("BGR3", "BA81", g8422, &demosaic_matrix_by8), row<matrix_op>("BGR3", "GBRG", g8422, &demosaic_matrix_by8),
    row<matrix_op>("BGR3", "RGGB", g8422, &demosaic_matrix_by8), row<matrix_op>("BGR3", "GRBG", g8422, &demosaic_matrix_by8),
};
// I420 has its own kernel because chroma is averaged over 2x2 blocks: the even row is held back
// until the odd row arrives, and only then are the two chroma rows written. An even height is
// needed for the last pair to be complete.
constexpr op_entry matrix_c[] = {
    row<matrix_op>("I420", "BA81", g8422, &demosaic_matrix_by8_to_i420), row<matrix_op>("I420", "GBRG", g8422, &demosaic_matrix_by8_to_i420),
    row<matrix_op>("I420", "RGGB", g8422, &demosaic_matrix_by8_to_i420), row<matrix_op>("I420", "GRBG", g8422, &demosaic_matrix_by8_to_i420),
};
constexpr geometry g4222{4, 2, 2, 2};
// Covers the same BGR4 and BGR3 pairs as matrix_b, but under g4222. Both slots can therefore
// answer the same request, and the choice of algorithm lies with the caller that picks the slot.
// Here each destination has its own kernel.
constexpr op_entry edge[] = {
    row<matrix_op>("BGR4", "BA81", g4222, &demosaic_edge_bgr4), row<matrix_op>("BGR4", "GBRG", g4222, &demosaic_edge_bgr4),
    row<matrix_op>("BGR4", "RGGB", g4222, &demosaic_edge_bgr4), row<matrix_op>("BGR4", "GRBG", g4222, &demosaic_edge_bgr4),
    row<matrix_op>("BGR3", "BA81", g4222, &demosaic_edge_bgr3), row<matrix_op>("BGR3", "GBRG", g4222, &demosaic_edge_bgr3),
    row<matrix_op>("BGR3", "RGGB", g4222, &demosaic_edge_bgr3), row<matrix_op>("BGR3", "GRBG", g4222, &demosaic_edge_bgr3),
};

} // namespace

namespace kernels_generic {

// Finds the matrix demosaic for a pair of keys, or returns null when no row fits. The returned
// function needs the transform parameters at call time; they play no part in the search.
matrix_op get_matrix_op(image_key dst, image_key src)
{
    // The kernels do not scale. Called with different sizes they return at once and leave the
    // destination as it was, so a mismatch has to be refused here, before a kernel is handed out.
    if (dst.width != src.width || dst.height != src.height)
        return nullptr;
    // The first match wins, but no format pair occurs in two of these tables: matrix_a has 16-bit
    // sources, the others 8-bit ones, and matrix_c alone writes I420. Keep it that way when adding
    // rows, or the order of the tables starts to matter.
    for (std::span<const op_entry> table : {std::span<const op_entry>(matrix_a), std::span<const op_entry>(matrix_b),
                                            std::span<const op_entry>(matrix_c)})
        if (matrix_op op = find_row(table, dst, src))
            return op;
    return nullptr;
}

matrix_op get_edge_op(image_key dst, image_key src)
{
    // Same rule as in get_matrix_op: equal sizes only, otherwise the request is declined.
    if (dst.width != src.width || dst.height != src.height)
        return nullptr;
    return find_row(std::span<const op_entry>(edge), dst, src);
}

} // namespace kernels_generic

// Returns a copy of the record, so a caller may change its own slots without affecting later
// calls. The arrays behind the copy are shared and live as long as the program.
kernel_set generic_kernel_set()
{
    // Filled once, on the first call. The language guarantees that concurrent first calls wait for
    // this initialisation, so no lock is needed.
    static kernel_set record = [] {
        kernel_set set;
        set.required_mask = cpu_generic;
        set.get_matrix_op = &kernels_generic::get_matrix_op;
        set.get_edge_op = &kernels_generic::get_edge_op;
        set.get_sharpness_denoise_op = &kernels_generic::get_sharpness_denoise_op;
        set.get_tonemap_op = &kernels_generic::get_tonemap_op;
        set.get_whitebalance_op = &kernels_generic::get_whitebalance_op;
        set.get_brightness_contrast_op = &kernels_generic::get_brightness_contrast_op;
        set.get_saturation_hue_op = &kernels_generic::get_saturation_hue_op;
        set.pixelfix_op = &kernels_generic::pixelfix;
        set.smooth_2x2_y8_op = &kernels_generic::smooth_2x2_y8;
        set.get_pol_visualization_op = &kernels_generic::get_pol_visualization_op;
        set.get_pol_adi_rgb_op = &kernels_generic::get_pol_adi_rgb_op;
        set.get_pwl_to_8bit_op = &kernels_generic::get_pwl_to_8bit_op;
        // Each array is stored with a count taken from that same array. An entry added to the
        // array is thus counted automatically, provided pointer and count keep naming the same
        // one.
        set.lookups = lookups;
        set.lookup_count = std::size(lookups);
        set.param_lookups = param_lookups;
        set.param_lookup_count = std::size(param_lookups);
        set.tables = tables;
        set.table_count = std::size(tables);
        return set;
    }();
    return record;
}

} // namespace img_pipe
