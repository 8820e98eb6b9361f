// The MaskedIntReg node classes and their factory row.
#include "genicam_parser/impl/masked_int_reg_nodes.h"

#include "genicam_parser/access_flags.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/child_lookup.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/evaluation_guard.h"
#include "genicam_parser/impl/node_factory.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/impl/register_conversions.h"
#include "genicam_parser/impl/value_checks.h"
#include "genicam_parser/impl/value_parsers.h"

namespace GenICam::impl {

namespace {

// Creates the nodes for a bit field inside an integer register and carries out their reads and
// writes. An element with an Address and no pAddress, IntSwissKnife or pIndex gets the
// constant-address class, others the one that computes it. The base class does the remaining work
// through the virtual address() and resolve_address(). Its constructor fixes length, sign and
// field, while the port is bound later in do_resolve_references, which must run before any access.
// Without a usable field, reads, writes and limits are refused.
bool has_constant_masked_address(const pugi::xml_node& element)
{
    return find_child(element, "Address") && !find_child(element, "pAddress") && !find_child(element, "IntSwissKnife") &&
           !find_child(element, "pIndex");
}

// The common answer of reads and limits when the field was rejected at load.
std::unexpected<std::error_code> refused()
{
    return std::unexpected(make_error_code(errors::index_out_of_range));
}

} // namespace

void create_masked_int_reg_node(node_builder& builder, pugi::xml_node element)
{
    if (has_constant_masked_address(element)) {
        builder.add_node<masked_int_reg_type_const_address>(element);
        return;
    }
    builder.add_node<masked_int_reg_type_dyn_address>(element);
    // Needed only on this path, as an IntSwissKnife child already rules out the constant variant.
    builder.add_embedded_swissknives(element);
}

masked_int_reg_type_base::masked_int_reg_type_base(document_services& services, pugi::xml_node element)
    : node_base_impl_value(services, element)
    , port_access_(register_port_access::from_element(element, CachingMode_t::WriteThrough))
    , is_signed_(get_element_Sign(element).value_or(Sign_t::Unsigned) == Sign_t::Signed)
{
    // When nothing can be parsed, length_ keeps its default of 4, which passes the range check
    // below.
    if (auto length = parse_length(get_element_text(element, "Length"))) {
        length_ = *length;
    } else {
        log_parser_error("{}. Failed to parse 'Length' XML element.", describe());
    }
    // A wrong length would put the field at the wrong bytes of the register
    // (or beyond the value buffer): the node refuses every access instead.
    if (length_ < 1 || length_ > max_integer_register_length) {
        log_parser_error("{}. Invalid Length value={} out of range [1;8].", describe(), length_);
    } else {
        // Needs the byte order already read into port_access_ and a checked length. If the bounds
        // are refused the field stays empty, just as after a bad length.
        field_ = make_bit_field(element, port_access_.endianess, length_);
    }
    // Without this child no mode is stored, and access_mode() falls back to its other sources and
    // finally to RW. An ImposedAccessMode stored earlier is kept; a differing mode here is only
    // logged.
    if (find_child(element, "AccessMode")) {
        set_actual_access_mode(get_element_AccessMode(element));
    }
}

void masked_int_reg_type_base::do_resolve_references(document_services& services, pugi::xml_node element)
{
    IPort* port = resolve_port_interface(services, element);
    // A null port is ignored by link_dependent, so no check is needed before it.
    link_dependent(port);
    port_access_.bind_port(port);
    selected_.resolve(*this, services, element);
    if (auto interval = get_element_PollingTime(element)) {
        register_polling(*interval);
    }
    resolve_address(services, element);
}

expected<std::pair<std::int64_t, std::uint64_t>> masked_int_reg_type_base::read_raw(std::uint32_t flags) const
{
    if (!field_) {
        return refused();
    }
    auto place = address(flags);
    if (!place) {
        return std::unexpected(place.error());
    }
    auto raw = port_access_.read_uint(*place, length_, flags);
    if (!raw) {
        return std::unexpected(raw.error());
    }
    // The address travels with the value so that set_val writes to the very place it read;
    // computing a dynamic address again could give another one.
    return std::pair{*place, *raw};
}

expected<std::int64_t> masked_int_reg_type_base::get_val(std::uint32_t flags)
{
    const access_scope access;
    // Comes before read_raw, so a denied access evaluates no address and reads nothing from the
    // port.
    if (auto denied = check_access(false, flags)) {
        return std::unexpected(denied);
    }
    auto raw = read_raw(flags);
    if (!raw) {
        return std::unexpected(raw.error());
    }
    // Dereferencing the field is valid here because read_raw has already failed if it is empty.
    return extract_bit_field(*field_, !is_signed_, raw->second);
}

std::error_code masked_int_reg_type_base::set_val(std::int64_t value, std::uint32_t flags)
{
    const access_scope access;
    if (auto denied = check_access(true, flags)) {
        return denied;
    }
    // Merging only the low bits of a value that does not fit would change it silently.
    if (field_ && (flags & access_flags::skip_value_check) == 0 &&
        !fits_in_bits(value, field_->width(), is_signed_)) {
        // A 3-bit unsigned field holds 0 to 7, so 8 is refused before the register is read. With
        // an empty field this check is skipped and read_raw refuses the write instead.
        return refuse_write(describe(), value, errors::out_of_range);
    }
    // A failed read leaves the register untouched.
    auto raw = read_raw(flags);
    if (!raw) {
        return raw.error();
    }
    const std::uint64_t merged = insert_bit_field(*field_, value, raw->second);
    if (auto failure = port_access_.write_uint(raw->first, merged, length_, flags)) {
        return failure;
    }
    // Reached only after the port accepted the write, so a failed one reports no change.
    value_changed(true);
    return {};
}

expected<std::int64_t> masked_int_reg_type_base::get_min(std::uint32_t)
{
    if (!field_) {
        return refused();
    }
    // Follows from the field alone, without reading the register: 4 bits give -8 to 7 when signed
    // and 0 to 15 when unsigned.
    return min_for_bits(field_->width(), is_signed_);
}

expected<std::int64_t> masked_int_reg_type_base::get_max(std::uint32_t)
{
    if (!field_) {
        return refused();
    }
    return max_for_bits(field_->width(), is_signed_);
}

expected<std::vector<std::int64_t>> masked_int_reg_type_base::get_valid_value_set(std::uint32_t)
{
    return std::unexpected(make_error_code(errors::not_implemented));
}

void masked_int_reg_type_base::reset_value_cache()
{
    // If the address cannot be computed there is no known place to invalidate, and the cache is
    // left as it is without a message.
    if (auto place = address(0)) {
        port_access_.invalidate(*place, length_);
    }
}

masked_int_reg_type_const_address::masked_int_reg_type_const_address(document_services& services,
                                                                     pugi::xml_node element)
    : masked_int_reg_type_base(services, element)
    , address_(get_element_const_address_sum(element))
{
}

expected<std::int64_t> masked_int_reg_type_dyn_address::address(std::uint32_t flags) const
{
    // An error here makes read_raw stop before the port is touched, for writes as well as reads.
    return address_.calc_address(length(), flags);
}

void masked_int_reg_type_dyn_address::resolve_address(document_services& services, const pugi::xml_node& element)
{
    address_.resolve_references(services, element, *this);
}

} // namespace GenICam::impl
