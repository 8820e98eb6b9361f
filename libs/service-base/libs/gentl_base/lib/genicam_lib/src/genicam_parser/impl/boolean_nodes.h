// The Boolean element's node classes: a true/false feature mapped onto an
// integer (OnValue for true, OffValue for false), held either in the node
// itself (Value) or in another node (pValue). The factory picks the class
// from the element's children (create_boolean_node).
#pragma once

#include "genicam_parser/impl/implement_inode_boolean.h"
#include "genicam_parser/impl/node_base_impl_dependent_cache.h"
#include "genicam_parser/impl/node_base_impl_value.h"

#include <cstdint>

namespace GenICam::impl {

class node_builder;

/// The element-to-class row of "Boolean": pValue before Value; nothing without either.
void create_boolean_node(node_builder& builder, pugi::xml_node element);

/// Value: the integer is held by the node.
class boolean_Value_type final : public node_base_impl_value, public implement_inode_boolean<boolean_Value_type> {
public:
    boolean_Value_type(document_services& services, pugi::xml_node element);

    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set&) override {}
    std::span<INode* const> get_selected_nodes() const override { return selected_nodes(); }

    /// An equal stored integer changes nothing and notifies nobody.
    std::error_code set_val(bool value, std::uint32_t flags) override;
    expected<bool> get_val(std::uint32_t flags) override;

private:
    std::int64_t value_ = 0;
};

/// pValue: translates between bool and the linked node's integer.
class boolean_pValue_type final : public node_base_impl_dependent_cache,
                                  public implement_inode_boolean<boolean_pValue_type> {
public:
    boolean_pValue_type(document_services& services, pugi::xml_node element);

    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set& targets) override;
    std::span<INode* const> get_selected_nodes() const override { return selected_nodes(); }
    INode* get_access_mode_source() const override { return value_node_; }

    /// 0x80000104 when pValue did not resolve.
    std::error_code set_val(bool value, std::uint32_t flags) override;
    expected<bool> get_val(std::uint32_t flags) override;

private:
    INode* value_node_ = nullptr;
};

} // namespace GenICam::impl
