// Formatting front of the parser's log hook: a message is formatted only when
// its level is enabled, and it carries the location of the code that logs.
#pragma once

#include "genicam_parser/impl/log_hook.h"

#include <fmt/format.h>

#include <source_location>
#include <type_traits>
#include <utility>

namespace GenICam::impl {

inline constexpr int log_level_error = 1;
inline constexpr int log_level_warning = 2;

/// A format text checked at compile time, with the location of its use.
template <typename... Args>
struct located_format {
    fmt::format_string<Args...> text;
    std::source_location where;

    template <typename Text>
    consteval located_format(const Text& format_text,
                             std::source_location location = std::source_location::current())
        : text(format_text)
        , where(location)
    {
    }
};

template <typename... Args>
void log_parser(int level, located_format<std::type_identity_t<Args>...> format, Args&&... args)
{
    if (!is_log_enabled(level)) {
        return;
    }
    log_message(level, fmt::format(format.text, std::forward<Args>(args)...), format.where);
}

template <typename... Args>
void log_parser_error(located_format<std::type_identity_t<Args>...> format, Args&&... args)
{
    log_parser<Args...>(log_level_error, format, std::forward<Args>(args)...);
}

template <typename... Args>
void log_parser_warning(located_format<std::type_identity_t<Args>...> format, Args&&... args)
{
    log_parser<Args...>(log_level_warning, format, std::forward<Args>(args)...);
}

} // namespace GenICam::impl
