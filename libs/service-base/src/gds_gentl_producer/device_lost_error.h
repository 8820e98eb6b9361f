// The error a consumer gets when its camera leaves USB in the middle of an
// open or a start: what happened and what to do, under the code a caller
// already checks for that step.
#pragma once

#include "gentl_producer/Error.h"

#include <fmt/format.h>

#include <cstdint>
#include <string_view>
#include <system_error>

namespace gds_producer {

/// Every form a lost camera takes on its way up: ENODEV from the kernel or
/// libusb, and the driver's and GenICam's "device lost" (whose generic
/// condition is ENODEV).
inline bool is_device_lost(const std::error_code& code) noexcept
{
    return code == std::errc::no_such_device;
}

/// `code` with "The camera <id> was unplugged (or lost its USB connection)
/// while <step>: plug it in again and reopen it."
inline GenTL::Error device_lost_error(std::int32_t code, std::string_view device_id, std::string_view step)
{
    return {code, fmt::format("The camera {} was unplugged (or lost its USB connection) while {}: plug it in again "
                              "and reopen it.",
                              device_id, step)};
}

} // namespace gds_producer
