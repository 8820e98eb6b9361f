// The port through which a camera's description reads its own registers.
// Features added to the served description put their registers on the same
// port: a description whose port is not called "Device" would otherwise get
// links to a node it does not have, and no consumer could load it.
#pragma once

#include <pugixml.hpp>

#include <string>

namespace genicam_gen {

/// The name used when a description has no register port of its own.
inline constexpr const char* default_camera_port_name = "Device";

/// Among the Port elements that carry neither ChunkID nor EventID (chunk and
/// event data ports), the one the most pPort elements name; the first in
/// document order on a tie, default_camera_port_name when there is none.
std::string camera_register_port_name(const pugi::xml_node& document);

} // namespace genicam_gen
