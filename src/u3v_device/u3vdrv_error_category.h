// Errors of the USB3 Vision layer: the driver's own failures and the GenCP
// status codes a camera returns, as std::error_code values of one category.
// Every code maps to a generic condition, so callers can compare a driver
// error with a standard condition (a driver time-out equals timed_out).
#pragma once

#include <cstdint>
#include <system_error>

namespace u3vdrv {

enum class u3vdrv_errc : int {
    generic_error = -1,
    not_implemented = -2,
    invalid_parameter = -3,
    access_denied = -4,
    timed_out = -5,
    out_of_memory = -6,
    device_lost = -11,
    device_not_open = -12,
    invalid_address = -41,
    write_protect = -42,
    bad_alignment = -43,
    busy = -45,
    message_timeout = -46,
    invalid_header = -47,
    wrong_config = -48,
    unsupported_driver = -49,
};

// The id under which errors of this category travel between processes.
inline constexpr std::uint32_t u3vdrv_category_wire_id = 21;

// The one category object; every driver error is (code, u3vdrv_category()).
const std::error_category& u3vdrv_category() noexcept;

std::error_code make_error_code(u3vdrv_errc code) noexcept;

} // namespace u3vdrv

template <>
struct std::is_error_code_enum<u3vdrv::u3vdrv_errc> : std::true_type {};
