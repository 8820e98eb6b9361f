// The format name table and image labels.
#include "img_pipe/image_names.h"

#include "gds_helper/fourcc.h"

namespace img_pipe {
namespace {

// Turns format codes into readable names and builds short labels from them. The table pairs
// four-character codes with names; fourcc_name searches it, format_label adds the dimensions to
// the name, and describe_image adds the size to that label. The label functions write into a
// string the caller supplies and replace what it held. The table is constant, so the lookups share
// no changing state.
struct named_format {
    const char* code; // four characters, or null for the code 0
    const char* name;
};

// Searched from the top, so the first row with a given code wins and a second row with the same
// code would never be reached. Codes are case-sensitive: "Y12p" and "Y12P" are different formats.
// A code shorter than four characters has to be padded with spaces, as in "Y10 ".
constexpr named_format names[] = {
    {nullptr, "NULL"},
    {"Y800", "Mono8"}, {"Y10 ", "Mono10"}, {"Y12 ", "Mono12"}, {"Y16 ", "Mono16"},
    {"Y10p", "MONO10_PACKED"}, {"Y10P", "MONO10_MIPI_PACKED"}, {"Y12p", "MONO12_SPACKED"},
    {"Y12P", "MONO12_PACKED"}, {"Y1DP", "MONO12_MIPI_PACKED"}, {"MONf", "Mono float"},
    {"BA81", "BGGR8"}, {"GBRG", "GBRG8"}, {"GRBG", "GRBG8"}, {"RGGB", "RGGB8"},
    {"BG10", "BGGR10"}, {"GB10", "GBRG10"}, {"BA10", "GRBG10"}, {"RG10", "RGGB10"},
    {"BG12", "BGGR12"}, {"GB12", "GBRG12"}, {"BA12", "GRBG12"}, {"RG12", "RGGB12"},
    {"BG16", "BGGR16"}, {"GB16", "GBRG16"}, {"BA16", "GRBG16"}, {"RG16", "RGGB16"},
    {"BGAp", "BGGR10_SPACKED"}, {"GBAp", "GBRG10_SPACKED"}, {"GRAp", "GRBG10_SPACKED"}, {"RGAp", "RGGB10_SPACKED"},
    {"BGAP", "BGGR10_MIPI_PACKED"}, {"GBAP", "GBRG10_MIPI_PACKED"}, {"GRAP", "GRBG10_MIPI_PACKED"},
    {"RGAP", "RGGB10_MIPI_PACKED"},
    {"BGCp", "BGGR12_SPACKED"}, {"GBCp", "GBRG12_SPACKED"}, {"GRCp", "GRBG12_SPACKED"}, {"RGCp", "RGGB12_SPACKED"},
    {"BGCP", "BGGR12_PACKED"}, {"GBCP", "GBRG12_PACKED"}, {"GRCP", "GRBG12_PACKED"}, {"RGCP", "RGGB12_PACKED"},
    {"BGDP", "BGGR12_MIPI_PACKED"}, {"GBDP", "GBRG12_MIPI_PACKED"}, {"GRDP", "GRBG12_MIPI_PACKED"},
    {"RGDP", "RGGB12_MIPI_PACKED"},
    {"BGf0", "BGGRFloat"}, {"GBf0", "GBRGFloat"}, {"BAf0", "GRBGFloat"}, {"RGf0", "RGGBFloat"},
    {"RAW1", "Raw8"}, {"RAW2", "Raw16"}, {"RAW3", "Raw24"}, {"RAW4", "Raw32"}, {"RAWf", "RawFloat"},
    {"BGR3", "BGR24"}, {"BGR4", "BGRA32"}, {"RGB6", "BGRA64"}, {"HSV3", "HSV24"}, {"HSV4", "HSVx32"},
    {"YUY2", "YUV422_8_YUYV"}, {"UYVY", "YUV422_8_UYVY"}, {"Y411", "YUV411_8_UYYVYY"}, {"Y412", "YUV411_8_YYUYYV"},
    {"I420", "YUV420_YUV_planar"}, {"YV12", "YUV420_YVU_planar"}, {"SGB6", "YUV420_YVU_semiplanar"},
    {"YU8p", "YUV8 planar"}, {"YUGp", "YUV16 planar"}, {"YUfp", "YUV32 planar"},
    {"PWL1", "PWL RGGB 12-bit mipi-packed"}, {"PWL2", "PWL RGGB 16-bit, lowest 12-bit data"},
    {"PWL3", "PWL RGGB 16-bit, highest 12-bit data"},
    {"P180", "Polarization Mono8 90 45 135 0"}, {"P116", "Polarization Mono16 90 45 135 0"},
    {"P1CP", "Polarization Mono12 packed 90 45 135 0"}, {"P1Cp", "Polarization Mono12 spacked 90 45 135 0"},
    {"P280", "Polarization Bayer8 90 45 135 0"}, {"P216", "Polarization Bayer16 90 45 135 0"},
    {"P2CP", "Polarization Bayer12 packed 90 45 135 0"}, {"P2Cp", "Polarization Bayer12 spacked 90 45 135 0"},
    {"ADI1", "Polarization ADI Mono8"}, {"ADI2", "Polarization ADI Mono16"}, {"ADC1", "Polarization ADI RGB8"},
    {"ADC2", "Polarization ADI RGB16"},
    {"ADp1", "Polarization ADI Mono8 planar"}, {"ADp2", "Polarization ADI Mono16 planar"},
    {"PPM1", "Polarization Packed8"}, {"PPM2", "Polarization Packed16"}, {"PPB1", "Polarization Packed8 Bayer BG"},
    {"PPB2", "Polarization Packed16 Bayer BG"},
    {"MJPG", "MJPG"},
};
// Adding or removing a row stops the build until this count is changed with it.
static_assert(std::size(names) == 93);

} // namespace

// The returned view points at a string literal, so it stays valid for the whole run and the caller
// has nothing to free.
std::string_view fourcc_name(uint32_t fourcc) noexcept
{
    for (const named_format& f : names) {
        // The null code has to be tested before its characters are read. It stands for the value
        // 0, so an image without a format is labelled "NULL" instead of showing four zero bytes.
        const uint32_t code = f.code == nullptr
                                  ? 0
                                  : gds_helper::make_fourcc(f.code[0], f.code[1], f.code[2], f.code[3]);
        if (code == fourcc)
            return f.name;
    }
    // An empty view is the sign for an unknown code; format_label relies on it to choose its
    // fallback.
    return {};
}

// A "Y800" image of 640 by 480 gives "[Mono8] (640/480)".
void format_label(std::string& out, const image_key& key)
{
    out.clear();
    out.push_back('[');
    const std::string_view name = fourcc_name(key.fourcc);
    if (name.empty()) {
        // The bytes go out lowest first and unfiltered, so an unnamed code with zero or
        // unprintable bytes puts them into the label as they are.
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((key.fourcc >> (8 * i)) & 0xFF);
    } else {
        out += name;
    }
    // Appended piece by piece: GCC 12 at -O3 warns falsely about replacing
    // or concatenating string literals here.
    out += "] (";
    out += std::to_string(key.width);
    out += '/';
    out += std::to_string(key.height);
    out += ')';
}

void describe_image(std::string& out, const img::img_descriptor& img)
{
    // This must come first, because format_label clears the string. The size added after it is the
    // descriptor's own field, not one calculated from format and dimensions: "[Mono8] (640/480)
    // [307200]".
    format_label(out, key_of(img));
    out += " [";
    out += std::to_string(img.size);
    out += ']';
}

} // namespace img_pipe
