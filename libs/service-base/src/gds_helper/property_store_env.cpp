// Property reads answered from the process environment.
#include "gds_helper/property_store_env.h"

#include "gds_helper/environment.h"

#include <charconv>

namespace gds_helper {

namespace {
// The whole value must be the number: "2x", "2.5" or "0x3" are mistakes, not 2, 2 or 0.
template <typename T, typename... Format>
std::error_code parse_whole(const std::optional<std::string>& text, T& out, Format... format)
{
    if (!text)
        return property_absent_error();
    T parsed{};
    const char* end = text->data() + text->size();
    auto [ptr, ec] = std::from_chars(text->data(), end, parsed, format...);
    if (ec != std::errc{} || ptr != end)
        return property_absent_error();
    out = parsed;
    return {};
}
} // namespace

std::error_code property_store_env::read_string(std::string_view key, std::string& value) const
{
    auto text = get_env(key);
    if (!text)
        return property_absent_error();
    value = std::move(*text);
    return {};
}

std::error_code property_store_env::read_int64(std::string_view key, int64_t& value) const
{
    return parse_whole(get_env(key), value, 10);
}

std::error_code property_store_env::read_double(std::string_view key, double& value) const
{
    return parse_whole(get_env(key), value, std::chars_format::general);
}

bool property_store_env::has_entry(std::string_view key) const
{
    return get_env(key).has_value();
}

} // namespace gds_helper
