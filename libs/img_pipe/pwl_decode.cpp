// The knee table of the piecewise-linear response and its decode table.
#include "img_pipe/pwl_decode.h"

#include "img_pipe/generic_pixel_access.h"

#include <cstddef>

namespace img_pipe {
namespace {

// Turns 12-bit sensor codes into linear floats through a table that decode_code fills from the
// knees. Each knee opens a segment that ends where the next begins, so the last row only closes
// the one before it and its zero divisor is never used. The row decoders extract a code and read
// the table.
struct knee {
    int64_t linear_base; ///< 24-bit linear value at the segment's start
    int64_t code_start;
    int64_t divisor;
};

constexpr knee knees[10] = {
    {0, 0, 16777216},          {384, 384, 5592405},     {1600, 789, 1864135}, {3700, 1022, 211317},
    {24000, 1278, 105658},     {73000, 1586, 52829},    {212312, 2019, 5145}, {1500000, 2415, 2572},
    {5000000, 2951, 1286},     {16777215, 3854, 0},
};

constexpr int pedestal = 240;
constexpr float largest_below_one = 0.99999994f;

float decode_code(int code) noexcept
{
    // Codes up to the pedestal all decode to 0.
    const int64_t x = code > pedestal ? code - pedestal : 0;
    for (std::size_t k = 1; k < std::size(knees); ++k) {
        if (x < knees[k].code_start) {
            const knee& j = knees[k - 1];
            // Code 640 gives x = 400 in the segment starting at 384: (16 << 24) / 5592405 = 48,
            // plus 384 is 432, and the result is 432 / 2^24.
            const int64_t linear = ((x - j.code_start) << 24) / j.divisor + j.linear_base;
            return static_cast<float>(linear) * 0x1p-24f;
        }
    }
    // Reached for x of 3854 and 3855, the top two codes, keeping the result below 1.0.
    return largest_below_one;
}

} // namespace

const pwl_table& pwl_decode_table() noexcept
{
    static const pwl_table table = [] {
        pwl_table t{};
        for (int c = 0; c < pwl_code_count; ++c)
            t[static_cast<std::size_t>(c)] = decode_code(c);
        return t;
    }();
    return table;
}

float pwl_decode_low12(const uint8_t* row, int32_t index) noexcept
{
    const uint16_t word = pixel_access::load16(row + static_cast<std::ptrdiff_t>(index) * 2);
    return pwl_decode_table()[pwl_code_low12(word)];
}

float pwl_decode_packed12(const uint8_t* row, int32_t index) noexcept
{
    return pwl_decode_table()[pwl_code_packed12(row, index)];
}

float pwl_decode_high12(const uint8_t* row, int32_t index) noexcept
{
    const uint16_t word = pixel_access::load16(row + static_cast<std::ptrdiff_t>(index) * 2);
    return pwl_decode_table()[pwl_code_high12(word)];
}

} // namespace img_pipe
