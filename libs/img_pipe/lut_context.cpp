// Gamma tables: building and applying.
#include "img_pipe/lut_context.h"

#include "gds_helper/fourcc.h"

#include <cmath>
#include <cstring>

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;

// (v / max)^gamma scaled back to 0..max, rounded to nearest: a gamma near 1
// leaves every level where it was, and white stays white at either depth.
// A value that is not a number, infinite or 2^31 and beyond (only a
// negative gamma makes one) gives 0: converting such a float to an integer
// is undefined.
int32_t to_entry(int32_t level, float gamma, int32_t max) noexcept
{
    const double v = std::pow(static_cast<double>(level) / max, static_cast<double>(gamma)) * max + 0.5;
    if (!(v > -2147483648.0 && v < 2147483648.0))
        return 0;
    const auto t = static_cast<int32_t>(v);
    return t < 0 ? 0 : (t > max ? max : t);
}

// The sizes are copied first: the stores go through bytes, which may alias
// the descriptor, and would otherwise make every sample read its width
// again (a loop of twice the instructions, whose speed then hung on where
// the linker happened to place it).
template <typename Sample, typename Table>
void map_plane(const img::img_descriptor& img, const Table& table) noexcept
{
    uint8_t* const data = img.planes[0].data;
    const int64_t pitch = img.planes[0].pitch;
    const int64_t width = img.width;
    const int64_t height = img.height;
    if (data == nullptr || width <= 0 || height <= 0)
        return;
    constexpr auto bytes = static_cast<int64_t>(sizeof(Sample));
    for (int64_t y = 0; y < height; ++y) {
        uint8_t* row = data + y * pitch;
        int64_t x = 0;
        // Four samples read before any is written: four independent lookups
        // in flight (the 16-bit table lies beyond the first-level cache).
        // Written out sample by sample: a loop over a local array of four
        // stays a loop through the stack at -O2 (3.5 times the -O3 time).
        for (; x + 4 <= width; x += 4) {
            uint8_t* const at = row + x * bytes;
            Sample s0, s1, s2, s3;
            std::memcpy(&s0, at, sizeof s0);
            std::memcpy(&s1, at + bytes, sizeof s1);
            std::memcpy(&s2, at + 2 * bytes, sizeof s2);
            std::memcpy(&s3, at + 3 * bytes, sizeof s3);
            s0 = static_cast<Sample>(table[s0]);
            s1 = static_cast<Sample>(table[s1]);
            s2 = static_cast<Sample>(table[s2]);
            s3 = static_cast<Sample>(table[s3]);
            std::memcpy(at, &s0, sizeof s0);
            std::memcpy(at + bytes, &s1, sizeof s1);
            std::memcpy(at + 2 * bytes, &s2, sizeof s2);
            std::memcpy(at + 3 * bytes, &s3, sizeof s3);
        }
        for (; x < width; ++x) {
            Sample s;
            std::memcpy(&s, row + x * bytes, sizeof s);
            s = static_cast<Sample>(table[s]);
            std::memcpy(row + x * bytes, &s, sizeof s);
        }
    }
}

} // namespace

void lut_context::rebuild_gamma(lut_context& lut, float gamma) noexcept
{
    for (int i = 0; i < 256; ++i)
        lut.gamma_lut8[i] = static_cast<uint8_t>(to_entry(i, gamma, 255));
    for (int i = 0; i < 65536; ++i)
        lut.gamma_lut16[i] = static_cast<uint16_t>(to_entry(i, gamma, 65535));
}

void lut_context::apply(const img::img_descriptor& img, const lut_context& lut) noexcept
{
    if (img.fourcc == make_fourcc("Y800") || img.fourcc == make_fourcc("YU8p"))
        map_plane<uint8_t>(img, lut.gamma_lut8);
    else if (img.fourcc == make_fourcc("Y16 ") || img.fourcc == make_fourcc("YUGp"))
        map_plane<uint16_t>(img, lut.gamma_lut16);
}

} // namespace img_pipe
