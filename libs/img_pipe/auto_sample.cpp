// Grid sampling of delivered images for the automatic functions: 8-bit
// readers for every raw, packed and colour format, the float Bayer reader,
// and the mono brightness measurement.
#include "img_pipe/auto_sample.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/fourcc_format_info.h"
#include "img_pipe/fourcc_names.h"
#include "img_pipe/packed_format_info.h"
#include "img_pipe/profiler.h"
#include "img_pipe/pwl_decode.h"

#include <algorithm>
#include <cstring>

namespace auto_alg {
namespace {

using img_pipe::fourcc_names::fcc;
using img_pipe::fourcc_names::is_one_of;

bool is_float_bayer(uint32_t fourcc) noexcept
{
    return is_one_of(fourcc, {"BGf0", "BAf0", "GBf0", "RGf0"});
}

bool is_bayer8(uint32_t fourcc) noexcept
{
    return is_one_of(fourcc, {"BA81", "GBRG", "GRBG", "RGGB"});
}

// These formats are sampled through the high byte of each 16-bit word alone.
bool is_bayer16(uint32_t fourcc) noexcept
{
    return is_one_of(fourcc, {"BG16", "GB16", "BA16", "RG16"});
}

// The row offset is computed in ptrdiff_t so that a large image does not overflow 32 bits. y is
// not checked; callers keep it within the height.
const uint8_t* row_at(const img::img_descriptor& img, int32_t y) noexcept
{
    return img.planes[0].data + static_cast<std::ptrdiff_t>(y) * img.planes[0].pitch;
}

// The 8 most significant bits of pixel x of a packed row.
uint8_t packed_high_byte(const uint8_t* row, img_pipe::packing_kind kind, int32_t x) noexcept
{
    using img_pipe::packing_kind;
    switch (kind) {
    case packing_kind::unpacked10:
    case packing_kind::unpacked12: {
        // memcpy allows for rows that are not 2-byte aligned. The shift drops the low bits: a
        // 10-bit 1023 shifted by 2 and a 12-bit 4095 shifted by 4 both give 255.
        uint16_t w;
        std::memcpy(&w, row + static_cast<std::ptrdiff_t>(x) * 2, 2);
        return static_cast<uint8_t>(w >> (kind == packing_kind::unpacked10 ? 2 : 4));
    }
    // Four pixels take five bytes, and the first four bytes hold the high bits of one pixel each.
    // Pixel 6 is read from byte 6 / 4 * 5 + 2 = 7.
    case packing_kind::mipi10:
        return row[x / 4 * 5 + x % 4];
    // Pixels follow each other from the lowest bit up, so the high bits of the first three
    // straddle two bytes. Pixel 1 covers bits 10 to 19, and its top eight are the upper half of
    // b[1] and the lower half of b[2].
    case packing_kind::lsb_first10: {
        const uint8_t* b = row + x / 4 * 5;
        switch (x % 4) {
        case 0:
            return static_cast<uint8_t>((b[0] >> 2) | (b[1] << 6));
        case 1:
            return static_cast<uint8_t>((b[1] >> 4) | (b[2] << 4));
        case 2:
            return static_cast<uint8_t>((b[2] >> 6) | (b[3] << 2));
        default:
            return b[4];
        }
    }
    // Both 12-bit layouts put two pixels in three bytes and differ in where the second high byte
    // lies: at offset 1 here and at offset 2 in packed12. Pixel 5 is byte 7 here and byte 8 there.
    case packing_kind::mipi12:
        return row[x / 2 * 3 + x % 2];
    case packing_kind::packed12:
        return row[x / 2 * 3 + (x % 2) * 2];
    // The even pixel occupies bits 0 to 11 and the odd one bits 12 to 23, so the odd pixel's top
    // eight bits are exactly the third byte.
    case packing_kind::lsb_first12: {
        const uint8_t* b = row + x / 2 * 3;
        return (x % 2 == 0) ? static_cast<uint8_t>((b[0] >> 4) | (b[1] << 4)) : b[2];
    }
    default:
        return 0;
    }
}

// Reads the 8-bit value of pixel x of a row for one format family.
struct reader8 {
    enum class family { bytes, high_of_words, packed } fam = family::bytes;
    // Matters only for the packed family; the other two ignore it.
    img_pipe::packing_kind kind = img_pipe::packing_kind::other;
    int32_t group = 1;

    uint8_t operator()(const uint8_t* row, int32_t x) const noexcept
    {
        switch (fam) {
        case family::bytes:
            return row[x];
        case family::high_of_words:
            // The high byte comes second, as the words are stored little-endian.
            return row[static_cast<std::ptrdiff_t>(x) * 2 + 1];
        default:
            return packed_high_byte(row, kind, x);
        }
    }
};

// Packed rows are read in whole groups only: a trailing partial group has
// no complete bytes behind it.
int32_t readable_width(int32_t width, int32_t group) noexcept
{
    // Integer division drops the remainder: a width of 10 with groups of 4 gives 8. The group must
    // not be zero.
    return width / group * group;
}

// Walks the grid and takes a 2x2 quad at each point, so every sample has one red, one blue and two
// greens. The read and store functions choose the pixel format and the sample layout. Both steps
// must be at least 1, or the loops would not advance.
template <typename Value, typename Read, typename Store>
void sample_quads(const img::img_descriptor& img, int32_t width, grid_steps g, int32_t phase, Read read, Store store,
                  sample_set& set, int32_t capacity) noexcept
{
    // Starts one step in from the edge and stops before the last row, because each quad also reads
    // row y + 1. The column loop does the same for x + 1.
    for (int32_t y = g.y_step; y < img.height - 1; y += g.y_step) {
        const uint8_t* top = row_at(img, y);
        const uint8_t* bottom = row_at(img, y + 1);
        for (int32_t x = g.x_step; x < width - 1; x += g.x_step) {
            // A full buffer ends the whole walk, so the lower rows then go unsampled.
            if (set.count >= capacity)
                return;
            const Value a = read(top, x);
            const Value b = read(top, x + 1);
            const Value c = read(bottom, x);
            const Value d = read(bottom, x + 1);
            Value r{}, g1{}, g2{}, bl{};
            // A grid point may fall on any corner of the Bayer cell, so the phase is worked out
            // for each one. Phase 3 has red at the top left, 0 blue, 2 a green with red to its
            // right, and 1 a green with blue to its right. g1 is the green in the red row, g2 the
            // one in the blue row.
            switch (bayer_phase_at(phase, x, y)) {
            case 3: r = a; g1 = b; g2 = c; bl = d; break;
            case 0: r = d; g1 = c; g2 = b; bl = a; break;
            case 2: r = b; g1 = a; g2 = d; bl = c; break;
            default: r = c; g1 = d; g2 = a; bl = b; break;
            }
            store(set, r, g1, bl, g2);
            ++set.count;
        }
    }
}

// Writes at index count without moving it; sample_quads advances the count after each store.
void store8(sample_set& set, uint8_t r, uint8_t g1, uint8_t b, uint8_t g2) noexcept
{
    set.samples8()[set.count] = {r, g1, b, g2};
}

// Float samples have a single green, the mean of the quad's two.
void store_float(sample_set& set, float r, float g1, float b, float g2) noexcept
{
    set.samples_float()[set.count] = {r, (g1 + g2) * 0.5f, b};
}

float read_float(const uint8_t* row, int32_t x) noexcept
{
    float v;
    std::memcpy(&v, row + static_cast<std::ptrdiff_t>(x) * 4, 4);
    return v;
}

// Each pixel already has all three colours, so one pixel makes a sample. Its bytes lie blue,
// green, red, and green is stored twice to fill the same four-value layout as a Bayer quad.
void sample_colour(const img::img_descriptor& img, grid_steps g, int32_t bytes_per_pixel, sample_set& set,
                   int32_t capacity) noexcept
{
    for (int32_t y = g.y_step; y < img.height; y += g.y_step) {
        const uint8_t* row = row_at(img, y);
        for (int32_t x = g.x_step; x < img.width - 1; x += g.x_step) {
            if (set.count >= capacity)
                return;
            const uint8_t* px = row + static_cast<std::ptrdiff_t>(x) * bytes_per_pixel;
            set.samples8()[set.count] = {px[2], px[1], px[0], px[1]};
            ++set.count;
        }
    }
}

// PWL cells are R G / G B; packed rows are read in whole groups only.
void sample_pwl(const img::img_descriptor& img, grid_steps g, sample_set& set, int32_t capacity) noexcept
{
    constexpr int32_t phase_rg = 3;
    // PWL1 packs two pixels into three bytes, hence the group of 2. The other two branches use the
    // full image width.
    if (img.fourcc == fcc("PWL1"))
        sample_quads<float>(img, readable_width(img.width, 2), g, phase_rg, img_pipe::pwl_decode_packed12, store_float,
                            set, capacity);
    else if (img.fourcc == fcc("PWL2"))
        sample_quads<float>(img, img.width, g, phase_rg, img_pipe::pwl_decode_low12, store_float, set, capacity);
    else
        sample_quads<float>(img, img.width, g, phase_rg, img_pipe::pwl_decode_high12, store_float, set, capacity);
}

} // namespace

// Aims at about 41 columns by 31 rows whatever the image size: 1920x1080 gives steps of 46 and 34.
// The lower limit of 1 keeps small images from getting a zero step. Callers must test valid before
// they use the steps.
grid_steps sample_grid_steps(int32_t width, int32_t height) noexcept
{
    if (width <= 3 || height <= 3)
        return {};
    return {std::max(1, width / 41), std::max(1, height / 31), true};
}

// The numbers are chosen so that bit 0 flips with the column and bit 1 with the row, which
// bayer_phase_at relies on: 0 is BG, 1 GB, 2 GR and 3 RG. A code in none of the lists counts as
// RG.
int32_t bayer_cell_phase(uint32_t fourcc) noexcept
{
    if (is_one_of(fourcc, {"BA81", "BG10", "BG12", "BG16", "BGAp", "BGAP", "BGCp", "BGCP", "BGDP", "BGf0"}))
        return 0;
    if (is_one_of(fourcc, {"GBRG", "GB10", "GB12", "GB16", "GBAp", "GBAP", "GBCp", "GBCP", "GBDP", "GBf0"}))
        return 1;
    if (is_one_of(fourcc, {"GRBG", "BA10", "BA12", "BA16", "GRAp", "GRAP", "GRCp", "GRCP", "GRDP", "BAf0"}))
        return 2;
    return 3;
}

// Example: phase 0 (BG) at x = 1, y = 1 becomes 0 ^ 2 ^ 1 = 3, so the quad there starts on red.
int32_t bayer_phase_at(int32_t phase, int32_t x, int32_t y) noexcept
{
    // Odd row: BG <-> GR, GB <-> RG; odd column: BG <-> GB, GR <-> RG.
    if (y & 1)
        phase ^= 2;
    if (x & 1)
        phase ^= 1;
    return phase;
}

// Must stay in step with the branches of auto_sample_by_img, since auto_pass asks here first.
// Packed mono formats are refused, as they have no colours to sample.
bool is_sampleable_format(uint32_t fourcc) noexcept
{
    if (is_float_bayer(fourcc) || img::get_fourcc_format_info(fourcc).is_pwl || is_bayer8(fourcc) ||
        is_bayer16(fourcc))
        return true;
    const img_pipe::packed_format info = img_pipe::packed_format_info(fourcc);
    if (!info.mono && info.kind != img_pipe::packing_kind::other)
        return true;
    return fourcc == fcc("BGR3") || fourcc == fcc("BGR4");
}

bool auto_sample_by_img(const img::img_descriptor& image, sample_set& set, int32_t capacity) noexcept
{
    img_pipe::profiler_scope scope("auto_sample_by_img");
    // Cleared before any early return, so a failed call leaves an empty set and not the samples of
    // an earlier frame.
    set.count = 0;
    const uint32_t fourcc = image.fourcc;
    const bool float_bayer = is_float_bayer(fourcc);
    const bool pwl = img::get_fourcc_format_info(fourcc).is_pwl != 0;
    set.kind = (float_bayer || pwl) ? sample_set::kind_float : sample_set::kind_8bit;
    // Capacity counts samples, not bytes. The clamp holds it to what the buffer can take for the
    // chosen kind, which is why the shorter overload can pass storage_bytes as a generous upper
    // limit.
    capacity = std::clamp(capacity, 0,
                          set.kind == sample_set::kind_float ? sample_set::capacity_float : sample_set::capacity8);
    const grid_steps g = sample_grid_steps(image.width, image.height);
    if (!g.valid || image.planes[0].data == nullptr)
        return false;
    const int32_t phase = bayer_cell_phase(fourcc);
    if (float_bayer) {
        sample_quads<float>(image, image.width, g, phase, read_float, store_float, set, capacity);
    } else if (pwl) {
        sample_pwl(image, g, set, capacity);
    } else if (fourcc == fcc("BGR3") || fourcc == fcc("BGR4")) {
        sample_colour(image, g, fourcc == fcc("BGR3") ? 3 : 4, set, capacity);
    } else {
        reader8 read;
        int32_t width = image.width;
        if (is_bayer8(fourcc)) {
            read.fam = reader8::family::bytes;
        } else if (is_bayer16(fourcc)) {
            read.fam = reader8::family::high_of_words;
        } else {
            const img_pipe::packed_format info = img_pipe::packed_format_info(fourcc);
            if (info.kind == img_pipe::packing_kind::other)
                return false;
            read.fam = reader8::family::packed;
            read.kind = info.kind;
            // Only the column limit shrinks to whole groups; the grid steps still come from the
            // full image width.
            width = readable_width(image.width, img_pipe::packing_group(info.kind));
        }
        sample_quads<uint8_t>(image, width, g, phase, read, store8, set, capacity);
    }
    return set.count > 0;
}

bool auto_sample_by_img(const img::img_descriptor& image, sample_set& set) noexcept
{
    return auto_sample_by_img(image, set, sample_set::storage_bytes);
}

// Averages single pixels on the grid, so unlike the quad sampler it may use the last row and
// column. The mean is returned on a 0..1 scale, next to the share of pixels at 240 or above.
mono_brightness measure_mono_brightness(const img::img_descriptor& image) noexcept
{
    reader8 read;
    int32_t width = image.width;
    if (image.fourcc == fcc("Y800")) {
        read.fam = reader8::family::bytes;
    } else if (image.fourcc == fcc("Y16 ")) {
        read.fam = reader8::family::high_of_words;
    } else {
        if (!img::get_fourcc_format_info(image.fourcc).is_mono)
            return {};
        const img_pipe::packed_format info = img_pipe::packed_format_info(image.fourcc);
        // A mono format with no known packing reports a fixed mid brightness and no bright pixels,
        // without touching the image data.
        if (info.kind == img_pipe::packing_kind::other)
            return {0.5f, 0.0f};
        read.fam = reader8::family::packed;
        read.kind = info.kind;
        width = readable_width(image.width, img_pipe::packing_group(info.kind));
    }
    const grid_steps g = sample_grid_steps(image.width, image.height);
    if (!g.valid || image.planes[0].data == nullptr)
        return {};
    // 32 bits are ample: the grid steps keep the count to a few thousand pixels of at most 255
    // each.
    uint32_t sum = 0;
    uint32_t count = 0;
    uint32_t bright = 0;
    for (int32_t y = g.y_step; y < image.height; y += g.y_step) {
        const uint8_t* row = row_at(image, y);
        for (int32_t x = g.x_step; x < width; x += g.x_step) {
            const uint8_t v = read(row, x);
            sum += v;
            ++count;
            // This count becomes the bright_share that drives the highlight reduction: 50 bright
            // pixels among 1000 give 0.05.
            bright += v >= 240 ? 1u : 0u;
        }
    }
    // Guards the division below when no grid point fell inside the readable width.
    if (count == 0)
        return {};
    const float inv = 1.0f / static_cast<float>(count);
    return {(static_cast<float>(sum) * (1.0f / 255.0f)) * inv, static_cast<float>(bright) * inv};
}

} // namespace auto_alg
