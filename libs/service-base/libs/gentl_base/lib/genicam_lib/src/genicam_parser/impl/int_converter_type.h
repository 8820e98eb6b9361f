// GenICam::impl::int_converter_type: the IntConverter element, an integer
// feature in front of another node (its pValue) whose value it converts
// with FormulaFrom when read and FormulaTo when written, after its own access
// check and, for a write, the check of the value against its range. Its range is the
// pValue's through FormulaFrom, as its Slope says; its increment is 1.
#pragma once

#include "genicam_parser/impl/converter_impl.h"
#include "genicam_parser/impl/implement_inode_iinteger.h"
#include "genicam_parser/impl/node_base_impl_dependent_cache.h"
#include "genicam_parser/impl/selected_nodes_container.h"

#include <cstdint>
#include <span>
#include <vector>

namespace GenICam::impl {

class node_builder;

class int_converter_type final : public node_base_impl_dependent_cache,
                                 public implement_inode_IInteger<int_converter_type> {
public:
    /// The factory row of "IntConverter".
    static void create(node_builder& builder, pugi::xml_node element);

    int_converter_type(document_services& services, pugi::xml_node element);

    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set& targets) override;
    INode* get_access_mode_source() const override { return converter_.value_node(); }
    void visit_value_sources(std::uint32_t, value_source_visitor& visitor) const override
    {
        INode* value_node = converter_.value_node();
        if (value_node == nullptr || visitor.visit(*value_node)) {
            converter_.variables().visit_variable_nodes(visitor);
        }
    }
    std::span<INode* const> get_selected_nodes() const override { return selected_.nodes(); }

    std::error_code set_val(std::int64_t value, std::uint32_t flags) override;
    expected<std::int64_t> get_val(std::uint32_t flags) override;
    expected<std::int64_t> get_min(std::uint32_t flags) override;
    expected<std::int64_t> get_max(std::uint32_t flags) override;
    expected<std::int64_t> get_inc(std::uint32_t) override { return 1; }
    bool has_valid_value_set() const override;
    expected<std::vector<std::int64_t>> get_valid_value_set(std::uint32_t flags) override;

private:
    converter::converter_impl converter_{true};
    selected_nodes_container selected_;
    Slope_t slope_;
};

} // namespace GenICam::impl
