// The IntReg node classes and their factory row.
#include "genicam_parser/impl/int_reg_nodes.h"

#include "genicam_parser/access_flags.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/child_lookup.h"
#include "genicam_parser/impl/constant_address.h"
#include "genicam_parser/impl/document_services.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/evaluation_guard.h"
#include "genicam_parser/impl/node_factory.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/impl/register_conversions.h"
#include "genicam_parser/impl/value_checks.h"
#include "genicam_parser/impl/value_parsers.h"

#include <array>

namespace GenICam::impl {

namespace {

// Exposes an integer held in 1 to 8 bytes of a device register. The factory picks the class by
// whether the address is constant; both classes share a base that runs each access in a fixed
// order: access check, place lookup, length check, port transfer, with the conversion between
// bytes and integer next to the transfer. The derived classes supply only the address and length.
// References must be resolved before the first access, since that step binds the port. The node
// keeps no copy of the value.
bool valid_length(std::uint64_t length)
{
    return length >= 1 && length <= max_integer_register_length;
}

// A constant length the register can never use is reported once, at load;
// every access then fails with 0x80000102.
void report_length_at_load(const node_base_data& node, std::uint64_t length)
{
    if (!valid_length(length)) {
        log_parser_error("{}. Invalid Length value={} out of range [1;8].", node.describe(), length);
    }
}

} // namespace

void create_int_reg_node(node_builder& builder, pugi::xml_node element)
{
    if (has_constant_address(element)) {
        builder.add_node<int_reg_type_const_address>(element);
        return;
    }
    builder.add_node<int_reg_type_dyn>(element);
    // The constant branch has returned by now: only a dynamic address can be built from
    // IntSwissKnife elements embedded in the register.
    builder.add_embedded_swissknives(element);
}

int_reg_type_base::int_reg_type_base(document_services& services, pugi::xml_node element)
    : node_base_impl_value(services, element)
    // Any other option value than 0 asks for uncached registers.
    , port_access_(register_port_access::from_element(element, services.default_caching_option == 0
                                                                   ? CachingMode_t::WriteThrough
                                                                   : CachingMode_t::NoCache))
    , is_signed_(get_element_Sign(element).value_or(Sign_t::Unsigned) == Sign_t::Signed)
{
    // Without an AccessMode element the mode left by the base constructor stays in force.
    if (find_child(element, "AccessMode")) {
        set_actual_access_mode(get_element_AccessMode(element));
    }
}

void int_reg_type_base::do_resolve_references(document_services& services, pugi::xml_node element)
{
    IPort* port = resolve_port_interface(services, element);
    link_dependent(port);
    port_access_.bind_port(port);
    selected_.resolve(*this, services, element);
    if (auto interval = get_element_PollingTime(element)) {
        register_polling(*interval);
    }
    // This call is virtual, so it cannot move into the base constructor: the derived register_
    // does not exist there yet. The constant variant does nothing here.
    resolve_address(services, element);
}

expected<std::pair<std::int64_t, std::uint64_t>> int_reg_type_base::checked_address_and_length(
    std::uint32_t flags) const
{
    auto place = address_and_length(flags);
    // A failed lookup keeps its own error; only a place that was found but has a length such as 0
    // or 9 becomes index_out_of_range. The callers rely on this check, because they cut a span of
    // that length out of a fixed buffer.
    if (place && !valid_length(place->second)) {
        log_parser_error("{}. Invalid Length value={} out of range [1;8].", describe(), place->second);
        return std::unexpected(make_error_code(errors::index_out_of_range));
    }
    return place;
}

expected<std::int64_t> int_reg_type_base::get_val(std::uint32_t flags)
{
    // Lives until the function returns, so it covers the address evaluation as well as the port
    // read.
    const access_scope access;
    if (auto denied = check_access(false, flags)) {
        return std::unexpected(denied);
    }
    auto place = checked_address_and_length(flags);
    if (!place) {
        return std::unexpected(place.error());
    }
    std::array<std::byte, max_integer_register_length> buffer{};
    const auto bytes = std::span(buffer).first(place->second);
    if (auto failure = port_access_.read_bytes(place->first, bytes, flags)) {
        return std::unexpected(failure);
    }
    // The sign setting decides the reading: a one-byte register holding 0xFF gives -1 when signed
    // and 255 when unsigned.
    return bytes_to_int64(port_access_.endianess, bytes, is_signed_);
}

std::error_code int_reg_type_base::set_val(std::int64_t value, std::uint32_t flags)
{
    const access_scope access;
    if (auto denied = check_access(true, flags)) {
        return denied;
    }
    // The place is needed before the value can be judged, since its length sets the number of
    // bits.
    auto place = checked_address_and_length(flags);
    if (!place) {
        return place.error();
    }
    // Storing only the low bytes of a value that does not fit would change it silently.
    if ((flags & access_flags::skip_value_check) == 0 &&
        !fits_in_bits(value, static_cast<unsigned>(8 * place->second), is_signed_)) {
        // A 2-byte unsigned register has 16 bits, so 65536 is refused here before anything reaches
        // the port. With the skip flag its two low bytes, both zero, would be written instead.
        return refuse_write(describe(), value, errors::out_of_range);
    }
    std::array<std::byte, max_integer_register_length> buffer{};
    const auto bytes = std::span(buffer).first(place->second);
    uint64_to_bytes(port_access_.endianess, static_cast<std::uint64_t>(value), bytes);
    // A failed write leaves before value_changed, so no change is announced for it.
    if (auto failure = port_access_.write_bytes(place->first, bytes, flags)) {
        return failure;
    }
    // The port already holds (or dropped) the written bytes.
    value_changed(true);
    return {};
}

expected<std::int64_t> int_reg_type_base::get_min(std::uint32_t)
{
    const std::uint64_t length = width_length();
    // Keeps the bit count passed on between 8 and 64. A signed length of 2 gives 16 bits and a
    // minimum of -32768; unsigned gives 0.
    if (!valid_length(length)) {
        return std::unexpected(make_error_code(errors::index_out_of_range));
    }
    return min_for_bits(static_cast<unsigned>(8 * length), is_signed_);
}

expected<std::int64_t> int_reg_type_base::get_max(std::uint32_t)
{
    const std::uint64_t length = width_length();
    if (!valid_length(length)) {
        return std::unexpected(make_error_code(errors::index_out_of_range));
    }
    // For a length of 2 this is 32767 when signed and 65535 when unsigned.
    return max_for_bits(static_cast<unsigned>(8 * length), is_signed_);
}

expected<std::vector<std::int64_t>> int_reg_type_base::get_valid_value_set(std::uint32_t)
{
    return std::unexpected(make_error_code(errors::not_implemented));
}

void int_reg_type_base::reset_value_cache()
{
    // Drops only this register's own byte range from the port's cache. If the address cannot be
    // computed there is no range to name, and nothing is dropped.
    if (auto place = address_and_length(0)) {
        port_access_.invalidate(place->first, place->second);
    }
}

int_reg_type_const_address::int_reg_type_const_address(document_services& services, pugi::xml_node element)
    : int_reg_type_base(services, element)
    , register_(element)
{
    // A Length that did not parse was reported already.
    if (parse_length(get_element_text(element, "Length"))) {
        report_length_at_load(*this, register_.length);
    }
}

expected<std::pair<std::int64_t, std::uint64_t>> int_reg_type_const_address::address_and_length(
    std::uint32_t) const
{
    // Cannot fail, so a bad constant length comes to light only in the check that the base makes
    // on each access.
    return std::pair{register_.address, register_.length};
}

void int_reg_type_dyn::resolve_address(document_services& services, const pugi::xml_node& element)
{
    // Must come first, because get_length depends on the resolved references. A linked length is
    // not reported at load, as its value can differ at each access.
    register_.resolve_references(services, element, *this);
    if (auto length = register_.get_length(0); length && !register_.has_length_link()) {
        report_length_at_load(*this, *length);
    }
}

expected<std::pair<std::int64_t, std::uint64_t>> int_reg_type_dyn::address_and_length(std::uint32_t flags) const
{
    return register_.get_address_and_length(flags);
}

std::uint64_t int_reg_type_dyn::width_length() const
{
    // With the fallback of 4 an unsigned register reports 0 to 4294967295 while its length is
    // unreadable. Reads and writes do not use this fallback; they take the length from
    // address_and_length.
    return register_.get_length(0).value_or(4);
}

} // namespace GenICam::impl
