// PFNC <-> FourCC conversion: the whole table, row order (first match wins)
// and the values that are not in it.
#include "gds_helper/fourcc.h"
#include "gds_helper/pixel_format_fourcc.h"
#include "gds_helper/pixel_format_names.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

using gds_helper::fourcc_to_pixel_format;
using gds_helper::make_fourcc;
using gds_helper::pixel_format_to_fourcc;

// The expected table, in its order, written out independently of the code:
// each FourCC both as characters and as a number, with the name the service
// gives the PFNC value (null for the pipeline-only codes).
struct table_row {
    // Zero marks a row without a PFNC value. Seventeen rows share it, so it cannot identify a row,
    // and two of the tests below skip such rows.
    uint32_t pixel_format;
    // Four characters and the terminating null, so a longer literal does not compile. A
    // three-character code is padded with a space: "Y10 " ends in 0x20, the top byte of
    // 0x20303159. Case matters: "Y12p" and "Y12P" differ only in the top byte (0x70 against 0x50)
    // and belong to different formats.
    char code[5];
    // The first character is in the lowest byte: "Y800" is 0x59, 0x38, 0x30, 0x30 in character
    // order, which makes the number 0x30303859.
    uint32_t fourcc;
    const char* name;
};

// Row order is part of the expectation, because the two helpers below return the first match. It
// decides the result in two places: "YUY2" is in two rows, so 0x02100032 must stay ahead of
// 0x0210003B, and RAW3 must stay the first of the rows with value 0.
constexpr table_row expected_rows[] = {
    {0x01080001, "Y800", 0x30303859, "Mono8"},
    {0x01100003, "Y10 ", 0x20303159, "Mono10"},
    {0x010A0046, "Y10p", 0x70303159, "Mono10p"},
    {0x01100005, "Y12 ", 0x20323159, "Mono12"},
    {0x010C0047, "Y12p", 0x70323159, "Mono12p"},
    {0x01100007, "Y16 ", 0x20363159, "Mono16"},
    {0x0108000B, "BA81", 0x31384142, "BayerBG8"},
    {0x0110000F, "BG10", 0x30314742, "BayerBG10"},
    {0x010A0052, "BGAp", 0x70414742, "BayerBG10p"},
    {0x01100013, "BG12", 0x32314742, "BayerBG12"},
    {0x010C0053, "BGCp", 0x70434742, "BayerBG12p"},
    {0x01100031, "BG16", 0x36314742, "BayerBG16"},
    {0x0108000A, "GBRG", 0x47524247, "BayerGB8"},
    {0x0110000E, "GB10", 0x30314247, "BayerGB10"},
    {0x010A0054, "GBAp", 0x70414247, "BayerGB10p"},
    {0x01100012, "GB12", 0x32314247, "BayerGB12"},
    {0x010C0055, "GBCp", 0x70434247, "BayerGB12p"},
    {0x01100030, "GB16", 0x36314247, "BayerGB16"},
    {0x01080008, "GRBG", 0x47425247, "BayerGR8"},
    {0x0110000C, "BA10", 0x30314142, "BayerGR10"},
    {0x010A0056, "GRAp", 0x70415247, "BayerGR10p"},
    {0x01100010, "BA12", 0x32314142, "BayerGR12"},
    {0x010C0057, "GRCp", 0x70435247, "BayerGR12p"},
    {0x0110002E, "BA16", 0x36314142, "BayerGR16"},
    {0x01080009, "RGGB", 0x42474752, "BayerRG8"},
    {0x0110000D, "RG10", 0x30314752, "BayerRG10"},
    {0x010A0058, "RGAp", 0x70414752, "BayerRG10p"},
    {0x01100011, "RG12", 0x32314752, "BayerRG12"},
    {0x010C0059, "RGCp", 0x70434752, "BayerRG12p"},
    {0x0110002F, "RG16", 0x36314752, "BayerRG16"},
    {0x02200017, "BGR4", 0x34524742, "BGRa8"},
    {0x02400051, "RGB6", 0x36424752, "BGRa16"},
    {0x02180015, "BGR3", 0x33524742, "BGR8"},
    {0x010C0006, "Y12P", 0x50323159, "Mono12Packed"},
    {0x010C002D, "BGCP", 0x50434742, "BayerBG12Packed"},
    {0x010C002C, "GBCP", 0x50434247, "BayerGB12Packed"},
    {0x010C002A, "GRCP", 0x50435247, "BayerGR12Packed"},
    {0x010C002B, "RGCP", 0x50434752, "BayerRG12Packed"},
    {0x02100032, "YUY2", 0x32595559, "YUV422_8"},
    {0x0210003B, "YUY2", 0x32595559, "YCbCr422_8"},
    {0x020C003C, "Y411", 0x31313459, "YCbCr411_8_CbYYCrYY"},
    {0x020C005A, "Y412", 0x32313459, "YUV411_8_YYUYYV"},
    {0x02100043, "UYVY", 0x59565955, "YCbCr422_8_CbYCrY"},
    {0x020C0114, "SGB6", 0x36424753, "YCbCr420_8_YY_CrCb_Semiplanar"},
    {0x820C0120, "I420", 0x30323449, "TcYUV420_8_YUV_Planar"},
    {0x820C0121, "YV12", 0x32315659, "TcYUV420_8_YVU_Planar"},
    {0x01080116, "RAW1", 0x31574152, "Data8"},
    {0x01100118, "RAW2", 0x32574152, "Data16"},
    {0x0120011A, "RAW4", 0x34574152, "Data32"},
    {0x0120011C, "RAWf", 0x66574152, "Data32f"},
    {0x82200100, "ADI1", 0x31494441, "PolarizedADIMono8"},
    {0x82400101, "ADI2", 0x32494441, "PolarizedADIMono16"},
    {0x82400102, "ADC1", 0x31434441, "PolarizedADIRGB8"},
    {0x82800103, "ADC2", 0x32434441, "PolarizedADIRGB16"},
    {0x8108000A, "P180", 0x30383150, "PolarizedMono8"},
    {0x810C000B, "P1Cp", 0x70433150, "PolarizedMono12p"},
    {0x8110000C, "P116", 0x36313150, "PolarizedMono16"},
    {0x810C0010, "P1CP", 0x50433150, "PolarizedMono12Packed"},
    {0x8108000D, "P280", 0x30383250, "PolarizedBayerBG8"},
    {0x810C000E, "P2Cp", 0x70433250, "PolarizedBayerBG12p"},
    {0x8110000F, "P216", 0x36313250, "PolarizedBayerBG16"},
    {0x810C0011, "P2CP", 0x50433250, "PolarizedBayerBG12Packed"},
    {0x82200104, "PPM1", 0x314D5050, "PolarizedQuadMono8"},
    {0x82400105, "PPM2", 0x324D5050, "PolarizedQuadMono16"},
    {0x82200106, "PPB1", 0x31425050, "PolarizedQuadBG8"},
    {0x82400107, "PPB2", 0x32425050, "PolarizedQuadBG16"},
    {0x810A0110, "Y10P", 0x50303159, "TcMono10g"},
    {0x810C0111, "Y1DP", 0x50443159, "TcMono12g"},
    {0x810A0114, "BGAP", 0x50414742, "TcBayerBG10g"},
    {0x810A0115, "GBAP", 0x50414247, "TcBayerGB10g"},
    {0x810A0116, "GRAP", 0x50415247, "TcBayerGR10g"},
    {0x810A0117, "RGAP", 0x50414752, "TcBayerRG10g"},
    {0x810C0118, "BGDP", 0x50444742, "TcBayerBG12g"},
    {0x810C0119, "GBDP", 0x50444247, "TcBayerGB12g"},
    {0x810C011A, "GRDP", 0x50445247, "TcBayerGR12g"},
    {0x810C011B, "RGDP", 0x50444752, "TcBayerRG12g"},
    {0x00000000, "RAW3", 0x33574152, nullptr},
    {0x00000000, "MONf", 0x664E4F4D, nullptr},
    {0x00000000, "BGf0", 0x30664742, nullptr},
    {0x00000000, "GBf0", 0x30664247, nullptr},
    {0x00000000, "BAf0", 0x30664142, nullptr},
    {0x00000000, "RGf0", 0x30664752, nullptr},
    {0x00000000, "YU8p", 0x70385559, nullptr},
    {0x00000000, "YUGp", 0x70475559, nullptr},
    {0x00000000, "YUfp", 0x70665559, nullptr},
    {0x00000000, "ADp1", 0x31704441, nullptr},
    {0x00000000, "ADp2", 0x32704441, nullptr},
    {0x00000000, "HSV3", 0x33565348, nullptr},
    {0x00000000, "HSV4", 0x34565348, nullptr},
    {0x00000000, "PWL1", 0x314C5750, nullptr},
    {0x00000000, "PWL3", 0x334C5750, nullptr},
    {0x00000000, "PWL2", 0x324C5750, nullptr},
    {0x00000000, "MJPG", 0x47504A4D, nullptr},
};
// 76 rows with a PFNC value and 17 with 0. A row lost or added by accident stops the build here,
// so a deliberate change of the table has to change this number too.
static_assert(std::size(expected_rows) == 93);

// Linear search that serves as the reference for pixel_format_to_fourcc. An input of 0 does match
// a row: it gives 0x33574152, the code of RAW3, and not the 0 of a failed search.
uint32_t first_fourcc_of(uint32_t pixel_format)
{
    for (const auto& row : expected_rows)
        if (row.pixel_format == pixel_format)
            return row.fourcc;
    return 0;
}

// The reference for the opposite direction. For "YUY2" it stops at 0x02100032 and never reaches
// 0x0210003B.
uint32_t first_pixel_format_of(uint32_t fourcc)
{
    for (const auto& row : expected_rows)
        if (row.fourcc == fourcc)
            return row.pixel_format;
    // The same 0 also comes from a match on a pipeline-only row, so a caller cannot tell "in the
    // table without a PFNC value" from "not in the table".
    return 0;
}

// Checks the table against itself through make_fourcc, so a typing error in either column shows up
// here. It also fixes the byte order: "BA81" must give 0x31384142.
TEST(pixel_format_fourcc_table, characters_and_numbers_of_every_code_agree)
{
    for (const auto& row : expected_rows)
        EXPECT_EQ(make_fourcc(row.code), row.fourcc) << "'" << row.code << "'";
}

TEST(pixel_format_fourcc_table, round_trip_over_every_row)
{
    for (const auto& row : expected_rows) {
        // The trace lasts for one pass of the loop and adds the row's code and hexadecimal value
        // to each failure message within it.
        SCOPED_TRACE(::testing::Message() << "'" << row.code << "' / 0x" << std::hex << row.pixel_format);
        EXPECT_EQ(fourcc_to_pixel_format(row.fourcc), first_pixel_format_of(row.fourcc));
        // For the 17 rows with value 0 the expected code is RAW3 each time, not the row's own
        // code: "MJPG" converts to 0, and 0 converts to RAW3.
        EXPECT_EQ(pixel_format_to_fourcc(row.pixel_format), first_fourcc_of(row.pixel_format));
        if (row.pixel_format == 0)
            continue;
        // A PFNC value with a code of its own comes back unchanged.
        const bool code_is_shared = first_pixel_format_of(row.fourcc) != row.pixel_format;
        // Leaves out just one row: 0x0210003B becomes "YUY2", which comes back as 0x02100032.
        if (!code_is_shared) {
            EXPECT_EQ(fourcc_to_pixel_format(pixel_format_to_fourcc(row.pixel_format)), row.pixel_format);
        }
    }
}

TEST(pixel_format_fourcc_table, every_pfnc_value_of_the_table_has_the_listed_name)
{
    for (const auto& row : expected_rows) {
        if (row.pixel_format == 0)
            continue;
        const char* name = gds_helper::pixel_format_name(row.pixel_format);
        // A missing name ends the whole test at this row, while a wrong name below is reported and
        // the loop goes on.
        ASSERT_NE(name, nullptr) << "'" << row.code << "'";
        EXPECT_STREQ(name, row.name) << "'" << row.code << "'";
    }
}

TEST(pixel_format_fourcc, first_row_wins_and_unknown_values_give_zero)
{
    // Both conversions take and return a uint32_t, so the types cannot show which one a case is
    // meant for.
    enum class direction { to_pixel_format, to_fourcc };
    struct case_row {
        const char* label;
        direction dir;
        uint32_t input;
        uint32_t expected;
    };
    // The expected values are written out here and do not come from the search helpers, so a
    // mistake in those cannot hide one in the conversions. "008Y" is 0x59383030, the bytes of
    // "Y800" reversed. 0x81080001 is Mono8 (0x01080001) with the top bit set: it must give 0, so a
    // conversion may not mask that bit off, and 0x820C0121 is found only with it.
    const case_row cases[] = {
        {"YUV422_8 gives YUY2", direction::to_fourcc, 0x02100032, make_fourcc("YUY2")},
        {"YCbCr422_8 gives YUY2 as well", direction::to_fourcc, 0x0210003B, make_fourcc("YUY2")},
        {"YUY2 gives the first row's YUV422_8", direction::to_pixel_format, make_fourcc("YUY2"), 0x02100032},
        {"0 gives the first pipeline-only code RAW3", direction::to_fourcc, 0, 0x33574152},
        {"a pipeline-only code gives 0", direction::to_pixel_format, make_fourcc("MJPG"), 0},
        {"the first pipeline-only code gives 0", direction::to_pixel_format, make_fourcc("RAW3"), 0},
        {"a code not in the table gives 0", direction::to_pixel_format, make_fourcc("NV12"), 0},
        {"a byte-swapped code is not in the table", direction::to_pixel_format, make_fourcc("008Y"), 0},
        {"the code 0 is not in the table", direction::to_pixel_format, 0, 0},
        {"all bits set is not a code", direction::to_pixel_format, 0xFFFFFFFF, 0},
        {"a named PFNC value without a row gives 0", direction::to_fourcc, 0x01080002, 0},
        {"a value unknown to PFNC gives 0", direction::to_fourcc, 0x12345678, 0},
        {"the custom bit makes another value", direction::to_fourcc, 0x81080001, 0},
        {"a custom value of the table", direction::to_fourcc, 0x820C0121, make_fourcc("YV12")},
    };
    for (const auto& c : cases) {
        const uint32_t got = c.dir == direction::to_fourcc ? pixel_format_to_fourcc(c.input)
                                                           : fourcc_to_pixel_format(c.input);
        // A failure does not stop the loop, so one run reports every failing case by its label.
        EXPECT_EQ(got, c.expected) << c.label;
    }
}

} // namespace
