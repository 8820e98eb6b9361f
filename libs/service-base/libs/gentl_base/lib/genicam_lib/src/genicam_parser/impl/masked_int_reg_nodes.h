// The MaskedIntReg element's node classes: a bit field inside a register of
// 1 to 8 bytes, reached through the port named by pPort. Writing reads the
// register, replaces the field's bits and writes the register back (not
// atomic with respect to other writers of the same register). The constant
// variant has its address fixed at load; the dynamic one computes it at
// every access.
#pragma once

#include "genicam_parser/impl/address_eval.h"
#include "genicam_parser/impl/register_place_source.h"
#include "genicam_parser/impl/bit_field.h"
#include "genicam_parser/impl/implement_inode_iinteger.h"
#include "genicam_parser/impl/node_base_impl_value.h"
#include "genicam_parser/impl/register_port_access.h"
#include "genicam_parser/impl/selected_nodes_container.h"

#include <cstdint>
#include <optional>

namespace GenICam::impl {

class node_builder;

/// The element-to-class row of "MaskedIntReg".
void create_masked_int_reg_node(node_builder& builder, pugi::xml_node element);

class masked_int_reg_type_base : public node_base_impl_value,
                                 public implement_inode_IInteger<masked_int_reg_type_base>,
                                 public register_place_source {
public:
    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set&) override {}
    void reset_value_cache() override;
    void on_polled() override { value_changed(false); }
    std::span<INode* const> get_selected_nodes() const override { return selected_.nodes(); }

    /// A value the field's width and sign cannot hold is refused with
    /// 0x80000110 (unless flag 0x400 skips the check; the low bits are then written).
    std::error_code set_val(std::int64_t value, std::uint32_t flags) override;
    expected<std::int64_t> get_val(std::uint32_t flags) override;
    /// The range of the field's width and sign.
    expected<std::int64_t> get_min(std::uint32_t flags) override;
    expected<std::int64_t> get_max(std::uint32_t flags) override;
    expected<std::int64_t> get_inc(std::uint32_t) override { return 1; }
    bool has_valid_value_set() const override { return false; }
    expected<std::vector<std::int64_t>> get_valid_value_set(std::uint32_t flags) override;

    std::uint64_t length() const { return length_; }
    expected<std::pair<std::int64_t, std::uint64_t>> current_place(std::uint32_t flags) const override
    {
        auto at = address(flags);
        if (!at)
            return std::unexpected(at.error());
        return std::pair{*at, length_};
    }
    /// Empty when the element's length or bounds were refused at load.
    const std::optional<bit_field>& field() const { return field_; }

protected:
    masked_int_reg_type_base(document_services& services, pugi::xml_node element);
    ~masked_int_reg_type_base() override = default;

    virtual expected<std::int64_t> address(std::uint32_t flags) const = 0;
    virtual void resolve_address(document_services& services, const pugi::xml_node& element) = 0;

private:
    /// The address and raw register value of an access to a usable field.
    expected<std::pair<std::int64_t, std::uint64_t>> read_raw(std::uint32_t flags) const;

    register_port_access port_access_;
    selected_nodes_container selected_;
    std::uint64_t length_ = 4;
    bool is_signed_ = false;
    std::optional<bit_field> field_;
};

class masked_int_reg_type_const_address final : public masked_int_reg_type_base {
public:
    masked_int_reg_type_const_address(document_services& services, pugi::xml_node element);

protected:
    expected<std::int64_t> address(std::uint32_t) const override { return address_; }
    void resolve_address(document_services&, const pugi::xml_node&) override {}

private:
    std::int64_t address_;
};

class masked_int_reg_type_dyn_address final : public masked_int_reg_type_base {
public:
    masked_int_reg_type_dyn_address(document_services& services, pugi::xml_node element)
        : masked_int_reg_type_base(services, element)
    {
    }

protected:
    /// pIndex terms without Offset step by the register length.
    expected<std::int64_t> address(std::uint32_t flags) const override;
    void resolve_address(document_services& services, const pugi::xml_node& element) override;

private:
    address_eval address_;
};

} // namespace GenICam::impl
