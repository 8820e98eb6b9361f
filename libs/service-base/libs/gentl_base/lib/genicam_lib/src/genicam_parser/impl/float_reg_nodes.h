// The FloatReg element's node classes: an IEEE-754 single (4 bytes) or double
// (8 bytes) in a device register, reached through the port named by pPort.
// The constant variant has its address and length fixed at load; the dynamic
// one computes them at every access. The bytes live in the port's register
// cache, never in the node.
#pragma once

#include "genicam_parser/impl/address_eval.h"
#include "genicam_parser/impl/register_place_source.h"
#include "genicam_parser/impl/implement_inode.h"
#include "genicam_parser/impl/node_base_impl_value.h"
#include "genicam_parser/impl/register_port_access.h"

#include <cstdint>
#include <utility>

namespace GenICam::impl {

class node_builder;

/// The element-to-class row of "FloatReg".
void create_float_reg_node(node_builder& builder, pugi::xml_node element);

class float_reg_type_base : public node_base_impl_value,
                            public implement_inode<float_reg_type_base, IFloat>,
                            public register_place_source {
public:
    expected<std::pair<std::int64_t, std::uint64_t>> current_place(std::uint32_t flags) const override
    {
        return address_and_length(flags);
    }
    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set&) override {}
    void reset_value_cache() override;
    void on_polled() override { value_changed(false); }

    /// A 4-byte register receives the value rounded to a single; there is no range check.
    std::error_code set_val(double value, std::uint32_t flags) override;
    expected<double> get_val(std::uint32_t flags) override;
    /// The lowest finite single or double, by the register length.
    expected<double> get_min(std::uint32_t flags) override;
    expected<double> get_max(std::uint32_t flags) override;
    expected<double> get_inc(std::uint32_t flags) override;
    FloatRepresentation_t get_representation() const override;
    std::string_view get_unit() const override;
    DisplayNotation_t get_display_notation() const override;
    std::int32_t get_display_precision() const override;
    bool has_valid_value_set() const override { return false; }
    expected<std::vector<double>> get_valid_value_set(std::uint32_t flags) override;

protected:
    float_reg_type_base(document_services& services, pugi::xml_node element);
    ~float_reg_type_base() override = default;

    virtual expected<std::pair<std::int64_t, std::uint64_t>> address_and_length(std::uint32_t flags) const = 0;
    /// The length that gives Min and Max (read without flags; 4 when it cannot be read).
    virtual std::uint64_t width_length() const = 0;
    virtual void resolve_address(document_services& services, const pugi::xml_node& element) = 0;

private:
    /// Address and a length of 4 or 8 (another one is logged and refused).
    expected<std::pair<std::int64_t, std::uint64_t>> checked_address_and_length(std::uint32_t flags) const;

    register_port_access port_access_;
};

class float_reg_type_const_address final : public float_reg_type_base {
public:
    float_reg_type_const_address(document_services& services, pugi::xml_node element);

protected:
    expected<std::pair<std::int64_t, std::uint64_t>> address_and_length(std::uint32_t flags) const override;
    std::uint64_t width_length() const override { return register_.length; }
    void resolve_address(document_services&, const pugi::xml_node&) override {}

private:
    register_const_address_eval register_;
};

class float_reg_type_dyn final : public float_reg_type_base {
public:
    float_reg_type_dyn(document_services& services, pugi::xml_node element)
        : float_reg_type_base(services, element)
    {
    }

protected:
    expected<std::pair<std::int64_t, std::uint64_t>> address_and_length(std::uint32_t flags) const override;
    std::uint64_t width_length() const override;
    void resolve_address(document_services& services, const pugi::xml_node& element) override;

private:
    register_address_eval register_;
};

} // namespace GenICam::impl
