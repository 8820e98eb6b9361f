// The IntReg element's node classes: a signed or unsigned integer of 1 to 8
// bytes in a device register, reached through the port named by pPort. The
// constant variant has its address and length fixed at load; the dynamic one
// computes them at every access (pAddress, IntSwissKnife, pIndex, pLength).
// The bytes live in the port's register cache, never in the node, so the
// node has no state that changes after resolution.
#pragma once

#include "genicam_parser/impl/address_eval.h"
#include "genicam_parser/impl/implement_inode_iinteger.h"
#include "genicam_parser/impl/node_base_impl_value.h"
#include "genicam_parser/impl/register_place_source.h"
#include "genicam_parser/impl/register_port_access.h"
#include "genicam_parser/impl/selected_nodes_container.h"

#include <cstdint>
#include <utility>

namespace GenICam::impl {

class node_builder;

/// The element-to-class row of "IntReg".
void create_int_reg_node(node_builder& builder, pugi::xml_node element);

class int_reg_type_base : public node_base_impl_value,
                          public implement_inode_IInteger<int_reg_type_base>,
                          public register_place_source {
public:
    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set&) override {}
    void reset_value_cache() override;
    void on_polled() override { value_changed(false); }
    std::span<INode* const> get_selected_nodes() const override { return selected_.nodes(); }

    /// A value the register's width and sign cannot hold is refused with
    /// 0x80000110 (unless flag 0x400 skips the check; the low bytes are then written).
    std::error_code set_val(std::int64_t value, std::uint32_t flags) override;
    expected<std::int64_t> get_val(std::uint32_t flags) override;
    /// The range of the register's width and sign.
    expected<std::int64_t> get_min(std::uint32_t flags) override;
    expected<std::int64_t> get_max(std::uint32_t flags) override;
    expected<std::int64_t> get_inc(std::uint32_t) override { return 1; }
    bool has_valid_value_set() const override { return false; }
    expected<std::vector<std::int64_t>> get_valid_value_set(std::uint32_t flags) override;

    const register_port_access& port_access() const { return port_access_; }
    expected<std::pair<std::int64_t, std::uint64_t>> current_place(std::uint32_t flags) const override
    {
        return address_and_length(flags);
    }

protected:
    int_reg_type_base(document_services& services, pugi::xml_node element);
    ~int_reg_type_base() override = default;

    virtual expected<std::pair<std::int64_t, std::uint64_t>> address_and_length(std::uint32_t flags) const = 0;
    /// The length that gives Min and Max (read without flags).
    virtual std::uint64_t width_length() const = 0;
    virtual void resolve_address(document_services& services, const pugi::xml_node& element) = 0;

private:
    /// Address and length of an access, with the length checked (and logged when refused).
    expected<std::pair<std::int64_t, std::uint64_t>> checked_address_and_length(std::uint32_t flags) const;

    register_port_access port_access_;
    bool is_signed_ = false;
    selected_nodes_container selected_;
};

class int_reg_type_const_address final : public int_reg_type_base {
public:
    int_reg_type_const_address(document_services& services, pugi::xml_node element);

protected:
    expected<std::pair<std::int64_t, std::uint64_t>> address_and_length(std::uint32_t flags) const override;
    std::uint64_t width_length() const override { return register_.length; }
    void resolve_address(document_services&, const pugi::xml_node&) override {}

private:
    register_const_address_eval register_;
};

class int_reg_type_dyn final : public int_reg_type_base {
public:
    int_reg_type_dyn(document_services& services, pugi::xml_node element)
        : int_reg_type_base(services, element)
    {
    }

protected:
    expected<std::pair<std::int64_t, std::uint64_t>> address_and_length(std::uint32_t flags) const override;
    /// The pLength value read without flags; 4 when that read fails.
    std::uint64_t width_length() const override;
    void resolve_address(document_services& services, const pugi::xml_node& element) override;

private:
    register_address_eval register_;
};

} // namespace GenICam::impl
