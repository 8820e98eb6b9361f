// The StructEntry node: a bit field of its StructReg's register.
#include "genicam_parser/impl/struct_entry_type.h"

#include "genicam_parser/access_flags.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/child_lookup.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/failure.h"
#include "genicam_parser/impl/node_factory.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/impl/register_conversions.h"
#include "genicam_parser/impl/value_checks.h"

#include <algorithm>

namespace GenICam::impl {

namespace {

// Presents some bits of a register as an integer, taking the register's description from the
// parent element and the field's from the entry. Both get_val and set_val go through read_raw,
// which evaluates the place, validates length and field, and fetches the whole register. Reading
// then extracts the bits; writing merges them into the fetched value and sends the whole register
// back. Resolution must come first, as it prepares the address source and binds the port to
// port_access_.
register_port_access port_access_of(const pugi::xml_node& entry, const pugi::xml_node& structure)
{
    register_port_access access;
    access.cachable = get_element_Cachable(entry).value_or(
        get_element_Cachable(structure).value_or(CachingMode_t::NoCache));
    access.endianess = get_element_Endianess(structure);
    return access;
}

} // namespace

struct_entry_type::struct_entry_type(document_services& services, pugi::xml_node element)
    : node_base_impl_value(services, element)
    , port_access_(port_access_of(element, element.parent()))
    , is_signed_(get_element_Sign(element).value_or(Sign_t::Unsigned) == Sign_t::Signed)
    , bounds_(get_element_lsb_msb(element))
{
    // The mode is taken from the entry, then from the parent; if neither states one, the base
    // class's mode stays.
    const pugi::xml_node structure = element.parent();
    if (find_child(element, "AccessMode")) {
        set_actual_access_mode(get_element_AccessMode(element));
    } else if (find_child(structure, "AccessMode")) {
        set_actual_access_mode(get_element_AccessMode(structure));
    }
}

void struct_entry_type::create(node_builder& builder, pugi::xml_node element)
{
    builder.add_node<struct_entry_type>(element);
    builder.add_embedded_swissknives(element);
}

void struct_entry_type::do_resolve_references(document_services& services, pugi::xml_node element)
{
    const pugi::xml_node structure = element.parent();
    // The register's state is every field's state; a field's own link wins.
    inherit_state_links(structure);
    // The parent element is passed here because it holds the address and length, while this entry
    // is named as the owner. Each entry thus evaluates the place through its own register_.
    register_.resolve_references(services, structure, *this);
    IPort* port = resolve_port_interface(services, structure);
    link_dependent(port);
    port_access_.bind_port(port);
    // The list is the parent's but the selector is this entry, so each field of the structure is
    // linked to the selected nodes separately.
    selected_.resolve(*this, services, structure);
    auto interval = get_element_PollingTime(element);
    if (!interval) {
        interval = get_element_PollingTime(structure);
    }
    if (interval) {
        register_polling(*interval);
    }
}

auto struct_entry_type::read_raw(std::uint32_t flags) const -> expected<field_access>
{
    auto place = register_.get_address_and_length(flags);
    if (!place) {
        return std::unexpected(place.error());
    }
    const auto [address, length] = *place;
    // The raw value travels in 64 bits, so only 1 to 8 bytes can be handled. Checking before the
    // read keeps an unusable length from reaching the port.
    if (length == 0 || length > max_integer_register_length) {
        log_parser_error("{}. Invalid Length value={} out of range [1;8].", describe(), length);
        return fail(errors::index_out_of_range);
    }
    // Built on every access because the field's position depends on the byte order and on the
    // length just evaluated.
    auto field = make_bit_field(element(), port_access_.endianess, length);
    if (!field) {
        return fail(errors::index_out_of_range);
    }
    auto raw = port_access_.read_uint(address, length, flags);
    if (!raw) {
        return std::unexpected(raw.error());
    }
    // Address and length are returned with the value so that set_val writes back to the very place
    // that was read, without evaluating it again.
    return field_access{address, length, *field, *raw};
}

expected<std::int64_t> struct_entry_type::get_val(std::uint32_t flags)
{
    if (auto denied = check_access(false, flags)) {
        return std::unexpected(denied);
    }
    auto access = read_raw(flags);
    if (!access) {
        return std::unexpected(access.error());
    }
    // The second argument asks for unsigned treatment, hence the negation.
    return extract_bit_field(access->field, !is_signed_, access->raw);
}

std::error_code struct_entry_type::set_val(std::int64_t value, std::uint32_t flags)
{
    if (auto denied = check_access(true, flags)) {
        return denied;
    }
    // Merging only the low bits of a value that does not fit would change it silently.
    if ((flags & access_flags::skip_value_check) == 0 && !fits_in_bits(value, field_width(), is_signed_)) {
        return refuse_write(describe(), value, errors::out_of_range);
    }
    // The other bits of the register belong to neighbouring fields, so the current value is needed
    // before writing; if it cannot be read, nothing is written.
    auto access = read_raw(flags);
    if (!access) {
        return access.error();
    }
    // With 0xA5 in a one-byte register and a field on the low four bits, writing 3 gives 0xA3: the
    // upper half is carried over.
    const std::uint64_t raw = insert_bit_field(access->field, value, access->raw);
    if (auto failure = port_access_.write_uint(access->address, raw, access->length, flags)) {
        return failure;
    }
    // The port already holds (or dropped) the written bytes.
    value_changed(true);
    return {};
}

unsigned struct_entry_type::field_width() const
{
    // The bounds may come in either order, so they are sorted first: 7 and 4 give 7 - 4 + 1 = 4
    // bits, the same as 4 and 7. The cap of 64 matches the widest raw value.
    const std::uint64_t low = std::min(bounds_.lsb, bounds_.msb);
    const std::uint64_t high = std::max(bounds_.lsb, bounds_.msb);
    return static_cast<unsigned>(std::min<std::uint64_t>(high - low + 1, 64));
}

// The limits follow from the description alone, so they need no port, no access check and no
// flags.
expected<std::int64_t> struct_entry_type::get_min(std::uint32_t)
{
    return min_for_bits(field_width(), is_signed_);
}

expected<std::int64_t> struct_entry_type::get_max(std::uint32_t)
{
    return max_for_bits(field_width(), is_signed_);
}

expected<std::vector<std::int64_t>> struct_entry_type::get_valid_value_set(std::uint32_t)
{
    // Matches has_valid_value_set, which answers false: a field is limited by its range, not by a
    // list of values.
    return fail(errors::not_implemented);
}

void struct_entry_type::reset_value_cache()
{
    // The cached bytes are held on the port side by address, so the place must be evaluated to
    // know what to drop. If that fails, nothing is invalidated and no error is reported.
    if (auto place = register_.get_address_and_length(0)) {
        port_access_.invalidate(place->first, place->second);
    }
}

} // namespace GenICam::impl
