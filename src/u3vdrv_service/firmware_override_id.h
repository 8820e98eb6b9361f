// The product id a client may give instead of the camera's own when it
// uploads firmware: a decimal number read the way std::stoul reads it
// (leading blanks and a sign, digits up to the first other character), as a
// value, never as an exception.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace u3vdrv_service {

/// 0 (no override) for an empty text; otherwise the number, or the reason it
/// is refused: "stoul" (no number, or beyond unsigned long) or
/// "out-of-range" (above 0xFFFF).
std::expected<std::uint16_t, std::string> parse_override_id(std::string_view text);

} // namespace u3vdrv_service
