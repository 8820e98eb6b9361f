// GenICam::impl::selected_nodes_container: the features a selector names in
// its pSelected elements. Resolving it also tells each selected feature its
// selector and puts the feature into the selector's invalidated-nodes list,
// so that changing the selector invalidates what it selects.
#pragma once

#include <span>

namespace pugi {
class xml_node;
} // namespace pugi

namespace GenICam {
class INode;
} // namespace GenICam

namespace GenICam::impl {

class document_services;

class selected_nodes_container {
public:
    /// Run once, during resolution; the list lives in the document's arena.
    void resolve(INode& selector, document_services& services, const pugi::xml_node& element);
    std::span<INode* const> nodes() const { return nodes_; }

private:
    std::span<INode* const> nodes_;
};

} // namespace GenICam::impl
