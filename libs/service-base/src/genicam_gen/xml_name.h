// Makes an outside text (a camera's model or vendor name) usable as an XML
// name token in a generated document's root attributes.
#pragma once

#include <string>
#include <string_view>

namespace genicam_gen {

/// Empty stays empty; a text that does not start with an ASCII letter gets
/// "z" in front; every byte other than an ASCII letter, digit or "_" becomes
/// "_" (multi-byte characters byte by byte). "3D Cam-X" gives "z3D_Cam_X".
std::string to_xml_name(std::string_view text);

} // namespace genicam_gen
