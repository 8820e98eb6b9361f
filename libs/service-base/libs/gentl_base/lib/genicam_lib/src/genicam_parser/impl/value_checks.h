// The value checks a node runs before it writes: valid value set, Min, Max
// and increment for integers; Min and Max, exactly, for floats. Flag 0x400
// skips them. A limit that cannot be read skips its own step.
#pragma once

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/node_description.h"
#include "genicam_parser/impl/parser_log.h"

#include <cstdint>
#include <system_error>

namespace GenICam {
class IFloat;
class IInteger;
} // namespace GenICam

namespace GenICam::impl {

/// 0, 0x80000114 (not in the valid value set), 0x80000110 (below Min or above
/// Max) or 0x80000115 (not on the increment grid that starts at Min).
error_value check_int_value(IInteger& node, std::int64_t value, std::uint32_t flags);
/// 0 or 0x80000110: below Min or above Max, by any amount.
error_value check_float_value(IFloat& node, std::uint32_t flags, double value);
/// check_float_value, and 0x80000110 for NaN and infinities whatever the
/// flags: a register would receive them as garbage or as 0.
error_value check_float_write(IFloat& node, std::uint32_t flags, double value);

/// Logs a write the node refuses as its failed range check; the refusal's code.
template <typename Value>
std::error_code refuse_write(const node_description& node, Value value, error_value reason)
{
    log_parser_warning("{}. Failed range check for parameter value={}. Err: {}.", node, value,
                       error_message_view(reason));
    return make_error_code(reason);
}

} // namespace GenICam::impl
