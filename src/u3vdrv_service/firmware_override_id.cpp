// Reading the client's product-id override without letting a bad text throw.
#include "u3vdrv_service/firmware_override_id.h"

#include <cerrno>
#include <cstdlib>

namespace u3vdrv_service {

std::expected<std::uint16_t, std::string> parse_override_id(std::string_view text)
{
    if (text.empty())
        return 0;
    // strtoul needs a terminated text and reads it exactly as std::stoul
    // does, but reports instead of throwing.
    const std::string terminated(text);
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(terminated.c_str(), &end, 10);
    if (end == terminated.c_str() || errno == ERANGE)
        return std::unexpected(std::string("stoul"));
    if (value > 0xFFFF)
        return std::unexpected(std::string("out-of-range"));
    return static_cast<std::uint16_t>(value);
}

} // namespace u3vdrv_service
