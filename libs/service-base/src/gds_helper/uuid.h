// Random UUIDs and the unique names built from them (shared-memory objects).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace gds_helper {

using uuid = std::array<uint8_t, 16>;

uuid generate_uuid();
/// The 36-character text form that libuuid writes: 8-4-4-4-12 hex digits.
std::string uuid_to_string(const uuid& id);
std::string generate_uuid_string();
/// "{first}_{second}_{uuid}".
std::string make_unique_object_name(std::string_view first, std::string_view second);

} // namespace gds_helper
