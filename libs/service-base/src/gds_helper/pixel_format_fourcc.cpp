// The fixed PFNC <-> FourCC table of the image pipeline and its two look-ups.
// Row order matters: both look-ups stop at the first match.
#include "gds_helper/pixel_format_fourcc.h"

#include "gds_helper/fourcc.h"

#include <array>

namespace gds_helper {
namespace {

struct fourcc_row {
    uint32_t pixel_format;
    uint32_t fourcc;
};

constexpr std::array fourcc_rows{
    fourcc_row{0x01080001, make_fourcc("Y800")}, // Mono8
    fourcc_row{0x01100003, make_fourcc("Y10 ")}, // Mono10
    fourcc_row{0x010A0046, make_fourcc("Y10p")}, // Mono10p
    fourcc_row{0x01100005, make_fourcc("Y12 ")}, // Mono12
    fourcc_row{0x010C0047, make_fourcc("Y12p")}, // Mono12p
    fourcc_row{0x01100007, make_fourcc("Y16 ")}, // Mono16
    fourcc_row{0x0108000B, make_fourcc("BA81")}, // BayerBG8
    fourcc_row{0x0110000F, make_fourcc("BG10")}, // BayerBG10
    fourcc_row{0x010A0052, make_fourcc("BGAp")}, // BayerBG10p
    fourcc_row{0x01100013, make_fourcc("BG12")}, // BayerBG12
    fourcc_row{0x010C0053, make_fourcc("BGCp")}, // BayerBG12p
    fourcc_row{0x01100031, make_fourcc("BG16")}, // BayerBG16
    fourcc_row{0x0108000A, make_fourcc("GBRG")}, // BayerGB8
    fourcc_row{0x0110000E, make_fourcc("GB10")}, // BayerGB10
    fourcc_row{0x010A0054, make_fourcc("GBAp")}, // BayerGB10p
    fourcc_row{0x01100012, make_fourcc("GB12")}, // BayerGB12
    fourcc_row{0x010C0055, make_fourcc("GBCp")}, // BayerGB12p
    fourcc_row{0x01100030, make_fourcc("GB16")}, // BayerGB16
    fourcc_row{0x01080008, make_fourcc("GRBG")}, // BayerGR8
    fourcc_row{0x0110000C, make_fourcc("BA10")}, // BayerGR10
    fourcc_row{0x010A0056, make_fourcc("GRAp")}, // BayerGR10p
    fourcc_row{0x01100010, make_fourcc("BA12")}, // BayerGR12
    fourcc_row{0x010C0057, make_fourcc("GRCp")}, // BayerGR12p
    fourcc_row{0x0110002E, make_fourcc("BA16")}, // BayerGR16
    fourcc_row{0x01080009, make_fourcc("RGGB")}, // BayerRG8
    fourcc_row{0x0110000D, make_fourcc("RG10")}, // BayerRG10
    fourcc_row{0x010A0058, make_fourcc("RGAp")}, // BayerRG10p
    fourcc_row{0x01100011, make_fourcc("RG12")}, // BayerRG12
    fourcc_row{0x010C0059, make_fourcc("RGCp")}, // BayerRG12p
    fourcc_row{0x0110002F, make_fourcc("RG16")}, // BayerRG16
    fourcc_row{0x02200017, make_fourcc("BGR4")}, // BGRa8
    fourcc_row{0x02400051, make_fourcc("RGB6")}, // BGRa16
    fourcc_row{0x02180015, make_fourcc("BGR3")}, // BGR8
    fourcc_row{0x010C0006, make_fourcc("Y12P")}, // Mono12Packed
    fourcc_row{0x010C002D, make_fourcc("BGCP")}, // BayerBG12Packed
    fourcc_row{0x010C002C, make_fourcc("GBCP")}, // BayerGB12Packed
    fourcc_row{0x010C002A, make_fourcc("GRCP")}, // BayerGR12Packed
    fourcc_row{0x010C002B, make_fourcc("RGCP")}, // BayerRG12Packed
    // YUV422_8 and YCbCr422_8 share YUY2; YUY2 converts back to YUV422_8.
    fourcc_row{0x02100032, make_fourcc("YUY2")}, // YUV422_8
    fourcc_row{0x0210003B, make_fourcc("YUY2")}, // YCbCr422_8
    fourcc_row{0x020C003C, make_fourcc("Y411")}, // YCbCr411_8_CbYYCrYY
    fourcc_row{0x020C005A, make_fourcc("Y412")}, // YUV411_8_YYUYYV
    fourcc_row{0x02100043, make_fourcc("UYVY")}, // YCbCr422_8_CbYCrY
    fourcc_row{0x020C0114, make_fourcc("SGB6")}, // YCbCr420_8_YY_CrCb_Semiplanar
    fourcc_row{0x820C0120, make_fourcc("I420")}, // TcYUV420_8_YUV_Planar
    fourcc_row{0x820C0121, make_fourcc("YV12")}, // TcYUV420_8_YVU_Planar
    fourcc_row{0x01080116, make_fourcc("RAW1")}, // Data8
    fourcc_row{0x01100118, make_fourcc("RAW2")}, // Data16
    fourcc_row{0x0120011A, make_fourcc("RAW4")}, // Data32
    fourcc_row{0x0120011C, make_fourcc("RAWf")}, // Data32f
    fourcc_row{0x82200100, make_fourcc("ADI1")}, // PolarizedADIMono8
    fourcc_row{0x82400101, make_fourcc("ADI2")}, // PolarizedADIMono16
    fourcc_row{0x82400102, make_fourcc("ADC1")}, // PolarizedADIRGB8
    fourcc_row{0x82800103, make_fourcc("ADC2")}, // PolarizedADIRGB16
    fourcc_row{0x8108000A, make_fourcc("P180")}, // PolarizedMono8
    fourcc_row{0x810C000B, make_fourcc("P1Cp")}, // PolarizedMono12p
    fourcc_row{0x8110000C, make_fourcc("P116")}, // PolarizedMono16
    fourcc_row{0x810C0010, make_fourcc("P1CP")}, // PolarizedMono12Packed
    fourcc_row{0x8108000D, make_fourcc("P280")}, // PolarizedBayerBG8
    fourcc_row{0x810C000E, make_fourcc("P2Cp")}, // PolarizedBayerBG12p
    fourcc_row{0x8110000F, make_fourcc("P216")}, // PolarizedBayerBG16
    fourcc_row{0x810C0011, make_fourcc("P2CP")}, // PolarizedBayerBG12Packed
    fourcc_row{0x82200104, make_fourcc("PPM1")}, // PolarizedQuadMono8
    fourcc_row{0x82400105, make_fourcc("PPM2")}, // PolarizedQuadMono16
    fourcc_row{0x82200106, make_fourcc("PPB1")}, // PolarizedQuadBG8
    fourcc_row{0x82400107, make_fourcc("PPB2")}, // PolarizedQuadBG16
    fourcc_row{0x810A0110, make_fourcc("Y10P")}, // TcMono10g
    fourcc_row{0x810C0111, make_fourcc("Y1DP")}, // TcMono12g
    fourcc_row{0x810A0114, make_fourcc("BGAP")}, // TcBayerBG10g
    fourcc_row{0x810A0115, make_fourcc("GBAP")}, // TcBayerGB10g
    fourcc_row{0x810A0116, make_fourcc("GRAP")}, // TcBayerGR10g
    fourcc_row{0x810A0117, make_fourcc("RGAP")}, // TcBayerRG10g
    fourcc_row{0x810C0118, make_fourcc("BGDP")}, // TcBayerBG12g
    fourcc_row{0x810C0119, make_fourcc("GBDP")}, // TcBayerGB12g
    fourcc_row{0x810C011A, make_fourcc("GRDP")}, // TcBayerGR12g
    fourcc_row{0x810C011B, make_fourcc("RGDP")}, // TcBayerRG12g
    // Pipeline formats without a PFNC value. Being the first rows with the
    // value 0, they also give the answer for 0 itself: RAW3.
    fourcc_row{0, make_fourcc("RAW3")},
    fourcc_row{0, make_fourcc("MONf")},
    fourcc_row{0, make_fourcc("BGf0")},
    fourcc_row{0, make_fourcc("GBf0")},
    fourcc_row{0, make_fourcc("BAf0")},
    fourcc_row{0, make_fourcc("RGf0")},
    fourcc_row{0, make_fourcc("YU8p")},
    fourcc_row{0, make_fourcc("YUGp")},
    fourcc_row{0, make_fourcc("YUfp")},
    fourcc_row{0, make_fourcc("ADp1")},
    fourcc_row{0, make_fourcc("ADp2")},
    fourcc_row{0, make_fourcc("HSV3")},
    fourcc_row{0, make_fourcc("HSV4")},
    fourcc_row{0, make_fourcc("PWL1")},
    fourcc_row{0, make_fourcc("PWL3")},
    fourcc_row{0, make_fourcc("PWL2")},
    fourcc_row{0, make_fourcc("MJPG")},
};
static_assert(fourcc_rows.size() == 93);

} // namespace

uint32_t fourcc_to_pixel_format(uint32_t fourcc) noexcept
{
    for (const auto& row : fourcc_rows)
        if (row.fourcc == fourcc)
            return row.pixel_format;
    return 0;
}

uint32_t pixel_format_to_fourcc(uint32_t pixel_format) noexcept
{
    for (const auto& row : fourcc_rows)
        if (row.pixel_format == pixel_format)
            return row.fourcc;
    return 0;
}

} // namespace gds_helper
