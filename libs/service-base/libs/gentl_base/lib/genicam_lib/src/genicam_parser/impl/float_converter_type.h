// GenICam::impl::float_converter_type: the Converter element, a float
// feature in front of another node (its pValue) whose value it converts
// with FormulaFrom when read and FormulaTo when written, after its own access
// check and, for a write, the check of the value against its range. Its range is the
// pValue's through FormulaFrom, as its Slope says; it has an increment only
// when IsLinear says Yes (the pValue's, unconverted).
#pragma once

#include "genicam_parser/impl/converter_impl.h"
#include "genicam_parser/impl/implement_inode_ifloat.h"
#include "genicam_parser/impl/node_base_impl_dependent_cache.h"

#include <cstdint>
#include <vector>

namespace GenICam::impl {

class node_builder;

class float_converter_type final : public node_base_impl_dependent_cache,
                                   public implement_inode_IFloat<float_converter_type> {
public:
    /// The factory row of "Converter".
    static void create(node_builder& builder, pugi::xml_node element);

    float_converter_type(document_services& services, pugi::xml_node element);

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

    std::error_code set_val(double value, std::uint32_t flags) override;
    expected<double> get_val(std::uint32_t flags) override;
    expected<double> get_min(std::uint32_t flags) override;
    expected<double> get_max(std::uint32_t flags) override;
    expected<double> get_inc(std::uint32_t flags) override;
    bool has_valid_value_set() const override;
    expected<std::vector<double>> get_valid_value_set(std::uint32_t flags) override;

private:
    converter::converter_impl converter_{false};
    Slope_t slope_;
};

} // namespace GenICam::impl
