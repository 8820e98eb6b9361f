// Child-element tests used as fixup-rule predicates.
#include "genicam_fixup/fixup_predicates.h"

namespace genicam_fixup {

bool has_display_precision(const pugi::xml_node& element)
{
    // Only presence is tested, so an empty DisplayPrecision element counts too; the value is
    // compared later, in the action.
    return static_cast<bool>(element.child("DisplayPrecision"));
}

bool lacks_representation(const pugi::xml_node& element)
{
    return !element.child("Representation");
}

bool lacks_streamable(const pugi::xml_node& element)
{
    return !element.child("Streamable");
}

bool lacks_visibility(const pugi::xml_node& element)
{
    return !element.child("Visibility");
}

bool lacks_is_locked(const pugi::xml_node& element)
{
    return !element.child("pIsLocked");
}

bool always(const pugi::xml_node& /*element*/)
{
    // Even when the action then changes nothing, the element has to be read into a record first.
    return true;
}

} // namespace genicam_fixup
