// GenICam::impl::parsed_link: one link a node's description names, as the
// document resolved it: the element (or attribute) that names the target,
// and the target. The document records every link each node resolves, of
// whatever kind, so that a walk over them needs no list of kinds per node.
#pragma once

#include <string_view>

namespace GenICam {
class INode;
} // namespace GenICam

namespace GenICam::impl {

struct parsed_link {
    /// "pValue", "pIndex", "pOffset" (the attribute of a pIndex), "IntSwissKnife"
    /// (an embedded node named by its Name attribute) ...; empty when the text
    /// came from no element of the node's own description.
    std::string_view element;
    INode* target = nullptr;
};

} // namespace GenICam::impl
