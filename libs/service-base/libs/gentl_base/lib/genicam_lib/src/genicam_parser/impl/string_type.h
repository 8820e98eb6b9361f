// GenICam::impl::string_type: a String element, a text held by the node
// (Value) or forwarded to another string node (pValue). The constant may be
// changed in memory; the XML text never changes.
#pragma once

#include "genicam_parser/impl/implement_inode.h"
#include "genicam_parser/impl/node_base_impl_value.h"

#include <string>

namespace GenICam::impl {

class node_builder;

class string_type final : public node_base_impl_value, public implement_inode<string_type, IString> {
public:
    using node_base_impl_value::node_base_impl_value;

    INode* get_inode() override { return this; }
    /// A pValue that names no string node is logged; the node then holds an empty constant.
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set& targets) override;
    INode* get_access_mode_source() const override { return value_node_; }

    expected<std::string> get_val(std::uint32_t flags) override;
    /// The constant takes any length.
    std::error_code set_val(std::string_view value, std::uint32_t flags) override;
    expected<std::int64_t> get_max_length(std::uint32_t flags) override;

    /// The element-to-class row of "String".
    static void create(node_builder& builder, pugi::xml_node element);

private:
    IString* value_node_ = nullptr;
    std::string constant_;
};

} // namespace GenICam::impl
