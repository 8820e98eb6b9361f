// White balance, brightness/contrast and saturation/hue kernels.
#include "img_pipe/generic_adjust_kernels.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/colour_adjust.h"
#include "img_pipe/generic_pixel_access.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace img_pipe::kernels_generic {
namespace {

using pixel_access::is_any;

using gds_helper::make_fourcc;

// Gain index (0 red, 1 green, 2 blue, 3 second green) at (row & 1, column & 1).
struct wb_pattern {
    int at[2][2];
};

// Index 1 is the green that shares its rows with red, index 3 the green that shares its rows with
// blue, in all four layouts. "GRBG", for example, gives {1, 0} for even rows and {2, 3} for odd
// ones. An unlisted code gets the RGGB layout, so callers have to pass a Bayer code.
wb_pattern pattern_of(uint32_t fourcc) noexcept
{
    if (is_any(fourcc, {"BA81", "BG16", "BGf0"}))
        return {{{2, 3}, {1, 0}}};
    if (is_any(fourcc, {"GRBG", "BA16", "BAf0"}))
        return {{{1, 0}, {2, 3}}};
    if (is_any(fourcc, {"GBRG", "GB16", "GBf0"}))
        return {{{3, 2}, {0, 1}}};
    return {{{0, 1}, {3, 2}}}; // RGGB, RG16, RGf0
}

// Samples are copied through memcpy because rows are byte pointers whose address and pitch need
// not suit the sample type, and a cast pointer would break the aliasing rules.
template <typename Sample>
Sample load(const uint8_t* p) noexcept
{
    Sample v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename Sample>
void store(uint8_t* p, Sample v) noexcept
{
    std::memcpy(p, &v, sizeof v);
}

// Scales plane 0 in place with factors of 6 fraction bits. The largest product, 65535 * 255 =
// 16711425, fits in 32 bits. With a gain of 1.5 the factor is 96, so an 8-bit sample of 200
// becomes 19200 >> 6 = 300 and is limited to 255.
template <typename Sample, int32_t max>
void whitebalance_int(img::img_descriptor& img, const op_params* p)
{
    if (p == nullptr || p->wb_enable == 0 || img.width <= 0 || img.height <= 0)
        return;
    int32_t factor[4];
    for (int i = 0; i < 4; ++i)
        factor[i] = whitebalance_factor(p->wb_gains[i]);
    // 64 stands for a gain of 1. The test looks at the truncated factors, so a gain of 1.01
    // (64.64, cut to 64) also leaves the image alone.
    if (factor[0] == 64 && factor[1] == 64 && factor[2] == 64 && factor[3] == 64)
        return;
    const wb_pattern pat = pattern_of(img.fourcc);
    // Parity is counted from the descriptor's first row, so a part of a larger mosaic must start
    // on an even row, or red, green and blue gains land on the wrong sites.
    for (int64_t y = 0; y < img.height; ++y) {
        uint8_t* row = img.planes[0].data + y * img.planes[0].pitch;
        for (int64_t x = 0; x < img.width; ++x) {
            uint8_t* s = row + x * static_cast<int64_t>(sizeof(Sample));
            const int32_t f = factor[pat.at[y & 1][x & 1]];
            store<Sample>(s, static_cast<Sample>(std::min((int32_t{load<Sample>(s)} * f) >> 6, max)));
        }
    }
}

// Computes offset + gain * sample on plane 0 in place, with the gain cut to steps of 1/64 and the
// offset scaled to sample units. An offset of 10 and a gain of 1.5 (g = 96) turn 100 into 10 +
// 9600 / 64 = 160.
template <typename Sample, int32_t max, int32_t offset_scale>
void brightness_contrast(img::img_descriptor& img, const op_params* p)
{
    if (p == nullptr || (p->brightness == 0.0f && p->contrast == 0.0f) || img.width <= 0 || img.height <= 0)
        return;
    const gain_offset go = brightness_contrast_gain(p->brightness, p->contrast);
    // Both are bounded by the clamps inside brightness_contrast_gain.
    const auto o = static_cast<int32_t>(go.offset * static_cast<float>(offset_scale));
    const auto g = static_cast<int32_t>(go.gain * 64.0f);
    for (int64_t y = 0; y < img.height; ++y) {
        uint8_t* row = img.planes[0].data + y * img.planes[0].pitch;
        for (int64_t x = 0; x < img.width; ++x) {
            uint8_t* s = row + x * static_cast<int64_t>(sizeof(Sample));
            // The sum may fall below 0 or beyond the sample range, so it stays in 64 bits until
            // the clamp; narrowing it first would wrap around.
            const int64_t v = o + (int64_t{g} * load<Sample>(s)) / 64;
            store<Sample>(s, static_cast<Sample>(std::clamp<int64_t>(v, 0, max)));
        }
    }
}

// Works in place on planes 1 and 2 over the full image width and height, so it suits only formats
// whose chroma is not subsampled. `unit` is the fixed-point value of 1 for the two factors.
template <typename Sample, int32_t max, int32_t unit, bool clamp_factors>
void saturation_hue(img::img_descriptor& img, const op_params* p)
{
    if (p == nullptr || (p->saturation == 1.0f && p->hue == 0.0f) || img.width <= 0 || img.height <= 0)
        return;
    // std::clamp would hand a NaN through, and converting that to an integer is undefined, so a
    // NaN saturation is replaced by the neutral 1 first. The upper limit stays just under 4:
    // 3.99999 * 32 truncates to 127, not 128.
    const float s = std::isnan(p->saturation) ? 1.0f : std::clamp(p->saturation, 0.0f, 3.99999f);
    const chroma_rotation rot = hue_saturation_rotation(s, p->hue);
    auto a = static_cast<int32_t>(rot.a * static_cast<float>(unit));
    auto b = static_cast<int32_t>(rot.b * static_cast<float>(unit));
    // Holds both factors in the range of a signed byte; with a unit of 32 that spans -4 to just
    // under 4.
    if constexpr (clamp_factors) {
        a = std::clamp(a, -128, 127);
        b = std::clamp(b, -128, 127);
    }
    const auto t = static_cast<int32_t>(rot.c * static_cast<float>(max + 1));
    for (int64_t y = 0; y < img.height; ++y) {
        uint8_t* ru = img.planes[1].data + y * img.planes[1].pitch;
        uint8_t* rv = img.planes[2].data + y * img.planes[2].pitch;
        for (int64_t x = 0; x < img.width; ++x) {
            uint8_t* pu = ru + x * static_cast<int64_t>(sizeof(Sample));
            uint8_t* pv = rv + x * static_cast<int64_t>(sizeof(Sample));
            // Both samples are read before either is stored, since each result needs the old value
            // of both.
            const int64_t u = load<Sample>(pu);
            const int64_t v = load<Sample>(pv);
            store<Sample>(pu, static_cast<Sample>(std::clamp<int64_t>(t + (a * u + b * v) / unit, 0, max)));
            store<Sample>(pv, static_cast<Sample>(std::clamp<int64_t>(t + (a * v + b * u) / unit, 0, max)));
        }
    }
}

} // namespace

int32_t whitebalance_factor(float gain) noexcept
{
    const float scaled = gain * 64.0f;
    // Written as a negated comparison so that a NaN, for which every comparison is false, also
    // ends here and never reaches the integer conversion.
    if (!(scaled >= 0.0f))
        return 0;
    // 3.984375 is 255 / 64, the largest gain the factor can express. The cap also catches infinity
    // before the conversion.
    if (gain > 3.984375f)
        return 255;
    return static_cast<int32_t>(scaled);
}

void whitebalance_bayer8(img::img_descriptor& img, const op_params* p)
{
    whitebalance_int<uint8_t, 255>(img, p);
}

void whitebalance_bayer16(img::img_descriptor& img, const op_params* p)
{
    whitebalance_int<uint16_t, 65535>(img, p);
}

// Applies the gains in single precision without the 1/64 steps or the 3.98 limit of the integer
// kernels. Only the upper end is limited, to 1.0; a negative product is stored as it is.
void whitebalance_bayerf(img::img_descriptor& img, const op_params* p)
{
    if (p == nullptr || img.width <= 0 || img.height <= 0)
        return;
    // A gain that is not a number counts as 1.
    float gain[4];
    bool neutral = true;
    for (int i = 0; i < 4; ++i) {
        gain[i] = std::isnan(p->wb_gains[i]) ? 1.0f : p->wb_gains[i];
        neutral = neutral && gain[i] == 1.0f;
    }
    if (neutral)
        return;
    const wb_pattern pat = pattern_of(img.fourcc);
    for (int64_t y = 0; y < img.height; ++y) {
        uint8_t* row = img.planes[0].data + y * img.planes[0].pitch;
        for (int64_t x = 0; x < img.width; ++x) {
            uint8_t* s = row + x * 4;
            store<float>(s, std::min(load<float>(s) * gain[pat.at[y & 1][x & 1]], 1.0f));
        }
    }
}

void brightness_contrast_8(img::img_descriptor& img, const op_params* p)
{
    brightness_contrast<uint8_t, 255, 256>(img, p);
}

void brightness_contrast_16(img::img_descriptor& img, const op_params* p)
{
    brightness_contrast<uint16_t, 65535, 65536>(img, p);
}

void saturation_hue_yu8p(img::img_descriptor& img, const op_params* p)
{
    saturation_hue<uint8_t, 255, 32, true>(img, p);
}

void saturation_hue_yugp(img::img_descriptor& img, const op_params* p)
{
    saturation_hue<uint16_t, 65535, 64, false>(img, p);
}

// Chooses by FOURCC alone; null means that no kernel handles the format. The codes have to agree
// with those in pattern_of, which picks the gain order later from the same FOURCC.
image_op get_whitebalance_op(image_key img)
{
    if (is_any(img.fourcc, {"BAf0", "GBf0", "BGf0", "RGf0"}))
        return &whitebalance_bayerf;
    if (is_any(img.fourcc, {"BA81", "RGGB", "GRBG", "GBRG"}))
        return &whitebalance_bayer8;
    if (is_any(img.fourcc, {"BA16", "GB16", "BG16", "RG16"}))
        return &whitebalance_bayer16;
    return nullptr;
}

// The planar codes can share the kernels of the mono ones because only plane 0 is touched, which
// leaves chroma unchanged.
image_op get_brightness_contrast_op(image_key img)
{
    if (is_any(img.fourcc, {"Y16 ", "YUGp"}))
        return &brightness_contrast_16;
    if (is_any(img.fourcc, {"Y800", "YU8p"}))
        return &brightness_contrast_8;
    return nullptr;
}

image_op get_saturation_hue_op(image_key img)
{
    if (img.fourcc == make_fourcc("YU8p"))
        return &saturation_hue_yu8p;
    if (img.fourcc == make_fourcc("YUGp"))
        return &saturation_hue_yugp;
    return nullptr;
}

} // namespace img_pipe::kernels_generic
