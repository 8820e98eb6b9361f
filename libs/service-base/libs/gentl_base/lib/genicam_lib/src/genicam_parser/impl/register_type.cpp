// The Register node: raw block access through the port.
#include "genicam_parser/impl/register_type.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/block_register_length.h"
#include "genicam_parser/impl/child_lookup.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/node_factory.h"
#include "genicam_parser/impl/register_port_access.h"

namespace GenICam::impl {

// Reads and writes a block of device bytes at an address and length worked out afresh for each
// call. Resolution has to run first, since it readies the address source and finds the port; until
// a port is known, reads and writes end with not_implemented. From then on both take the same
// path: access check, place() for the bounded address and length, a size check against the
// caller's span, then the port.
register_type::register_type(document_services& services, pugi::xml_node element)
    : node_base_impl_value(services, element)
{
    // A Register without an AccessMode element is set to RW explicitly instead of keeping the mode
    // of the base class.
    set_actual_access_mode(find_child(element, "AccessMode") ? get_element_AccessMode(element) : Access_t::RW);
}

void register_type::create(node_builder& builder, pugi::xml_node element)
{
    builder.add_node<register_type>(element);
    builder.add_embedded_swissknives(element);
}

void register_type::do_resolve_references(document_services& services, pugi::xml_node element)
{
    register_.resolve_references(services, element, *this);
    report_block_length_at_load(*this, register_);
    port_ = resolve_port_interface(services, element);
    link_dependent(port_);
    if (auto interval = get_element_PollingTime(element)) {
        register_polling(*interval);
    }
}

std::optional<std::uint64_t> register_type::get_polling_time() const
{
    return get_element_PollingTime(element());
}

expected<std::pair<std::int64_t, std::uint64_t>> register_type::place(std::uint32_t flags) const
{
    auto place = register_.get_address_and_length(flags);
    if (!place) {
        return place;
    }
    // The bound is applied on each access as well as at load, because the length is evaluated
    // again by every call.
    if (auto refused = check_block_length(*this, place->second)) {
        return std::unexpected(refused);
    }
    return place;
}

std::error_code register_type::get(std::span<std::byte> destination, std::uint32_t flags)
{
    if (auto denied = check_access(false, flags)) {
        return denied;
    }
    if (port_ == nullptr) {
        return make_error_code(errors::not_implemented);
    }
    auto where = place(flags);
    if (!where) {
        return where.error();
    }
    // A shorter span is fine: with an 8-byte register, 4 bytes read its start, while 9 are refused
    // before the port is touched.
    if (destination.size() > where->second) {
        return make_error_code(errors::invalid_parameter);
    }
    auto read = port_->read(static_cast<std::uint64_t>(where->first), destination, flags);
    return read ? std::error_code{} : read.error();
}

std::error_code register_type::set(std::span<const std::byte> source, std::uint32_t flags)
{
    // The port is tested before the access mode here, so a node without a port answers
    // not_implemented even when writing is denied; get() tests in the opposite order.
    if (port_ == nullptr) {
        return make_error_code(errors::not_implemented);
    }
    if (auto denied = check_access(true, flags)) {
        return denied;
    }
    auto where = place(flags);
    if (!where) {
        return where.error();
    }
    if (source.size() > where->second) {
        return make_error_code(errors::invalid_parameter);
    }
    if (auto failure = port_->write(static_cast<std::uint64_t>(where->first), source, flags)) {
        return failure;
    }
    // Reached only after the port accepted the write, so a failed write announces no change.
    value_changed(false);
    return {};
}

// Goes around place(), so the address is reported even when the length would fail the block bound.
expected<std::int64_t> register_type::get_address(std::uint32_t flags)
{
    auto place = register_.get_address_and_length(flags);
    if (!place) {
        return std::unexpected(place.error());
    }
    return place->first;
}

expected<std::uint64_t> register_type::get_length(std::uint32_t flags)
{
    return register_.get_length(flags);
}

} // namespace GenICam::impl
