// The answer of a device or interface to a request its kind does not serve.
#pragma once

#include <system_error>

namespace gds_service {

inline std::error_code not_supported()
{
    return std::make_error_code(std::errc::operation_not_supported);
}

} // namespace gds_service
