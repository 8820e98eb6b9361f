// The access a client has to a device; a device nobody has opened is at none.
// The modes are ordered by their values.
#pragma once

#include <cstdint>
#include <string_view>

namespace gds_service {

enum class access_mode : std::uint32_t {
    none = 0,
    read = 1,
    write = 2,
    write_exclusive = 3,
};

/// "none", "read", "write" or "write_exclusive"; empty for any other value.
constexpr std::string_view access_mode_text(access_mode mode) noexcept
{
    switch (mode) {
    case access_mode::none:
        return "none";
    case access_mode::read:
        return "read";
    case access_mode::write:
        return "write";
    case access_mode::write_exclusive:
        return "write_exclusive";
    }
    return {};
}

} // namespace gds_service
