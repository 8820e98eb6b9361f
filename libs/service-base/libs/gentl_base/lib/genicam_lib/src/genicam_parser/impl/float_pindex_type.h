// GenICam::impl::float_pIndex_type: a Float with pIndex, whose value is the
// entry of its value table that the index node's value selects (the default
// when none does). Reads and writes go to that entry's constant or linked
// node; nothing is cached, every access reads the index again.
#pragma once

#include "genicam_parser/impl/implement_inode_float_type.h"
#include "genicam_parser/impl/node_base_impl_value.h"
#include "genicam_parser/impl/value_eval_indexed.h"

namespace GenICam::impl {

class float_pIndex_type final : public node_base_impl_value, public implement_inode_Float_type<float_pIndex_type> {
public:
    using node_base_impl_value::node_base_impl_value;

    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set& targets) override;
    INode* get_access_mode_source() const override { return get_indexed_value_node(0); }
    /// pIndex, then the value it selects.
    void visit_value_sources(std::uint32_t flags, value_source_visitor& visitor) const override;

    // Each: own element, else the selected node's when it is a Float, else the default.
    FloatRepresentation_t get_representation() const override;
    std::string_view get_unit() const override;
    DisplayNotation_t get_display_notation() const override;
    std::int32_t get_display_precision() const override;

    /// 0x80000104 when pIndex did not resolve.
    expected<double> read_value(std::uint32_t flags);
    /// An equal constant changes nothing and notifies nobody.
    std::error_code write_value(double value, std::uint32_t flags);
    expected<double> default_min(std::uint32_t flags) const;
    expected<double> default_max(std::uint32_t flags) const;
    /// 0x80000004 unless the selected node gives one.
    expected<double> default_inc(std::uint32_t flags) const;
    INode* value_source() const { return get_indexed_value_node(0); }

    /// The selected entry's linked node; null for a constant entry or when the index cannot be read.
    INode* get_indexed_value_node(std::uint32_t flags) const;
    /// The pIndex node that chooses the entry; null when it did not resolve.
    INode* index_node() const { return index_node_; }

private:
    INode* index_node_ = nullptr;
    mutable value_eval_indexed values_;
};

} // namespace GenICam::impl
