// The failure of a node operation as the error side of GenICam::expected, and
// the passing on of such a failure through a conversion of the value.
#pragma once

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/genicam_expected.h"

#include <expected>
#include <system_error>

namespace GenICam::impl {

inline std::unexpected<std::error_code> fail(error_value value)
{
    return std::unexpected(make_error_code(value));
}

/// convert_value applied to the value, or the failure as it came (g++ 12's
/// std::expected has no transform/and_then yet).
template <typename T, typename Value, typename Convert>
expected<T> convert(const expected<Value>& value, Convert convert_value)
{
    if (!value) {
        return std::unexpected(value.error());
    }
    return convert_value(*value);
}

} // namespace GenICam::impl
