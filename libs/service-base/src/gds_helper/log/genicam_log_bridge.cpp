// Connects the GenICam parser's process-wide log hook to the channel table.
#include "gds_helper/log/genicam_log_bridge.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/logging_state.h"
#include "gds_helper/log/site_rate_limits.h"
#include "genicam_parser/impl/log_hook.h"

#include <spdlog/logger.h>

#include <cstdint>
#include <optional>

namespace gds_service::rpc {

namespace {

constexpr int kind_error = 1;
constexpr int kind_warning = 2;

// Set once during set-up, before the parser runs.
spdlog::logger* (*g_logger_getter)() = nullptr;

// A node access with a value of the client's choosing (a range check, an
// entry that does not exist) logs at the client's call rate: each of the
// parser's lines is limited on its own.
constinit gds_helper::log::site_rate_limits g_line_limits;

spdlog::logger* hook_logger()
{
    return g_logger_getter != nullptr ? g_logger_getter() : nullptr;
}

} // namespace

spdlog::logger* genicam_log_target()
{
    return gds_helper::log::get_logger_raw(gds_helper::log::channel::def);
}

bool genicam_log_filter(int kind)
{
    namespace level = gds_helper::log::level;
    const spdlog::logger* logger = hook_logger();
    if (logger == nullptr)
        return false;
    const int threshold = static_cast<int>(logger->level());
    if (threshold == level::error || threshold == level::critical)
        return kind == kind_error;
    if (threshold >= level::trace && threshold <= level::warn)
        return kind == kind_error || kind == kind_warning;
    return false;
}

void genicam_log_forward(const std::source_location& where, int kind, std::string_view text)
{
    spdlog::logger* logger = hook_logger();
    if (logger == nullptr)
        return;
    spdlog::level::level_enum level;
    if (kind == kind_error)
        level = spdlog::level::err;
    else if (kind == kind_warning)
        level = spdlog::level::warn;
    else
        return;
    const std::optional<uint64_t> passed_over = g_line_limits.of(where.file_name(), where.line()).admit();
    if (!passed_over)
        return;
    gds_helper::log::write_passed_over(
        *logger, static_cast<int>(level),
        gds_helper::log::source_site{where.file_name(), static_cast<int>(where.line()), where.function_name()},
        *passed_over, "GenICam: {}", text);
}

void install_genicam_log_hook()
{
    g_logger_getter = &genicam_log_target;
    GenICam::impl::set_log_handler(&genicam_log_forward, &genicam_log_filter);
}

} // namespace gds_service::rpc
