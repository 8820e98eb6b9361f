// The conversion and in-place plan tables and everything that reads them.
#include "img_pipe/plan_tables.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/fourcc_names.h"
#include "img_pipe/planners.h"

#include <algorithm>
#include <iterator>

namespace img_pipe {
namespace {

using fourcc_names::fcc;

// Chooses the planner for a format pair or for in-place work by scanning two constant tables, and
// answers from the same tables which formats can be converted. A row stands for each pairing of
// its source list with its destination list: row 3 covers Y16 to I420 and Y16 to YV12. Lookups
// take the first row that fits, so a new row that overlaps an earlier one has no effect on the
// shared pairs. The last field holds the list flags; bit 0 hides a row from the format lists but
// not from find_plan. The query functions run the same lookup with a made-up image size.
constexpr transform_plan_entry conversion_rows[] = {
    {{fcc("Y16 ")}, {fcc("Y16 ")}, &planners::mono8or16_to_mono8or16, 0}, // 0
    {{fcc("Y16 ")}, {fcc("BGR4")}, &planners::monoxx_to_bgra32, 0}, // 1
    {{fcc("Y16 ")}, {fcc("Y800")}, &planners::monoxx_to_mono8or16, 0}, // 2
    {{fcc("Y16 ")}, {fcc("I420"), fcc("YV12")}, &planners::monoxx_to_yuv411_planar, 0}, // 3
    {{fcc("Y800")}, {fcc("Y800")}, &planners::mono8or16_to_mono8or16, 0}, // 4
    {{fcc("Y800")}, {fcc("BGR3"), fcc("BGR4")}, &planners::mono8_to_bgrx, 0}, // 5
    {{fcc("Y800")}, {fcc("I420"), fcc("YV12")}, &planners::mono8_to_yuv411_planar, 0}, // 6
    {{fcc("Y10 "), fcc("Y10p"), fcc("Y10P"), fcc("Y12 "), fcc("Y12P"), fcc("Y1DP"), fcc("Y12p")}, {fcc("Y16 "), fcc("Y800")}, &planners::monoxx_to_mono8or16, 0}, // 7
    {{fcc("Y10 "), fcc("Y10p"), fcc("Y10P"), fcc("Y12 "), fcc("Y12P"), fcc("Y1DP"), fcc("Y12p")}, {fcc("BGR4")}, &planners::monoxx_to_bgra32, 0}, // 8
    {{fcc("Y10 "), fcc("Y10p"), fcc("Y10P"), fcc("Y12 "), fcc("Y12P"), fcc("Y1DP"), fcc("Y12p")}, {fcc("I420"), fcc("YV12")}, &planners::monoxx_to_yuv411_planar, 0}, // 9
    {{fcc("BA81"), fcc("GBRG"), fcc("GRBG"), fcc("RGGB")}, {fcc("BGR4"), fcc("BGR3")}, &planners::by8_to_out, 0}, // 10
    {{fcc("BG10"), fcc("GB10"), fcc("BA10"), fcc("RG10")}, {fcc("RGB6")}, &planners::by10or12or16_to_bgra64, 0}, // 11
    {{fcc("BGAp"), fcc("GBAp"), fcc("GRAp"), fcc("RGAp")}, {fcc("RGB6")}, &planners::by10or12or16_to_bgra64, 0}, // 12
    {{fcc("BGAP"), fcc("GBAP"), fcc("GRAP"), fcc("RGAP")}, {fcc("RGB6")}, &planners::by10or12or16_to_bgra64, 0}, // 13
    {{fcc("BG12"), fcc("GB12"), fcc("BA12"), fcc("RG12")}, {fcc("RGB6")}, &planners::by10or12or16_to_bgra64, 0}, // 14
    {{fcc("BGCp"), fcc("GBCp"), fcc("GRCp"), fcc("RGCp")}, {fcc("RGB6")}, &planners::by10or12or16_to_bgra64, 0}, // 15
    {{fcc("BGCP"), fcc("GBCP"), fcc("GRCP"), fcc("RGCP")}, {fcc("RGB6")}, &planners::by10or12or16_to_bgra64, 0}, // 16
    {{fcc("BGDP"), fcc("GBDP"), fcc("GRDP"), fcc("RGDP")}, {fcc("RGB6")}, &planners::by10or12or16_to_bgra64, 0}, // 17
    {{fcc("BG16"), fcc("GB16"), fcc("BA16"), fcc("RG16")}, {fcc("RGB6")}, &planners::by10or12or16_to_bgra64, 0}, // 18
    {{fcc("BG10"), fcc("GB10"), fcc("BA10"), fcc("RG10")}, {fcc("BGR4"), fcc("BGR3")}, &planners::by10or12or16_to_bgra32, 0}, // 19
    {{fcc("BGAp"), fcc("GBAp"), fcc("GRAp"), fcc("RGAp")}, {fcc("BGR4"), fcc("BGR3")}, &planners::by10or12or16_to_bgra32, 0}, // 20
    {{fcc("BGAP"), fcc("GBAP"), fcc("GRAP"), fcc("RGAP")}, {fcc("BGR4"), fcc("BGR3")}, &planners::by10or12or16_to_bgra32, 0}, // 21
    {{fcc("BGCp"), fcc("GBCp"), fcc("GRCp"), fcc("RGCp")}, {fcc("BGR4"), fcc("BGR3")}, &planners::by10or12or16_to_bgra32, 0}, // 22
    {{fcc("BGCP"), fcc("GBCP"), fcc("GRCP"), fcc("RGCP")}, {fcc("BGR4"), fcc("BGR3")}, &planners::by10or12or16_to_bgra32, 0}, // 23
    {{fcc("BGDP"), fcc("GBDP"), fcc("GRDP"), fcc("RGDP")}, {fcc("BGR4"), fcc("BGR3")}, &planners::by10or12or16_to_bgra32, 0}, // 24
    {{fcc("BG12"), fcc("GB12"), fcc("BA12"), fcc("RG12")}, {fcc("BGR4"), fcc("BGR3")}, &planners::by10or12or16_to_bgra32, 0}, // 25
    {{fcc("BG16"), fcc("GB16"), fcc("BA16"), fcc("RG16")}, {fcc("BGR4"), fcc("BGR3")}, &planners::by10or12or16_to_bgra32, 0}, // 26
    {{fcc("BA81"), fcc("GBRG"), fcc("GRBG"), fcc("RGGB")}, {fcc("I420"), fcc("YV12")}, &planners::by8_to_out, 0}, // 27
    {{fcc("BG10"), fcc("GB10"), fcc("BA10"), fcc("RG10")}, {fcc("I420"), fcc("YV12")}, &planners::by10or12or16_to_bgra32, 0}, // 28
    {{fcc("BGAp"), fcc("GBAp"), fcc("GRAp"), fcc("RGAp")}, {fcc("I420"), fcc("YV12")}, &planners::by10or12or16_to_bgra32, 0}, // 29
    {{fcc("BGAP"), fcc("GBAP"), fcc("GRAP"), fcc("RGAP")}, {fcc("I420"), fcc("YV12")}, &planners::by10or12or16_to_bgra32, 0}, // 30
    {{fcc("BGCp"), fcc("GBCp"), fcc("GRCp"), fcc("RGCp")}, {fcc("I420"), fcc("YV12")}, &planners::by10or12or16_to_bgra32, 0}, // 31
    {{fcc("BGCP"), fcc("GBCP"), fcc("GRCP"), fcc("RGCP")}, {fcc("I420"), fcc("YV12")}, &planners::by10or12or16_to_bgra32, 0}, // 32
    {{fcc("BGDP"), fcc("GBDP"), fcc("GRDP"), fcc("RGDP")}, {fcc("I420"), fcc("YV12")}, &planners::by10or12or16_to_bgra32, 0}, // 33
    {{fcc("BG12"), fcc("GB12"), fcc("BA12"), fcc("RG12")}, {fcc("I420"), fcc("YV12")}, &planners::by10or12or16_to_bgra32, 0}, // 34
    {{fcc("BG16"), fcc("GB16"), fcc("BA16"), fcc("RG16")}, {fcc("I420"), fcc("YV12")}, &planners::by10or12or16_to_bgra32, 0}, // 35
    {{fcc("BA10"), fcc("GRAp"), fcc("GRAP"), fcc("BA12"), fcc("GRCP"), fcc("GRCp"), fcc("GRDP")}, {fcc("BA16"), fcc("GRBG"), fcc("RAW1")}, &planners::by1x_to_by, 0}, // 36
    {{fcc("RG10"), fcc("RGAp"), fcc("RGAP"), fcc("RG12"), fcc("RGCP"), fcc("RGCp"), fcc("RGDP")}, {fcc("RG16"), fcc("RGGB"), fcc("RAW1")}, &planners::by1x_to_by, 0}, // 37
    {{fcc("GB10"), fcc("GBAp"), fcc("GBAP"), fcc("GB12"), fcc("GBCP"), fcc("GBCp"), fcc("GBDP")}, {fcc("GB16"), fcc("GBRG"), fcc("RAW1")}, &planners::by1x_to_by, 0}, // 38
    {{fcc("BG10"), fcc("BGAp"), fcc("BGAP"), fcc("BG12"), fcc("BGCP"), fcc("BGCp"), fcc("BGDP")}, {fcc("BG16"), fcc("BA81"), fcc("RAW1")}, &planners::by1x_to_by, 0}, // 39
    {{fcc("BA81")}, {fcc("BA81"), fcc("RAW1")}, &planners::by8_to_raw8, 0}, // 40
    {{fcc("GBRG")}, {fcc("GBRG"), fcc("RAW1")}, &planners::by8_to_raw8, 0}, // 41
    {{fcc("GRBG")}, {fcc("GRBG"), fcc("RAW1")}, &planners::by8_to_raw8, 0}, // 42
    {{fcc("RGGB")}, {fcc("RGGB"), fcc("RAW1")}, &planners::by8_to_raw8, 0}, // 43
    {{fcc("BG16")}, {fcc("BG16"), fcc("RAW2")}, &planners::by16_to_raw16, 0}, // 44
    {{fcc("GB16")}, {fcc("GB16"), fcc("RAW2")}, &planners::by16_to_raw16, 0}, // 45
    {{fcc("BA16")}, {fcc("BA16"), fcc("RAW2")}, &planners::by16_to_raw16, 0}, // 46
    {{fcc("RG16")}, {fcc("RG16"), fcc("RAW2")}, &planners::by16_to_raw16, 0}, // 47
    {{fcc("BA10"), fcc("GRAp"), fcc("GRAP"), fcc("BA12"), fcc("GRCP"), fcc("GRCp"), fcc("GRDP")}, {fcc("RAW2")}, &planners::by1x_to_raw16, 0}, // 48
    {{fcc("RG10"), fcc("RGAp"), fcc("RGAP"), fcc("RG12"), fcc("RGCP"), fcc("RGCp"), fcc("RGDP")}, {fcc("RAW2")}, &planners::by1x_to_raw16, 0}, // 49
    {{fcc("GB10"), fcc("GBAp"), fcc("GBAP"), fcc("GB12"), fcc("GBCP"), fcc("GBCp"), fcc("GBDP")}, {fcc("RAW2")}, &planners::by1x_to_raw16, 0}, // 50
    {{fcc("BG10"), fcc("BGAp"), fcc("BGAP"), fcc("BG12"), fcc("BGCP"), fcc("BGCp"), fcc("BGDP")}, {fcc("RAW2")}, &planners::by1x_to_raw16, 0}, // 51
    {{fcc("YUY2")}, {fcc("YUY2")}, &planners::yuv_to_yuv_via_yuv8p, 0}, // 52
    {{fcc("Y412")}, {fcc("Y412")}, &planners::yuv_to_yuv_via_yuv8p, 0}, // 53
    {{fcc("Y411")}, {fcc("Y411")}, &planners::yuv_to_yuv_via_yuv8p, 0}, // 54
    {{fcc("YUY2"), fcc("Y412"), fcc("Y411"), fcc("I420"), fcc("YV12"), fcc("UYVY")}, {fcc("BGR3"), fcc("BGR4")}, &planners::yuv_to_bgr, 0}, // 55
    {{fcc("YUY2"), fcc("Y412"), fcc("Y411")}, {fcc("I420"), fcc("YV12")}, &planners::yuv_packed_to_yuv_planar, 0}, // 56
    {{fcc("PWL1"), fcc("PWL2"), fcc("PWL3")}, {fcc("RGf0")}, &planners::pwl_to_float_image, 0}, // 57
    {{fcc("PWL1"), fcc("PWL2"), fcc("PWL3")}, {fcc("BGR4")}, &planners::pwl_bayer_to_x, 0}, // 58
    {{fcc("BGR4")}, {fcc("BGR4")}, &planners::bgr_to_bgr, 1}, // 59
    {{fcc("BGR3")}, {fcc("BGR3")}, &planners::bgr_to_bgr, 1}, // 60
    {{fcc("RGB6")}, {fcc("BGR4"), fcc("BGR3")}, &planners::bgra64_to_bgrxx, 0}, // 61
    {{fcc("RGB6"), fcc("BGR4"), fcc("BGR3")}, {fcc("Y800")}, &planners::bgrxx_and_yuv_to_mono8, 0}, // 62
    {{fcc("YUY2"), fcc("Y412"), fcc("Y411"), fcc("UYVY")}, {fcc("Y800")}, &planners::bgrxx_and_yuv_to_mono8, 0}, // 63
    {{fcc("BA81"), fcc("GBRG"), fcc("GRBG"), fcc("RGGB")}, {fcc("Y800")}, &planners::bayer8_to_mono8, 0}, // 64
    {{fcc("BG10"), fcc("GB10"), fcc("BA10"), fcc("RG10")}, {fcc("Y800")}, &planners::bayerxx_to_mono8, 0}, // 65
    {{fcc("BGAp"), fcc("GBAp"), fcc("GRAp"), fcc("RGAp")}, {fcc("Y800")}, &planners::bayerxx_to_mono8, 0}, // 66
    {{fcc("BGAP"), fcc("GBAP"), fcc("GRAP"), fcc("RGAP")}, {fcc("Y800")}, &planners::bayerxx_to_mono8, 0}, // 67
    {{fcc("BGCp"), fcc("GBCp"), fcc("GRCp"), fcc("RGCp")}, {fcc("Y800")}, &planners::bayerxx_to_mono8, 0}, // 68
    {{fcc("BGCP"), fcc("GBCP"), fcc("GRCP"), fcc("RGCP")}, {fcc("Y800")}, &planners::bayerxx_to_mono8, 0}, // 69
    {{fcc("BGDP"), fcc("GBDP"), fcc("GRDP"), fcc("RGDP")}, {fcc("Y800")}, &planners::bayerxx_to_mono8, 0}, // 70
    {{fcc("BG12"), fcc("GB12"), fcc("BA12"), fcc("RG12")}, {fcc("Y800")}, &planners::bayerxx_to_mono8, 0}, // 71
    {{fcc("BG16"), fcc("GB16"), fcc("BA16"), fcc("RG16")}, {fcc("Y800")}, &planners::bayerxx_to_mono8, 0}, // 72
    {{fcc("BG10"), fcc("GB10"), fcc("BA10"), fcc("RG10")}, {fcc("Y16 ")}, &planners::bayerxx_to_mono16, 0}, // 73
    {{fcc("BGAp"), fcc("GBAp"), fcc("GRAp"), fcc("RGAp")}, {fcc("Y16 ")}, &planners::bayerxx_to_mono16, 0}, // 74
    {{fcc("BGAP"), fcc("GBAP"), fcc("GRAP"), fcc("RGAP")}, {fcc("Y16 ")}, &planners::bayerxx_to_mono16, 0}, // 75
    {{fcc("BGCp"), fcc("GBCp"), fcc("GRCp"), fcc("RGCp")}, {fcc("Y16 ")}, &planners::bayerxx_to_mono16, 0}, // 76
    {{fcc("BGCP"), fcc("GBCP"), fcc("GRCP"), fcc("RGCP")}, {fcc("Y16 ")}, &planners::bayerxx_to_mono16, 0}, // 77
    {{fcc("BGDP"), fcc("GBDP"), fcc("GRDP"), fcc("RGDP")}, {fcc("Y16 ")}, &planners::bayerxx_to_mono16, 0}, // 78
    {{fcc("BG12"), fcc("GB12"), fcc("BA12"), fcc("RG12")}, {fcc("Y16 ")}, &planners::bayerxx_to_mono16, 0}, // 79
    {{fcc("BG16"), fcc("GB16"), fcc("BA16"), fcc("RG16")}, {fcc("Y16 ")}, &planners::bayerxx_to_mono16, 0}, // 80
    {{fcc("P180")}, {fcc("BGR4")}, &planners::polarization_img_to_xx, 0}, // 81
    {{fcc("P180")}, {fcc("RAW1"), fcc("ADI1"), fcc("PPM1")}, &planners::polarization_img_to_xx, 0}, // 82
    {{fcc("P116")}, {fcc("RAW2"), fcc("ADI2"), fcc("PPM2")}, &planners::polarization_img_to_xx, 0}, // 83
    {{fcc("P1CP")}, {fcc("RAW2"), fcc("ADI2"), fcc("PPM2")}, &planners::polarization_img_to_xx, 0}, // 84
    {{fcc("P1Cp")}, {fcc("RAW2"), fcc("ADI2"), fcc("PPM2")}, &planners::polarization_img_to_xx, 0}, // 85
    {{fcc("P280")}, {fcc("BGR4")}, &planners::polarization_img_to_xx, 0}, // 86
    {{fcc("P280")}, {fcc("RAW1"), fcc("ADC1"), fcc("PPB1")}, &planners::polarization_img_to_xx, 0}, // 87
    {{fcc("P216")}, {fcc("RAW2"), fcc("ADC2"), fcc("PPB2")}, &planners::polarization_img_to_xx, 0}, // 88
    {{fcc("P2CP")}, {fcc("RAW2"), fcc("ADC2"), fcc("PPB2")}, &planners::polarization_img_to_xx, 0}, // 89
    {{fcc("P2Cp")}, {fcc("RAW2"), fcc("ADC2"), fcc("PPB2")}, &planners::polarization_img_to_xx, 0}, // 90
};
// Ties the table to the row numbers in its comments, 0 to 90. Adding or removing a row stops the
// build until the count, and with it the numbering, is looked at again.
static_assert(std::size(conversion_rows) == 91);

// In-place rows have one format list and no flags, since source and destination are the same
// image. A conversion row does not imply a row here: "Y10 " and "Y12 " can be converted but have
// no in-place plan. Codes are compared exactly, so BGAp and BGAP are different formats and need
// their own entries, and the trailing space of "Y16 " counts.
constexpr unary_plan_entry inplace_rows[] = {
    {{fcc("BA81"), fcc("GBRG"), fcc("GRBG"), fcc("RGGB")}, &planners::unary_by8}, // 0
    {{fcc("BG16"), fcc("GB16"), fcc("BA16"), fcc("RG16")}, &planners::unary_by1x}, // 1
    {{fcc("BG10"), fcc("GB10"), fcc("BA10"), fcc("RG10")}, &planners::unary_by1x}, // 2
    {{fcc("BGAp"), fcc("GBAp"), fcc("GRAp"), fcc("RGAp")}, &planners::unary_by1x}, // 3
    {{fcc("BGAP"), fcc("GBAP"), fcc("GRAP"), fcc("RGAP")}, &planners::unary_by1x}, // 4
    {{fcc("BG12"), fcc("GB12"), fcc("BA12"), fcc("RG12")}, &planners::unary_by1x}, // 5
    {{fcc("BGCP"), fcc("GBCP"), fcc("GRCP"), fcc("RGCP")}, &planners::unary_by1x}, // 6
    {{fcc("BGCp"), fcc("GBCp"), fcc("GRCp"), fcc("RGCp")}, &planners::unary_by1x}, // 7
    {{fcc("BGDP"), fcc("GBDP"), fcc("GRDP"), fcc("RGDP")}, &planners::unary_by1x}, // 8
    {{fcc("Y800"), fcc("Y16 ")}, &planners::unary_mono8or16}, // 9
    {{fcc("Y10p"), fcc("Y10P")}, &planners::unary_monoxx}, // 10
    {{fcc("Y12P"), fcc("Y12p"), fcc("Y1DP")}, &planners::unary_monoxx}, // 11
    {{fcc("YUY2"), fcc("Y412"), fcc("Y411")}, &planners::unary_yuv_packed}, // 12
};
// The same guard for the in-place rows, numbered 0 to 12.
static_assert(std::size(inplace_rows) == 13);

// Width and height of the imaginary image behind the format-only queries, which have no real size
// to plan with.
constexpr int32_t probe_side = 256;

// Searches a format list of a table row. The lists are fixed arrays whose unused entries are zero
// by aggregate initialisation, so the first zero ends the list; a list that fills its array ends
// at N instead.
template <std::size_t N>
bool holds(const uint32_t (&list)[N], uint32_t fourcc) noexcept
{
    for (uint32_t code : list) {
        // Testing for the end before comparing means that a fourcc of 0 is not found in any list,
        // although the unused entries are 0 themselves.
        if (code == 0)
            return false;
        if (code == fourcc)
            return true;
    }
    return false;
}

// Adds the codes of one row to a result and keeps the order of first appearance, so the lists come
// out in table order. The linear search is enough for the few dozen codes the tables hold.
template <std::size_t N>
void append_unique(std::vector<uint32_t>& out, const uint32_t (&list)[N])
{
    for (uint32_t code : list) {
        // Stops at the unused tail; without this a 0 would end up in the result as if it were a
        // format.
        if (code == 0)
            break;
        // Formats recur across rows: "Y16 " is the source of rows 0 to 3 but must be listed once.
        if (std::find(out.begin(), out.end(), code) == out.end())
            out.push_back(code);
    }
}

// Builds a complete key for a format alone, because the planners take whole image keys. The byte
// size comes from img_size for the same 256 x 256 image, so the fields of the key agree with each
// other.
image_key probe_key(uint32_t fourcc) noexcept
{
    return {fourcc, probe_side, probe_side, img_size(fourcc, probe_side, probe_side)};
}

// Reduces a plan to what a format query can answer: the step flags, the scratch size and whether a
// row was found. The steps themselves are not passed on.
plan_query to_query(const transform_plan& plan) noexcept
{
    plan_query q;
    std::copy(std::begin(plan.step_flags), std::end(plan.step_flags), q.step_flags);
    // For the queries below this is the scratch size planned for the 256 x 256 probe. To run a
    // real image, take the size from a plan made with that image's own key.
    q.scratch_size = plan.scratch_size;
    q.exists = plan.valid != 0;
    return q;
}

} // namespace

// The span refers to a constant with static storage, so it stays valid for the whole run and
// callers need not copy the rows. It includes the rows that the format lists hide.
std::span<const transform_plan_entry> conversion_plan_table() noexcept
{
    return conversion_rows;
}

// Like the conversion table, a view of static storage that callers may keep.
std::span<const unary_plan_entry> inplace_plan_table() noexcept
{
    return inplace_rows;
}

// Scans the rows from the top and lets the planner of the first fitting row fill the plan. For
// source Y10p and destination Y800, rows 0 to 6 fail on the source and row 7 fits, so
// monoxx_to_mono8or16 plans it. When nothing fits, the plan comes back as it was constructed, and
// callers tell the two cases apart by valid.
transform_plan find_plan(const image_key& dst, const image_key& src)
{
    transform_plan plan;
    // A key without a format has no plan, so the scan is skipped.
    if (dst.fourcc == 0 || src.fourcc == 0)
        return plan;
    for (const transform_plan_entry& row : conversion_rows) {
        // Both formats must be in the same row. For Y16 to YV12, rows 0 to 2 fit the source but
        // not the destination, and the scan goes on to row 3. A row without a planner is passed
        // over in the same way, which leaves later rows a chance.
        if (row.planner == nullptr || !holds(row.src_fourccs, src.fourcc) || !holds(row.dst_fourccs, dst.fourcc))
            continue;
        // The planner gets the full keys, not just the formats, so the plan can depend on the size
        // of the images.
        row.planner(plan, dst, src);
        // Set after the planner has run, so a fitting row counts as a plan whatever the planner
        // wrote. A planner therefore cannot refuse a pair through this field.
        plan.valid = 1;
        break;
    }
    return plan;
}

// The counterpart of find_plan for changing an image in place: one key, one list per row, and the
// same rule that the first fitting row wins. It returns the same plan type, so valid is read in
// the same way.
transform_plan find_unary_plan(const image_key& img)
{
    transform_plan plan;
    if (img.fourcc == 0)
        return plan;
    for (const unary_plan_entry& row : inplace_rows) {
        // Each format is in one row of the table at present, so the order of the in-place rows
        // does not affect the result.
        if (row.planner == nullptr || !holds(row.fourccs, img.fourcc))
            continue;
        row.planner(plan, img);
        // As in find_plan, finding the row decides this, not the planner.
        plan.valid = 1;
        break;
    }
    return plan;
}

// Answers for a format pair without an image by planning the probe size for both sides. It goes
// through find_plan, so it also reports pairs that the lists hide, such as BGR4 to BGR4. A fourcc
// of 0 on either side gives exists = false.
plan_query query_plan(uint32_t dst_fourcc, uint32_t src_fourcc)
{
    return to_query(find_plan(probe_key(dst_fourcc), probe_key(src_fourcc)));
}

// The in-place form of query_plan, with the same probe size; exists is false for a format without
// an in-place row.
plan_query query_unary_plan(uint32_t fourcc)
{
    return to_query(find_unary_plan(probe_key(fourcc)));
}

// Collects the formats that can be converted to dst, with 0 standing for any destination. For RGf0
// only row 57 fits, so the result is PWL1, PWL2, PWL3. An unknown format gives an empty list.
std::vector<uint32_t> list_sources(uint32_t dst)
{
    std::vector<uint32_t> out;
    // Rows with bit 0 set, 59 and 60, are left out even when dst is 0. BGR4 is therefore not among
    // the sources listed for BGR4, although find_plan has a row for that pair.
    for (const transform_plan_entry& row : conversion_rows)
        if ((row.list_flags & 1) == 0 && (dst == 0 || holds(row.dst_fourccs, dst)))
            append_unique(out, row.src_fourccs);
    return out;
}

// The reverse of list_sources: the formats src can be converted to, with 0 standing for any
// source. For Y800, rows 4 to 6 give Y800, BGR3, BGR4, I420, YV12 in that order.
std::vector<uint32_t> list_destinations(uint32_t src)
{
    std::vector<uint32_t> out;
    // Only the unrestricted list starts with these four, so they lead it whatever the row order
    // is. append_unique then skips them in the rows and adds the rest behind them, beginning with
    // I420 and YV12 from row 3.
    if (src == 0)
        out = {fcc("BGR4"), fcc("RGB6"), fcc("Y800"), fcc("Y16 ")};
    // The hidden rows matter here too: with row 59 left out, row 62 is the only one for BGR4 as a
    // source, so its list is just Y800.
    for (const transform_plan_entry& row : conversion_rows)
        if ((row.list_flags & 1) == 0 && (src == 0 || holds(row.src_fourccs, src)))
            append_unique(out, row.dst_fourccs);
    return out;
}

// Lists each format with an in-place row, in table order. There is no filter, because these rows
// have no list flags.
std::vector<uint32_t> list_inplace_formats()
{
    std::vector<uint32_t> out;
    // No format repeats across the rows now, but append_unique is still needed to stop at the
    // unused zero entries of each list.
    for (const unary_plan_entry& row : inplace_rows)
        append_unique(out, row.fourccs);
    return out;
}

} // namespace img_pipe
