// GenICam::impl::string_reg_type: a StringReg element, a text stored in
// device memory. The node keeps the last text it read or wrote (with the
// address it belongs to) in its own cache, by its Cachable mode. The cache is
// changed by reads and writes without a lock: callers serialise their use of
// one StringReg node.
#pragma once

#include "genicam_parser/impl/address_eval.h"
#include "genicam_parser/impl/register_place_source.h"
#include "genicam_parser/impl/implement_inode.h"
#include "genicam_parser/impl/node_base_impl_value.h"

#include <string>

namespace GenICam::impl {

class node_builder;

/// The bytes last read from or written to a string register.
struct string_register_cache {
    IPort* port = nullptr;
    std::int64_t address = 0;
    /// May hold NUL bytes.
    std::string text;
    bool valid = false;
    CachingMode_t cachable = CachingMode_t::WriteThrough;
};

class string_reg_type final : public node_base_impl_value,
                              public implement_inode<string_reg_type, IString>,
                              public register_place_source {
public:
    expected<std::pair<std::int64_t, std::uint64_t>> current_place(std::uint32_t flags) const override
    {
        return register_.get_address_and_length(flags);
    }
    string_reg_type(document_services& services, pugi::xml_node element);

    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set&) override {}
    void reset_value_cache() override { cache_.valid = false; }
    void on_polled() override { value_changed(false); }

    /// Ends at the first NUL byte unless the flags hold 0x1000.
    expected<std::string> get_val(std::uint32_t flags) override;
    /// Adds one NUL byte when the text has none and is shorter than the
    /// register, unless the flags hold 0x1000; never pads the rest.
    std::error_code set_val(std::string_view value, std::uint32_t flags) override;
    /// The register length.
    expected<std::int64_t> get_max_length(std::uint32_t flags) override;

    /// The element-to-class row of "StringReg".
    static void create(node_builder& builder, pugi::xml_node element);

private:
    /// Address and length, the length checked against the block bound.
    expected<std::pair<std::int64_t, std::uint64_t>> place(std::uint32_t flags) const;
    expected<std::string> read_device(std::int64_t address, std::uint64_t length, std::uint32_t flags) const;
    expected<std::string> read_cached(std::int64_t address, std::uint64_t length, std::uint32_t flags);
    std::error_code write_cached(std::int64_t address, std::string_view bytes, std::uint32_t flags);

    register_address_eval register_;
    string_register_cache cache_;
};

} // namespace GenICam::impl
