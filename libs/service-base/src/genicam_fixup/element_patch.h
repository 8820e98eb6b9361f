// Puts a repaired node record back into the camera's element without
// rebuilding the element. The record read from a camera element does not
// hold everything the element holds (an address formula given by an embedded
// IntSwissKnife, a pValueCopy away from pValue, a Boolean written "true",
// elements the schema allows but the records do not model), so rewriting the
// whole element from the record would lose or alter those. Instead the
// original and the repaired record are both written into scratch elements,
// and only the attributes and child elements whose written form differs are
// changed in the camera's element; every other child stays exactly as it was.
#pragma once

#include "genicam_gen/node_variant.h"

#include <pugixml.hpp>

namespace genicam_fixup {

/// Changes `element`, which `original` was read from, so that it carries what
/// `repaired` changed; untouched attributes and children keep their place and
/// form. A changed child takes the written form of the repaired record, a new
/// child lands where the written order puts it among the element's children.
void patch_element(pugi::xml_node element, const genicam_gen::node_variant& original,
                   const genicam_gen::node_variant& repaired);
/// The same with a caller's scratch document, which a walk over many elements
/// reuses so that each patch does not allocate a fresh one; its content is
/// replaced on every call.
void patch_element(pugi::xml_node element, const genicam_gen::node_variant& original,
                   const genicam_gen::node_variant& repaired, pugi::xml_document& scratch);

/// Removes the node with everything below it, leaf by leaf, so that a deeply
/// nested subtree from a camera costs no stack depth.
void remove_subtree(pugi::xml_node node);

} // namespace genicam_fixup
