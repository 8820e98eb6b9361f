// The Float element's node classes: a constant, a value held in the node and
// a value delegated to another node through pValue. The factory picks the
// class from the element's children (create_float_node).
#pragma once

#include "genicam_parser/impl/implement_inode_float_type.h"
#include "genicam_parser/impl/node_base_impl_dependent_cache.h"
#include "genicam_parser/impl/node_base_impl_value.h"

#include <cstdint>
#include <limits>

namespace GenICam::impl {

class node_builder;

/// The element-to-class row of "Float"; creates nothing for an element with
/// neither Value nor pValue (an indexed Float is a kind of its own).
void create_float_node(node_builder& builder, pugi::xml_node element);

/// Value with ImposedAccessMode RO: readable whatever its state links say.
class float_constant_value_type final : public node_base_impl_dependent_cache,
                                        public implement_inode_Float_type<float_constant_value_type> {
public:
    using node_base_impl_dependent_cache::node_base_impl_dependent_cache;

    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set&) override {}
    std::error_code set_val(double value, std::uint32_t flags) override;
    expected<double> get_val(std::uint32_t) override { return value_; }

    expected<double> read_value(std::uint32_t) const { return value_; }
    std::error_code write_value(double, std::uint32_t);
    expected<double> default_min(std::uint32_t) const { return std::numeric_limits<double>::lowest(); }
    expected<double> default_max(std::uint32_t) const { return std::numeric_limits<double>::max(); }
    expected<double> default_inc(std::uint32_t) const;
    INode* value_source() const { return nullptr; }

private:
    double value_ = 0.0;
};

/// Value: a writable value held in the node.
class float_floating_value_type final : public node_base_impl_value,
                                        public implement_inode_Float_type<float_floating_value_type> {
public:
    using node_base_impl_value::node_base_impl_value;

    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set&) override {}

    expected<double> read_value(std::uint32_t) const { return value_; }
    /// An equal value changes nothing and notifies nobody.
    std::error_code write_value(double value, std::uint32_t flags);
    expected<double> default_min(std::uint32_t) const { return std::numeric_limits<double>::lowest(); }
    expected<double> default_max(std::uint32_t) const { return std::numeric_limits<double>::max(); }
    expected<double> default_inc(std::uint32_t) const;
    INode* value_source() const { return nullptr; }

private:
    double value_ = 0.0;
};

/// pValue: reads and writes the linked node; its limits default to the target's.
class float_pValue_type final : public node_base_impl_dependent_cache,
                                public implement_inode_Float_type<float_pValue_type> {
public:
    using node_base_impl_dependent_cache::node_base_impl_dependent_cache;

    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set& targets) override;
    INode* get_access_mode_source() const override { return value_node_; }

    expected<double> read_value(std::uint32_t flags) const;
    /// Into an integer target the value is truncated toward zero.
    std::error_code write_value(double value, std::uint32_t flags);
    expected<double> default_min(std::uint32_t flags) const;
    expected<double> default_max(std::uint32_t flags) const;
    expected<double> default_inc(std::uint32_t flags) const;
    INode* value_source() const { return value_node_; }

private:
    INode* value_node_ = nullptr;
};

} // namespace GenICam::impl
