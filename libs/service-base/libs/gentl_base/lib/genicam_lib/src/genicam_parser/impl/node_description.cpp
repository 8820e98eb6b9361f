// Element descriptions for parser messages.
#include "genicam_parser/impl/node_description.h"

#include <pugixml.hpp>

namespace GenICam::impl {

node_description describe_element(const pugi::xml_node& element)
{
    return {element.name(), element.attribute("Name").value()};
}

} // namespace GenICam::impl
