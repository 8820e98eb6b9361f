// The result type of every fallible wrapper operation: the value, or the
// libusb error translated to a std::error_code.
#pragma once

#include <expected>
#include <system_error>

namespace libusb_wrapper {

template <typename T>
using expected = std::expected<T, std::error_code>;

} // namespace libusb_wrapper
