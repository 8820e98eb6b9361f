// The value checks a node runs before it writes: valid value set, Min, Max
// and increment for integers; Min and Max with a small tolerance for floats.
// Flag 0x400 skips them. A limit that cannot be read skips its own step.
#pragma once

#include "genicam_parser/genicam_error_category.h"

#include <cstdint>

namespace GenICam {
class IFloat;
class IInteger;
} // namespace GenICam

namespace GenICam::impl {

/// 0, 0x80000114 (not in the valid value set), 0x80000110 (below Min or above
/// Max) or 0x80000115 (not on the increment grid that starts at Min).
error_value check_int_value(IInteger& node, std::int64_t value, std::uint32_t flags);
/// 0 or 0x80000110; values within 1e-5 beyond a limit are accepted.
error_value check_float_value(IFloat& node, std::uint32_t flags, double value);

} // namespace GenICam::impl
