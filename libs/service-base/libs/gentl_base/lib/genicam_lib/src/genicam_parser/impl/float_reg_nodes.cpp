// The FloatReg node classes and their factory row.
#include "genicam_parser/impl/float_reg_nodes.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/child_lookup.h"
#include "genicam_parser/impl/constant_address.h"
#include "genicam_parser/impl/document_services.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/evaluation_guard.h"
#include "genicam_parser/impl/failure.h"
#include "genicam_parser/impl/node_factory.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/impl/register_conversions.h"

#include <array>
#include <limits>

namespace GenICam::impl {

// Maps float values to 4 or 8 bytes in a device register and back, going through a port access
// object that holds the caching mode and byte order. A read or write checks access, obtains and
// validates the address and length, then moves the bytes and converts them. The two concrete
// classes differ only in where address and length come from: fixed at construction, or evaluated
// on request. References must be resolved first, since that step binds the port and prepares the
// dynamic address. Only the dynamic variant also has its embedded formula nodes created.
void create_float_reg_node(node_builder& builder, pugi::xml_node element)
{
    if (has_constant_address(element)) {
        builder.add_node<float_reg_type_const_address>(element);
        return;
    }
    builder.add_node<float_reg_type_dyn>(element);
    builder.add_embedded_swissknives(element);
}

float_reg_type_base::float_reg_type_base(document_services& services, pugi::xml_node element)
    : node_base_impl_value(services, element)
    // Unlike IntReg, a FloatReg without Cachable writes around the cache;
    // any other option value than 0 asks for uncached registers.
    , port_access_(register_port_access::from_element(element, services.default_caching_option == 0
                                                                   ? CachingMode_t::WriteAround
                                                                   : CachingMode_t::NoCache))
{
    // A missing AccessMode is decided here as RW and not left to the element reader.
    set_actual_access_mode(find_child(element, "AccessMode") ? get_element_AccessMode(element) : Access_t::RW);
}

void float_reg_type_base::do_resolve_references(document_services& services, pugi::xml_node element)
{
    IPort* port = resolve_port_interface(services, element);
    link_dependent(port);
    port_access_.bind_port(port);
    if (auto interval = get_element_PollingTime(element)) {
        register_polling(*interval);
    }
    // This virtual call sits outside the constructor because during base construction it could not
    // reach the derived class. It does nothing for a constant address.
    resolve_address(services, element);
}

expected<std::pair<std::int64_t, std::uint64_t>> float_reg_type_base::checked_address_and_length(
    std::uint32_t flags) const
{
    auto place = address_and_length(flags);
    // A failed evaluation passes through with its own error; only a wrong length becomes
    // index_out_of_range. The limit also protects get_val, whose buffer has 8 bytes: a length of
    // 16 would make its span run past the end.
    if (place && place->second != 4 && place->second != 8) {
        log_parser_error("{}. Invalid length value ({}). For a FloatReg this must be either 4 or 8.", describe(),
                         place->second);
        return fail(errors::index_out_of_range);
    }
    return place;
}

expected<double> float_reg_type_base::get_val(std::uint32_t flags)
{
    // Held until return, so it spans the access check, the address evaluation and the port read.
    const access_scope access;
    if (auto denied = check_access(false, flags)) {
        return std::unexpected(denied);
    }
    auto place = checked_address_and_length(flags);
    if (!place) {
        return std::unexpected(place.error());
    }
    std::array<std::byte, 8> buffer{};
    // The span is cut to the register length, because its size is what tells the conversion
    // whether it holds a single or a double.
    const auto bytes = std::span(buffer).first(place->second);
    if (auto failure = port_access_.read_bytes(place->first, bytes, flags)) {
        return std::unexpected(failure);
    }
    return bytes_to_double(port_access_.endianess, bytes);
}

std::error_code float_reg_type_base::set_val(double value, std::uint32_t flags)
{
    const access_scope access;
    if (auto denied = check_access(true, flags)) {
        return denied;
    }
    auto place = checked_address_and_length(flags);
    if (!place) {
        return place.error();
    }
    std::error_code failure;
    // The register length picks the encoding. In 4 bytes 0.1 is stored as the nearest single,
    // about 0.10000000149, so reading it back does not give the same double.
    if (place->second == 4) {
        const auto bytes = float_to_bytes(port_access_.endianess, static_cast<float>(value));
        failure = port_access_.write_bytes(place->first, bytes, flags);
    } else {
        const auto bytes = double_to_bytes(port_access_.endianess, value);
        failure = port_access_.write_bytes(place->first, bytes, flags);
    }
    // A failed write returns before the notification, so dependents are not told of a value that
    // did not arrive.
    if (failure) {
        return failure;
    }
    // The port already holds (or dropped) the written bytes.
    value_changed(true);
    return {};
}

expected<double> float_reg_type_base::get_min(std::uint32_t)
{
    // Any length other than 8 gives the range of a single, about -3.4e38. lowest() is needed
    // because min() would be the smallest positive normal number.
    return width_length() == 8 ? std::numeric_limits<double>::lowest()
                               : static_cast<double>(std::numeric_limits<float>::lowest());
}

expected<double> float_reg_type_base::get_max(std::uint32_t)
{
    return width_length() == 8 ? std::numeric_limits<double>::max()
                               : static_cast<double>(std::numeric_limits<float>::max());
}

expected<double> float_reg_type_base::get_inc(std::uint32_t)
{
    return fail(errors::not_implemented);
}

FloatRepresentation_t float_reg_type_base::get_representation() const
{
    return get_element_FloatRepresentation(element());
}

std::string_view float_reg_type_base::get_unit() const
{
    return get_element_Unit(element());
}

DisplayNotation_t float_reg_type_base::get_display_notation() const
{
    return get_element_DisplayNotation(element());
}

std::int32_t float_reg_type_base::get_display_precision() const
{
    return static_cast<std::int32_t>(get_element_DisplayPrecision(element()));
}

expected<std::vector<double>> float_reg_type_base::get_valid_value_set(std::uint32_t)
{
    return fail(errors::not_implemented);
}

void float_reg_type_base::reset_value_cache()
{
    // The place is evaluated without flags and only its bytes are dropped. If it cannot be
    // evaluated, nothing is invalidated.
    if (auto place = address_and_length(0)) {
        port_access_.invalidate(place->first, place->second);
    }
}

float_reg_type_const_address::float_reg_type_const_address(document_services& services, pugi::xml_node element)
    : float_reg_type_base(services, element)
    , register_(element)
{
}

expected<std::pair<std::int64_t, std::uint64_t>> float_reg_type_const_address::address_and_length(
    std::uint32_t) const
{
    // Flags have no effect, since nothing is evaluated after construction.
    return std::pair{register_.address, register_.length};
}

void float_reg_type_dyn::resolve_address(document_services& services, const pugi::xml_node& element)
{
    register_.resolve_references(services, element, *this);
}

expected<std::pair<std::int64_t, std::uint64_t>> float_reg_type_dyn::address_and_length(std::uint32_t flags) const
{
    return register_.get_address_and_length(flags);
}

std::uint64_t float_reg_type_dyn::width_length() const
{
    // Min and Max cannot report an error through this value, so an unreadable length counts as 4
    // and they give the range of a single.
    return register_.get_length(0).value_or(4);
}

} // namespace GenICam::impl
