// File names made from outside text (camera names, serial numbers): control
// bytes, every non-ASCII byte and "/" are replaced one for one, and the names
// "." and ".." become empty so that a name never leaves its folder.
#pragma once

#include <string>
#include <string_view>

namespace gds_helper {

std::string make_valid_filename(std::string text, char replacement);
std::string make_valid_filename(std::string_view text, char replacement);

} // namespace gds_helper
