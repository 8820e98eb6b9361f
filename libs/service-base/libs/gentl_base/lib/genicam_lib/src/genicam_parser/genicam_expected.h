// The result type of every fallible parser operation: a value or an error code
// of the "GenICam Error" category (or of a category passed on from a device).
#pragma once

#include <expected>
#include <system_error>

namespace GenICam {

template <typename T>
using expected = std::expected<T, std::error_code>;

} // namespace GenICam
