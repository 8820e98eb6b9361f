// Translation of libusb error numbers into standard error conditions, so that
// callers compare USB failures with the generic conditions they know.
#pragma once

#include <system_error>

namespace libusb_wrapper {

// 0 gives the system category's success; known libusb errors their generic
// errno counterpart; anything else invalid_argument.
std::error_code libusb_error_to_errc(int libusb_error) noexcept;

} // namespace libusb_wrapper
