// GenICam::impl::float_swissknife_type: the SwissKnife element, a read-only
// float computed from its Formula over its variables.
#pragma once

#include "genicam_parser/impl/implement_inode_ifloat.h"
#include "genicam_parser/impl/node_base_impl_dependent_cache.h"
#include "genicam_parser/impl/swissknife_impl.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace GenICam::impl {

class node_builder;

class float_swissknife_type final : public node_base_impl_dependent_cache,
                                    public implement_inode_IFloat<float_swissknife_type> {
public:
    /// The factory row of "SwissKnife".
    static void create(node_builder& builder, pugi::xml_node element);

    /// Read-only: a contradicting ImposedAccessMode is logged.
    float_swissknife_type(document_services& services, pugi::xml_node element);

    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set& targets) override { swissknife_.variables().collect_variable_nodes(targets); }
    void visit_value_sources(std::uint32_t, value_source_visitor& visitor) const override
    {
        swissknife_.variables().visit_variable_nodes(visitor);
    }

    /// 0x80000004: a computed value cannot be written.
    std::error_code set_val(double value, std::uint32_t flags) override;
    expected<double> get_val(std::uint32_t flags) override;
    expected<double> get_min(std::uint32_t) override { return std::numeric_limits<double>::lowest(); }
    expected<double> get_max(std::uint32_t) override { return std::numeric_limits<double>::max(); }
    /// 0x80000004: a computed float has no increment.
    expected<double> get_inc(std::uint32_t flags) override;
    bool has_valid_value_set() const override { return false; }
    expected<std::vector<double>> get_valid_value_set(std::uint32_t flags) override;

private:
    converter::swissknife_impl swissknife_{false};
};

} // namespace GenICam::impl
