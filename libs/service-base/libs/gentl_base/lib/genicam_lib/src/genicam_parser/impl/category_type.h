// GenICam::impl::category_type: a Category element, a group of features for
// presentation. It lists the nodes its pFeature children name; categories
// below categories form the document's feature tree. Immutable after
// resolution; the feature array lives in the document's arena.
#pragma once

#include "genicam_parser/impl/implement_inode.h"
#include "genicam_parser/impl/node_base_impl_readonly.h"

#include <span>
#include <vector>

namespace GenICam::impl {

class node_builder;

class category_type final : public node_base_impl_readonly, public implement_inode<category_type, ICategory> {
public:
    category_type(document_services& services, pugi::xml_node element);

    INode* get_inode() override { return this; }
    /// Names that match no node are logged and left out, so the list has no holes.
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set& targets) override;

    std::span<INode* const> get_features() const override { return features_; }
    /// Each category is descended into once, so categories that contain
    /// themselves, directly or through others, still give a finite list.
    std::vector<INode*> get_all_features() const override;

    /// The element-to-class row of "Category".
    static void create(node_builder& builder, pugi::xml_node element);

private:
    std::span<INode*> features_;
};

} // namespace GenICam::impl
