// GenICam::impl::int_swissknife_type: the IntSwissKnife element, a read-only
// integer computed from its Formula over its variables. Register nodes also
// use one embedded in their element as part of their address.
#pragma once

#include "genicam_parser/impl/implement_inode_iinteger.h"
#include "genicam_parser/impl/node_base_impl_dependent_cache.h"
#include "genicam_parser/impl/selected_nodes_container.h"
#include "genicam_parser/impl/swissknife_impl.h"

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace GenICam::impl {

class node_builder;

class int_swissknife_type final : public node_base_impl_dependent_cache,
                                  public implement_inode_IInteger<int_swissknife_type> {
public:
    /// The factory row of "IntSwissKnife".
    static void create(node_builder& builder, pugi::xml_node element);

    /// Read-only: a contradicting ImposedAccessMode is logged.
    int_swissknife_type(document_services& services, pugi::xml_node element);

    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set& targets) override { swissknife_.variables().collect_variable_nodes(targets); }
    void visit_value_sources(std::uint32_t, value_source_visitor& visitor) const override
    {
        swissknife_.variables().visit_variable_nodes(visitor);
    }
    std::span<INode* const> get_selected_nodes() const override { return selected_.nodes(); }

    /// 0x80000004: a computed value cannot be written.
    std::error_code set_val(std::int64_t value, std::uint32_t flags) override;
    expected<std::int64_t> get_val(std::uint32_t flags) override;
    expected<std::int64_t> get_min(std::uint32_t) override { return std::numeric_limits<std::int64_t>::min(); }
    expected<std::int64_t> get_max(std::uint32_t) override { return std::numeric_limits<std::int64_t>::max(); }
    expected<std::int64_t> get_inc(std::uint32_t) override { return 1; }
    bool has_valid_value_set() const override { return false; }
    expected<std::vector<std::int64_t>> get_valid_value_set(std::uint32_t flags) override;

private:
    converter::swissknife_impl swissknife_{true};
    selected_nodes_container selected_;
};

} // namespace GenICam::impl
