// The GenTL answer for an error of the USB3 Vision driver ("Usb3Vision Driver
// Error"), which reaches the producer from the service and from its own
// stream, and the registration of the category for the wire.
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/gentl_api.h"

#include <optional>
#include <system_error>

namespace u3vdrv::gentl {

/// Empty for any other category.
std::optional<GenTL::Error> u3vdrv_status_to_gentl_error(const std::error_code& code);

/// The category under wire id 21 and the converter in the core's table.
void register_u3vdrv_error_converter() noexcept;

} // namespace u3vdrv::gentl
