// The Integer element's node classes: a constant, a value held in the node,
// a value delegated to another node through pValue, and a delegated value
// whose writes go to every pValueCopy target as well. The factory picks the
// class from the element's children (create_integer_node).
#pragma once

#include "genicam_parser/impl/implement_inode_integer_type.h"
#include "genicam_parser/impl/node_base_impl_dependent_cache.h"
#include "genicam_parser/impl/node_base_impl_value.h"

#include <cstdint>
#include <span>

namespace GenICam::impl {

class node_builder;

/// The element-to-class row of "Integer"; creates nothing for an element
/// with none of Value, pValue (an indexed Integer is a kind of its own).
void create_integer_node(node_builder& builder, pugi::xml_node element);

/// Value with ImposedAccessMode RO: every write is refused, even with 0x800.
class integer_constant_value_type final : public node_base_impl_dependent_cache,
                                          public implement_inode_Integer_type<integer_constant_value_type> {
public:
    integer_constant_value_type(document_services& services, pugi::xml_node element);

    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set&) override {}
    std::span<INode* const> get_selected_nodes() const override
    {
        return implement_inode_Integer_type::get_selected_nodes();
    }
    std::error_code set_val(std::int64_t value, std::uint32_t flags) override;

    expected<std::int64_t> read_value(std::uint32_t) { return value_; }
    std::error_code write_value(std::int64_t, std::uint32_t);
    expected<std::int64_t> default_min(std::uint32_t) const { return INT64_MIN; }
    expected<std::int64_t> default_max(std::uint32_t) const { return INT64_MAX; }
    expected<std::int64_t> default_inc(std::uint32_t) const { return 1; }
    INode* value_source() const { return nullptr; }

private:
    std::int64_t value_ = 0;
};

/// Value: a writable value held in the node.
class integer_floating_value_type final : public node_base_impl_value,
                                          public implement_inode_Integer_type<integer_floating_value_type> {
public:
    integer_floating_value_type(document_services& services, pugi::xml_node element);

    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set&) override {}
    std::span<INode* const> get_selected_nodes() const override
    {
        return implement_inode_Integer_type::get_selected_nodes();
    }

    expected<std::int64_t> read_value(std::uint32_t) { return value_; }
    /// An equal value changes nothing and notifies nobody.
    std::error_code write_value(std::int64_t value, std::uint32_t flags);
    expected<std::int64_t> default_min(std::uint32_t) const { return INT64_MIN; }
    expected<std::int64_t> default_max(std::uint32_t) const { return INT64_MAX; }
    expected<std::int64_t> default_inc(std::uint32_t) const { return 1; }
    INode* value_source() const { return nullptr; }

private:
    std::int64_t value_ = 0;
};

/// pValue: reads and writes the linked node; its limits default to the target's.
class integer_pValue_type final : public node_base_impl_dependent_cache,
                                  public implement_inode_Integer_type<integer_pValue_type> {
public:
    integer_pValue_type(document_services& services, pugi::xml_node element);

    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set& targets) override;
    INode* get_access_mode_source() const override { return value_node_; }
    std::span<INode* const> get_selected_nodes() const override
    {
        return implement_inode_Integer_type::get_selected_nodes();
    }

    expected<std::int64_t> read_value(std::uint32_t flags);
    std::error_code write_value(std::int64_t value, std::uint32_t flags);
    expected<std::int64_t> default_min(std::uint32_t flags) const;
    expected<std::int64_t> default_max(std::uint32_t flags) const;
    expected<std::int64_t> default_inc(std::uint32_t flags) const;
    INode* value_source() const { return value_node_; }

private:
    INode* value_node_ = nullptr;
};

/// pValue with pValueCopy: reads the pValue node, writes every target (the
/// pValue node among them) in document order, stopping at the first refusal.
class integer_pValueCopy_type final : public node_base_impl_dependent_cache,
                                      public implement_inode_Integer_type<integer_pValueCopy_type> {
public:
    integer_pValueCopy_type(document_services& services, pugi::xml_node element);

    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set& targets) override;
    INode* get_access_mode_source() const override { return value_node_; }
    std::span<INode* const> get_selected_nodes() const override
    {
        return implement_inode_Integer_type::get_selected_nodes();
    }

    expected<std::int64_t> read_value(std::uint32_t flags);
    std::error_code write_value(std::int64_t value, std::uint32_t flags);
    /// The largest Min of the targets; INT64_MIN without targets.
    expected<std::int64_t> default_min(std::uint32_t flags) const;
    /// The smallest Max of the targets; INT64_MAX without targets.
    expected<std::int64_t> default_max(std::uint32_t flags) const;
    expected<std::int64_t> default_inc(std::uint32_t flags) const;
    INode* value_source() const { return value_node_; }

    std::span<INode* const> copy_targets() const { return targets_; }

private:
    INode* value_node_ = nullptr;
    std::span<INode* const> targets_;
};

} // namespace GenICam::impl
