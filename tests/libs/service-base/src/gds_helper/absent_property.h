// The error every property store answers for a key it does not hold, spelled
// out here so that the tests check the stores' code instead of repeating it.
#pragma once

#include <system_error>

namespace gds_helper_test {

inline const std::error_code absent = std::make_error_code(std::errc::invalid_argument);

} // namespace gds_helper_test
