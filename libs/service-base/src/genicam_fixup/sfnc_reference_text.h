// The reference description of the standard camera features (GenICam SFNC),
// embedded in the program at build time from sfnc_reference_camera.xml.
#pragma once

#include <string_view>

namespace genicam_gen {

/// The whole XML text, UTF-8, with its declaration and leading comment.
std::string_view sfnc_reference_text();

} // namespace genicam_gen
