// Whether an IntReg or FloatReg element places its register at a fixed
// address with a fixed length, so that the node can skip every address formula.
#pragma once

#include <pugixml.hpp>

namespace GenICam::impl {

inline bool has_constant_address(const pugi::xml_node& element)
{
    return element.child("Address") && element.child("Length") && !element.child("pAddress") &&
           !element.child("IntSwissKnife") && !element.child("pIndex") && !element.child("pLength");
}

} // namespace GenICam::impl
