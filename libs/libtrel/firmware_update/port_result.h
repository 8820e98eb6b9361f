// Outcome of writing to a camera target: nothing, or the text that names the
// fault (the upgrade reports it as a write error).
#pragma once

#include <expected>
#include <string>

namespace libtrel::firmware_update {

using port_result = std::expected<void, std::string>;

} // namespace libtrel::firmware_update
