// The "GenICam description" error category: a camera's GenICam description
// that does not parse as XML. The value is the XML parser's status (pugixml's
// xml_parse_status), so the message carries the parser's reason to whoever
// receives the code, also in another process (the category travels between
// the programs under its own wire id).
#pragma once

#include <cstdint>
#include <system_error>

namespace gds_service {

inline constexpr std::uint64_t genicam_description_category_wire_id = 22;

const std::error_category& genicam_description_category() noexcept;

/// The code for a parse that ended with pugixml's status `parse_status` (not ok).
std::error_code genicam_description_parse_error(int parse_status) noexcept;

} // namespace gds_service
