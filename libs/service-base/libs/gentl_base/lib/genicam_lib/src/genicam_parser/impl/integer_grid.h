// How a double becomes the value of an integer node when a Float, a
// Converter or a formula writes it: rounded half away from zero, then moved
// to the nearest value the node offers on its Min + k * Inc grid. Camera
// descriptions put float features over integer registers with an increment
// and expect a write of 7.0 to land on 8 when the register counts in fours,
// not to be refused.
#pragma once

#include "genicam_parser/genicam_expected.h"

#include <cstdint>

namespace GenICam {
class IInteger;
} // namespace GenICam

namespace GenICam::impl {

/// The nearest grid value within Min and Max (ties away from Min). A value
/// outside Min and Max, or a node whose Inc cannot be read, keeps the
/// rounded value, so that the node's own checks judge it. 0x80000110 when
/// the double has no 64-bit reading (NaN, beyond the range).
expected<std::int64_t> integer_for_double(IInteger& node, double value, std::uint32_t flags);

/// The grid step alone, for callers that know the limits: `value` moved to
/// the nearest of min + k * step (or k * step without a Min) not above max.
std::int64_t nearest_on_grid(std::int64_t value, const std::int64_t* min, const std::int64_t* max,
                             std::uint64_t step);

} // namespace GenICam::impl
