// How both programs write a std::error_code into log lines: the category's
// message for the value in quotes, then the category name and the value, as
// "\"Connection refused\" (system,111)".
#pragma once

#include <fmt/core.h>

#include <system_error>

template <>
struct fmt::formatter<std::error_code> {
    constexpr auto parse(fmt::format_parse_context& context) { return context.begin(); }

    template <class Context>
    auto format(const std::error_code& code, Context& context) const
    {
        return fmt::format_to(context.out(), "\"{}\" ({},{})", code.message(), code.category().name(), code.value());
    }
};
