// Rules for the settings the programs read themselves.
#include "gds_helper/setting_value_check.h"

#include "gds_helper/log/log.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace gds_helper {
namespace {

bool is_level_key(std::string_view key)
{
    return key == "log_level" || key == "log_flush_level" || key.starts_with("log_level_");
}

bool is_switch_key(std::string_view key)
{
    constexpr std::array<std::string_view, 3> switches{"service_log_to_console", "cti_log_to_console",
                                                       "log_to_outputdebug"};
    return std::find(switches.begin(), switches.end(), key) != switches.end();
}

bool is_path_key(std::string_view key)
{
    return key == "service_log_file" || key == "cti_log_file" || key == "debug_directory";
}

/// A JSON integer from `lowest` to `highest` (both at least 0).
bool is_whole_number_in(const nlohmann::json& value, uint64_t lowest, uint64_t highest)
{
    if (value.is_number_unsigned())
        return value.get<uint64_t>() >= lowest && value.get<uint64_t>() <= highest;
    if (value.is_number_integer())
        return value.get<int64_t>() >= 0 && static_cast<uint64_t>(value.get<int64_t>()) >= lowest &&
               static_cast<uint64_t>(value.get<int64_t>()) <= highest;
    return false;
}

} // namespace

std::string setting_value_problem(std::string_view key, const nlohmann::json& value)
{
    if (is_level_key(key) && !is_whole_number_in(value, log::level::trace, log::level::keep_default))
        return "is not a log level (a whole number: 0 trace, 1 debug, 2 info, 3 warning, 4 error, 5 critical, "
               "6 off, 7 the default)";
    if (is_switch_key(key) && !value.is_boolean() && !is_whole_number_in(value, 0, 1))
        return "is not a switch (true, false, 1 or 0)";
    if (is_path_key(key) && !value.is_string())
        return "is not a path (a text)";
    return {};
}

} // namespace gds_helper
