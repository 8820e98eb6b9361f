// The predicates of the fixup rules. Each looks only at the direct children
// of the camera's element, as it stands before any repair.
#pragma once

#include <pugixml.hpp>

namespace genicam_fixup {

bool has_display_precision(const pugi::xml_node& element);
bool lacks_representation(const pugi::xml_node& element);
bool lacks_streamable(const pugi::xml_node& element);
bool lacks_visibility(const pugi::xml_node& element);
bool lacks_is_locked(const pugi::xml_node& element);
bool always(const pugi::xml_node& element);

} // namespace genicam_fixup
