// Port resolution and the byte and integer transfers of register nodes.
#include "genicam_parser/impl/register_port_access.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/document_services.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/node_description.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/impl/ieval.h"
#include "genicam_parser/impl/port_reg_interface.h"
#include "genicam_parser/iport.h"
#include "genicam_parser/impl/register_activity.h"
#include "genicam_parser/impl/register_conversions.h"

#include <array>

namespace GenICam::impl {

IPort* resolve_port_interface(document_services& services, const pugi::xml_node& element)
{
    const std::string_view name = get_element_text(element, "pPort");
    // An empty name skips the lookup and ends in the same logged failure as an unknown node or one
    // of another kind.
    INode* node = name.empty() ? nullptr : services.find_node(name);
    if (node == nullptr || node->get_interface_kind() != interface_kind::IPort) {
        log_parser_error("{}. Failed to resolve port '{}'.", describe_element(element), name);
        return nullptr;
    }
    // The cast checks nothing at run time; it relies on the interface kind tested above, so that
    // test must stay ahead of it.
    return static_cast<IPort*>(node);
}

register_port_access register_port_access::from_element(const pugi::xml_node& element, CachingMode_t default_mode)
{
    register_port_access access;
    access.cachable = get_element_Cachable(element).value_or(default_mode);
    access.endianess = get_element_Endianess(element);
    // Only the presence of a PollingTime matters here; its value is not kept.
    access.polled = get_element_PollingTime(element).has_value();
    return access;
}

void register_port_access::bind_port(IPort* port_node)
{
    // The register path is a different base of the node's object than IPort, hence the
    // dynamic_cast. An object without that path gives null, and the access is then treated as
    // having no port.
    port = port_node == nullptr ? nullptr : dynamic_cast<port_reg_interface*>(port_node->get_eval());
}

std::error_code register_port_access::read_bytes(std::int64_t address, std::span<std::byte> destination,
                                                 std::uint32_t flags) const
{
    if (port == nullptr) {
        return make_error_code(errors::invalid_document);
    }
    if (polled) {
        // The scope must outlive the call: the port reads on this thread while it is open, so
        // note_uncached_read skips the count. It closes only after the result has been formed.
        const polled_read_scope polled_read;
        return port->read_register(cachable, address, destination, flags);
    }
    return port->read_register(cachable, address, destination, flags);
}

// Writes need no polled scope, since that only keeps reads from being counted.
std::error_code register_port_access::write_bytes(std::int64_t address, std::span<const std::byte> source,
                                                  std::uint32_t flags) const
{
    if (port == nullptr) {
        return make_error_code(errors::invalid_document);
    }
    return port->write_register(cachable, address, source, flags);
}

expected<std::uint64_t> register_port_access::read_uint(std::int64_t address, std::uint64_t length,
                                                        std::uint32_t flags) const
{
    // This must come before first(length), which is undefined for more than the 8 bytes of the
    // buffer. A length of 0 is an error too, not a read of 0.
    if (length == 0 || length > max_integer_register_length) {
        return std::unexpected(make_error_code(errors::index_out_of_range));
    }
    std::array<std::byte, max_integer_register_length> buffer{};
    const auto bytes = std::span(buffer).first(length);
    if (auto failure = read_bytes(address, bytes, flags)) {
        return std::unexpected(failure);
    }
    return bytes_to_uint64(endianess, bytes);
}

std::error_code register_port_access::write_uint(std::int64_t address, std::uint64_t value, std::uint64_t length,
                                                 std::uint32_t flags) const
{
    // The length is checked, the value is not: 0x1FF with a length of 1 writes 0xFF and reports no
    // error. A caller that must not lose bits has to test the range first, as fits_in_bits does.
    if (length == 0 || length > max_integer_register_length) {
        return make_error_code(errors::index_out_of_range);
    }
    std::array<std::byte, max_integer_register_length> buffer{};
    const auto bytes = std::span(buffer).first(length);
    uint64_to_bytes(endianess, value, bytes);
    return write_bytes(address, bytes, flags);
}

void register_port_access::invalidate(std::int64_t address, std::uint64_t length) const
{
    // A missing port is passed over silently, unlike in reads and writes, because there are no
    // cached bytes to forget and no way to return an error.
    if (port != nullptr) {
        port->invalidate_range(address, length);
    }
}

} // namespace GenICam::impl
