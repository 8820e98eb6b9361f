// Rounding a double onto an integer node's increment grid.
#include "genicam_parser/impl/integer_grid.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/impl/failure.h"
#include "genicam_parser/math_parser/operators.h"

#include <limits>

namespace GenICam::impl {

namespace {

std::uint64_t unsigned_magnitude(std::int64_t value)
{
    const auto bits = static_cast<std::uint64_t>(value);
    return value < 0 ? ~bits + 1 : bits;
}

// offset rounded to a multiple of step, a tie going up; never above `limit`
// (offset <= limit), and never past the unsigned range.
std::uint64_t round_offset(std::uint64_t offset, std::uint64_t step, std::uint64_t limit)
{
    const std::uint64_t below = offset - offset % step;
    const std::uint64_t remainder = offset - below;
    if (remainder == 0 || remainder < step - remainder) {
        return below;
    }
    const std::uint64_t room = limit - below;
    return room >= step ? below + step : below;
}

} // namespace

std::int64_t nearest_on_grid(std::int64_t value, const std::int64_t* min, const std::int64_t* max,
                             std::uint64_t step)
{
    if (step <= 1) {
        return value;
    }
    if (min != nullptr) {
        // value >= min here: the unsigned difference is exact over the whole signed range.
        const std::uint64_t offset = static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(*min);
        const std::uint64_t limit = max != nullptr
                                        ? static_cast<std::uint64_t>(*max) - static_cast<std::uint64_t>(*min)
                                        : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) -
                                              static_cast<std::uint64_t>(*min);
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(*min) + round_offset(offset, step, limit));
    }
    // Without a Min the grid is the multiples of the step, rounded away from zero on a tie.
    const bool negative = value < 0;
    const std::uint64_t magnitude = unsigned_magnitude(value);
    std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    if (!negative && max != nullptr) {
        limit = static_cast<std::uint64_t>(*max);
    }
    const std::uint64_t rounded = round_offset(magnitude, step, limit);
    if (!negative) {
        return static_cast<std::int64_t>(rounded);
    }
    auto result = static_cast<std::int64_t>(~rounded + 1);
    // Toward zero may pass a negative Max; one step further out cannot pass the value itself.
    if (max != nullptr && result > *max && rounded + step <= (std::uint64_t{1} << 63)) {
        result = static_cast<std::int64_t>(~(rounded + step) + 1);
    }
    return result;
}

expected<std::int64_t> integer_for_double(IInteger& node, double value, std::uint32_t flags)
{
    const auto rounded = math_parser::round_to_int64(value);
    if (!rounded) {
        return fail(errors::out_of_range);
    }
    const auto inc = node.get_inc(flags);
    if (!inc || unsigned_magnitude(*inc) <= 1) {
        return *rounded;
    }
    const auto min = node.get_min(flags);
    const auto max = node.get_max(flags);
    if ((min && *rounded < *min) || (max && *rounded > *max)) {
        return *rounded;
    }
    return nearest_on_grid(*rounded, min ? &*min : nullptr, max ? &*max : nullptr, unsigned_magnitude(*inc));
}

} // namespace GenICam::impl
