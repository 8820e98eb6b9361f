// GenICam::impl::struct_entry_type: a StructEntry element, an integer bit
// field inside the register its parent StructReg describes. Address, length,
// port, byte order, caching and pSelected come from the StructReg (the
// entry's own Cachable and AccessMode win), and so do pIsImplemented,
// pIsAvailable and pIsLocked (the entry's own win); the field bounds and Sign
// are the entry's own. The register bytes may sit in the port's register cache.
#pragma once

#include "genicam_parser/impl/address_eval.h"
#include "genicam_parser/impl/register_place_source.h"
#include "genicam_parser/impl/bit_field.h"
#include "genicam_parser/impl/implement_inode_iinteger.h"
#include "genicam_parser/impl/node_base_impl_value.h"
#include "genicam_parser/impl/register_port_access.h"
#include "genicam_parser/impl/selected_nodes_container.h"

namespace GenICam::impl {

class node_builder;

class struct_entry_type final : public node_base_impl_value,
                                public implement_inode_IInteger<struct_entry_type>,
                                public register_place_source {
public:
    expected<std::pair<std::int64_t, std::uint64_t>> current_place(std::uint32_t flags) const override
    {
        return register_.get_address_and_length(flags);
    }
    struct_entry_type(document_services& services, pugi::xml_node element);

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

    /// The element-to-class row of "StructEntry".
    static void create(node_builder& builder, pugi::xml_node element);

private:
    struct field_access {
        std::int64_t address;
        std::uint64_t length;
        bit_field field;
        std::uint64_t raw;
    };

    /// The StructReg's address and length, checked with the field before any
    /// byte is read, then the raw register value.
    expected<field_access> read_raw(std::uint32_t flags) const;
    unsigned field_width() const;

    register_port_access port_access_;
    register_address_eval register_;
    bool is_signed_ = false;
    selected_nodes_container selected_;
    bit_range bounds_;
};

} // namespace GenICam::impl
