// The call side of logging, included by every file that logs. A log call asks
// the lock-free gate get_logger_if_enabled() first; only when the gate hands
// back a logger are the message arguments evaluated and formatted, so a
// disabled call costs a flag test, a pointer load and an integer comparison.
//
//     GDS_LOG(gds_helper::log::level::warn, gds_helper::log::channel::def,
//             "{} lost its stream", name);
//
// This header stays light: it pulls in fmt's core only and names spdlog's
// logger by a forward declaration.
#pragma once

#include <fmt/core.h>

#include <cstdint>
#include <utility>

namespace spdlog {
class logger;
}

namespace gds_helper::log {

/// spdlog's level numbers. 7 appears only in settings, meaning "keep the default".
namespace level {
inline constexpr int trace = 0;
inline constexpr int debug = 1;
inline constexpr int info = 2;
inline constexpr int warn = 3;
inline constexpr int error = 4;
inline constexpr int critical = 5;
inline constexpr int off = 6;
inline constexpr int keep_default = 7;
} // namespace level

/// The channel slots of the logger table; a channel without a logger of its
/// own falls back to channel 0.
namespace channel {
inline constexpr int def = 0;
inline constexpr int ipc = 10;
inline constexpr int gentl_producer = 11;
inline constexpr int stream = 12;
inline constexpr int usb = 13;
inline constexpr int count = 16;
} // namespace channel

/// The gate of every log call: the logger that takes a message of `level` on
/// `channel`, or null when the message would be dropped. Takes no lock and
/// touches no reference count. Before set-up it answers with spdlog's default
/// logger. A channel outside 0..15 is treated as one without a logger.
spdlog::logger* get_logger_if_enabled(int level, int channel) noexcept;

/// Where a log call stands in the source.
struct source_site {
    const char* file;
    int line;
    const char* function;
};

/// Formats and writes one message; the formatting runs inside spdlog, whose
/// error handler reports a failing formatter instead of letting it escape.
void write_message(spdlog::logger& logger, int level, const source_site& site, fmt::string_view format,
                   fmt::format_args args) noexcept;

/// As write_message, for a line under a rate limit: `passed_over` hits of
/// the line were not logged since the last logged one; a non-zero count is
/// added to the message.
void write_message_passed_over(spdlog::logger& logger, int level, const source_site& site, uint64_t passed_over,
                               fmt::string_view format, fmt::format_args args) noexcept;

template <typename... Args>
void write(spdlog::logger& logger, int level, const source_site& site, fmt::format_string<Args...> format,
           Args&&... args) noexcept
{
    write_message(logger, level, site, format, fmt::make_format_args(args...));
}

template <typename... Args>
void write_passed_over(spdlog::logger& logger, int level, const source_site& site, uint64_t passed_over,
                       fmt::format_string<Args...> format, Args&&... args) noexcept
{
    write_message_passed_over(logger, level, site, passed_over, format, fmt::make_format_args(args...));
}

} // namespace gds_helper::log

/// Logs through the gate; the arguments after the level and channel are not
/// evaluated when the gate says no.
#define GDS_LOG(level_, channel_, ...)                                                                       \
    do {                                                                                                     \
        if (::spdlog::logger* gds_log_target_ = ::gds_helper::log::get_logger_if_enabled((level_), (channel_))) \
            ::gds_helper::log::write(*gds_log_target_, (level_),                                             \
                                     ::gds_helper::log::source_site{__FILE__, __LINE__, __func__}, __VA_ARGS__); \
    } while (false)
