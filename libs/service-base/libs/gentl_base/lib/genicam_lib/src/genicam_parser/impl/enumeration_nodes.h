// The Enumeration element's node classes: the integer value held in the node
// (Value) or delegated to another node (pValue); the selected entry is the
// first entry whose Value equals it. An enumeration none of whose entries is
// implemented (available) is not implemented (available) itself; its whole
// state is kept until a node it was read from changes. The factory picks the
// class from the element's children (create_enumeration_node).
#pragma once

#include "genicam_parser/impl/implement_inode_ienumeration.h"
#include "genicam_parser/impl/node_base_impl_dependent_cache.h"
#include "genicam_parser/impl/node_base_impl_value.h"

#include <cstdint>

namespace GenICam::impl {

class node_builder;

/// The element-to-class row of "Enumeration"; nothing without Value or pValue.
void create_enumeration_node(node_builder& builder, pugi::xml_node element);

class enumeration_Value_type final : public node_base_impl_value,
                                     public implement_inode_IEnumeration<enumeration_Value_type> {
public:
    enumeration_Value_type(document_services& services, pugi::xml_node element);

    INode* get_inode() override { return this; }
    node_state state(std::uint32_t flags) const override { return whole_state(flags); }
    node_state access_state(std::uint32_t flags) const override { return whole_state(flags); }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void reset_value_cache() override { forget_entry_states(); }
    void collect_value_links(node_set&) override {}
    std::span<INode* const> get_selected_nodes() const override
    {
        return implement_inode_IEnumeration::get_selected_nodes();
    }

    expected<std::int64_t> read_value(std::uint32_t) const { return value_; }
    /// An equal value changes nothing and notifies nobody.
    std::error_code write_value(std::int64_t value, std::uint32_t flags);

private:
    std::int64_t value_ = 0;
};

class enumeration_pValue_type final : public node_base_impl_dependent_cache,
                                      public implement_inode_IEnumeration<enumeration_pValue_type> {
public:
    enumeration_pValue_type(document_services& services, pugi::xml_node element);

    INode* get_inode() override { return this; }
    node_state state(std::uint32_t flags) const override { return whole_state(flags); }
    node_state access_state(std::uint32_t flags) const override { return whole_state(flags); }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void invalidate_cache() override { forget_entry_states(); }
    void collect_value_links(node_set& targets) override;
    INode* get_access_mode_source() const override { return value_node_; }
    std::span<INode* const> get_selected_nodes() const override
    {
        return implement_inode_IEnumeration::get_selected_nodes();
    }

    expected<std::int64_t> read_value(std::uint32_t flags) const;
    std::error_code write_value(std::int64_t value, std::uint32_t flags);

private:
    INode* value_node_ = nullptr;
};

} // namespace GenICam::impl
