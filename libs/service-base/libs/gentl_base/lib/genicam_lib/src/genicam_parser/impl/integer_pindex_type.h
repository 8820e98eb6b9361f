// GenICam::impl::integer_pIndex_type: an Integer with pIndex, whose value is
// the entry of its value table that the index node's value selects (the
// default when none does). Reads and writes go to that entry's constant or
// linked node; nothing is cached, every access reads the index again.
#pragma once

#include "genicam_parser/impl/implement_inode_integer_type.h"
#include "genicam_parser/impl/node_base_impl_value.h"
#include "genicam_parser/impl/value_eval_indexed.h"

namespace GenICam::impl {

class integer_pIndex_type final : public node_base_impl_value,
                                  public implement_inode_Integer_type<integer_pIndex_type> {
public:
    integer_pIndex_type(document_services& services, pugi::xml_node element);

    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set& targets) override;
    INode* get_access_mode_source() const override { return get_indexed_value_node(0); }
    /// pIndex, then the value it selects.
    void visit_value_sources(std::uint32_t flags, value_source_visitor& visitor) const override;
    std::span<INode* const> get_selected_nodes() const override
    {
        return implement_inode_Integer_type::get_selected_nodes();
    }

    /// Own Representation, else the selected node's, else PureNumber.
    IntRepresentation_t get_representation() const override;
    /// Own Unit, else the selected node's, else empty.
    std::string_view get_unit() const override;

    /// 0x80000104 when pIndex did not resolve.
    expected<std::int64_t> read_value(std::uint32_t flags);
    /// An equal constant changes nothing and notifies nobody.
    std::error_code write_value(std::int64_t value, std::uint32_t flags);
    expected<std::int64_t> default_min(std::uint32_t flags) const;
    expected<std::int64_t> default_max(std::uint32_t flags) const;
    expected<std::int64_t> default_inc(std::uint32_t flags) const;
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
