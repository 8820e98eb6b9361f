// What a GenCP status in an acknowledge means for the access that waited for
// it: the driver error ("Usb3Vision Driver Error") the access fails with.
#pragma once

#include <cstdint>
#include <system_error>

namespace u3vdrv::impl {

// Success (an empty code) for status 0; a driver code for every other value,
// -1 for the statuses without a code of their own.
std::error_code gencp_status_to_error(std::uint32_t status) noexcept;

} // namespace u3vdrv::impl
