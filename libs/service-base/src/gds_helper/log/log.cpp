// Writing one gated log message. The caller's format string and arguments are
// handed to spdlog as a single deferred argument, so the formatting happens
// inside spdlog's own guarded path: an exception from a formatter reaches
// spdlog's error handler and never the caller.
#include "gds_helper/log/log.h"

#include <spdlog/logger.h>

namespace {

struct deferred_message {
    fmt::string_view format;
    fmt::format_args args;
};

} // namespace

template <>
struct fmt::formatter<deferred_message> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    auto format(const deferred_message& message, fmt::format_context& ctx) const
    {
        return fmt::vformat_to(ctx.out(), message.format, message.args);
    }
};

namespace gds_helper::log {

void write_message(spdlog::logger& logger, int level, const source_site& site, fmt::string_view format,
                   fmt::format_args args) noexcept
{
    try {
        logger.log(spdlog::source_loc{site.file, site.line, site.function},
                   static_cast<spdlog::level::level_enum>(level), "{}", deferred_message{format, args});
    } catch (...) {
        // spdlog has already reported it through its error handler.
    }
}

void write_message_passed_over(spdlog::logger& logger, int level, const source_site& site, uint64_t passed_over,
                               fmt::string_view format, fmt::format_args args) noexcept
{
    if (passed_over == 0) {
        write_message(logger, level, site, format, args);
        return;
    }
    try {
        logger.log(spdlog::source_loc{site.file, site.line, site.function},
                   static_cast<spdlog::level::level_enum>(level), "{} ({} more not logged before)",
                   deferred_message{format, args}, passed_over);
    } catch (...) {
        // spdlog has already reported it through its error handler.
    }
}

} // namespace gds_helper::log
