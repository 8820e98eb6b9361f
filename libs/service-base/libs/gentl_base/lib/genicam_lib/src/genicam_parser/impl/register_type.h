// GenICam::impl::register_type: a Register element, raw access to a block of
// device bytes through the port named by pPort. Reads and writes go straight
// to the port (never through its register cache); the node keeps no bytes.
#pragma once

#include "genicam_parser/impl/address_eval.h"
#include "genicam_parser/impl/register_place_source.h"
#include "genicam_parser/impl/implement_inode.h"
#include "genicam_parser/impl/node_base_impl_value.h"

namespace GenICam::impl {

class node_builder;

class register_type final : public node_base_impl_value,
                            public implement_inode<register_type, IRegister>,
                            public register_place_source {
public:
    expected<std::pair<std::int64_t, std::uint64_t>> current_place(std::uint32_t flags) const override
    {
        return register_.get_address_and_length(flags);
    }
    register_type(document_services& services, pugi::xml_node element);

    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set&) override {}
    void on_polled() override { value_changed(false); }

    std::optional<std::uint64_t> get_polling_time() const override;
    /// Reads the first destination.size() bytes; 0x80000011 when longer than the register.
    std::error_code get(std::span<std::byte> destination, std::uint32_t flags) override;
    /// Writes source.size() bytes from the start; 0x80000011 when longer than the register.
    std::error_code set(std::span<const std::byte> source, std::uint32_t flags) override;
    expected<std::int64_t> get_address(std::uint32_t flags) override;
    expected<std::uint64_t> get_length(std::uint32_t flags) override;

    /// The element-to-class row of "Register".
    static void create(node_builder& builder, pugi::xml_node element);

private:
    /// Address and length, the length checked against the block bound.
    expected<std::pair<std::int64_t, std::uint64_t>> place(std::uint32_t flags) const;

    register_address_eval register_;
    IPort* port_ = nullptr;
};

} // namespace GenICam::impl
