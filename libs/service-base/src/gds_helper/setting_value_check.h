// The types and ranges of the settings the programs read themselves (log
// levels, switches, file paths), checked where a property file is merged, so
// that a value a reader would misread is refused with a warning that names it
// instead of changing a setting. Keys without a rule are taken as they come.
// Internal to gds_helper: it exposes the JSON library's value type.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace gds_helper {

/// Why `value` cannot be the value of `key` ("is not a log level (...)"), or
/// empty when it can or the key has no rule.
std::string setting_value_problem(std::string_view key, const nlohmann::json& value);

/// The texts of a refused value: what the setting keeps instead.
inline constexpr std::string_view setting_kept_text = "ignored, the setting keeps its earlier or default value";

} // namespace gds_helper
