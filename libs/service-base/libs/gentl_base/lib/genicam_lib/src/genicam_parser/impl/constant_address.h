// Whether an IntReg or FloatReg element places its register at a fixed
// address with a fixed length, so that the node can skip every address formula.
#pragma once

#include "genicam_parser/impl/child_lookup.h"

#include <pugixml.hpp>

namespace GenICam::impl {

inline bool has_constant_address(const pugi::xml_node& element)
{
    return find_child(element, "Address") && find_child(element, "Length") && !find_child(element, "pAddress") &&
           !find_child(element, "IntSwissKnife") && !find_child(element, "pIndex") && !find_child(element, "pLength");
}

} // namespace GenICam::impl
