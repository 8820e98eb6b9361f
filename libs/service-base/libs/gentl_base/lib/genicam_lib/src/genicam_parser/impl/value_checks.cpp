// Range, increment and valid-value-set checks before a write.
#include "genicam_parser/impl/value_checks.h"

#include "genicam_parser/access_flags.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/iinteger.h"

#include <algorithm>
#include <cmath>

namespace GenICam::impl {

namespace {

// Negating in unsigned arithmetic avoids the signed overflow that -INT64_MIN would cause; that
// value gives 2^63, and -3 gives 3.
std::uint64_t magnitude(std::int64_t value)
{
    const auto bits = static_cast<std::uint64_t>(value);
    return value < 0 ? ~bits + 1 : bits;
}

} // namespace

error_value check_int_value(IInteger& node, std::int64_t value, std::uint32_t flags)
{
    if ((flags & access_flags::skip_value_check) != 0) {
        return errors::success;
    }
    // This test comes first, so a value that is both outside the set and below Min is reported as
    // not in the set. A set that cannot be read is passed over, but one that reads as empty
    // refuses every value.
    if (auto valid = node.get_valid_value_set(flags)) {
        if (std::find(valid->begin(), valid->end(), value) == valid->end()) {
            return errors::not_in_valid_value_set;
        }
    }
    const auto min = node.get_min(flags);
    if (min && value < *min) {
        return errors::out_of_range;
    }
    const auto max = node.get_max(flags);
    if (max && value > *max) {
        return errors::out_of_range;
    }
    const auto inc = node.get_inc(flags);
    // An increment of 0 would make the remainder below a division by zero, so it counts as no
    // increment.
    if (inc && *inc != 0) {
        // Valid values are Min + k * Inc. value >= Min here, so the unsigned
        // difference is exact even across the whole signed range.
        const std::uint64_t offset = min ? static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(*min)
                                         : magnitude(value);
        // With Min -5 and Inc 4, value 3 has offset 8 and passes, while 4 has offset 9 and is
        // refused. Only the size of the increment counts, not its sign.
        if (offset % magnitude(*inc) != 0) {
            return errors::not_dividable_by_increment;
        }
    }
    return errors::success;
}

// Both comparisons are false for NaN, so NaN passes here; check_float_write is the one that
// refuses it.
error_value check_float_value(IFloat& node, std::uint32_t flags, double value)
{
    if ((flags & access_flags::skip_value_check) != 0) {
        return errors::success;
    }
    const auto min = node.get_min(flags);
    if (min && value < *min) {
        return errors::out_of_range;
    }
    const auto max = node.get_max(flags);
    if (max && value > *max) {
        return errors::out_of_range;
    }
    return errors::success;
}

// The finite test runs before check_float_value looks at the flags, which is why skip_value_check
// cannot let an infinity through.
error_value check_float_write(IFloat& node, std::uint32_t flags, double value)
{
    return std::isfinite(value) ? check_float_value(node, flags, value) : errors::out_of_range;
}

} // namespace GenICam::impl
