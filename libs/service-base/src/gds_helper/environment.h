// Environment variable look-up. A variable set to the empty text is present.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gds_helper {

std::optional<std::string> get_env(const char* name);
std::optional<std::string> get_env(const std::string& name);
std::optional<std::string> get_env(std::string_view name);

} // namespace gds_helper
