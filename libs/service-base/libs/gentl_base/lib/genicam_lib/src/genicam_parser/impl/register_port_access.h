// GenICam::impl::register_port_access: how a numeric register node reaches
// its port: the port's register path, the node's caching mode and its byte
// order. Filled while the document resolves, only read afterwards.
#pragma once

#include "genicam_parser/genicam_enums.h"
#include "genicam_parser/genicam_expected.h"

#include <cstdint>
#include <span>
#include <system_error>

namespace pugi {
class xml_node;
} // namespace pugi

namespace GenICam {
class INode;
class IPort;
} // namespace GenICam

namespace GenICam::impl {

class document_services;
class port_reg_interface;

/// The Port node named by the element's pPort, or null after logging why not.
IPort* resolve_port_interface(document_services& services, const pugi::xml_node& element);

struct register_port_access {
    port_reg_interface* port = nullptr;
    CachingMode_t cachable = CachingMode_t::WriteThrough;
    Endianess_t endianess = Endianess_t::LittleEndian;
    /// The register has a PollingTime: polling re-reads it and tells the
    /// nodes derived from it, so its reads do not keep them from being kept
    /// (see register_activity.h).
    bool polled = false;

    /// Cachable (else the default), Endianess (LittleEndian by default) and
    /// PollingTime of a register element.
    static register_port_access from_element(const pugi::xml_node& element, CachingMode_t default_mode);

    /// Takes the register path of a port found by resolve_port_interface (null: none).
    void bind_port(IPort* port_node);

    /// Without a port: 0x80000104.
    std::error_code read_bytes(std::int64_t address, std::span<std::byte> destination, std::uint32_t flags) const;
    std::error_code write_bytes(std::int64_t address, std::span<const std::byte> source, std::uint32_t flags) const;
    /// Exactly length bytes (1 to 8) read as an unsigned value in the byte order.
    expected<std::uint64_t> read_uint(std::int64_t address, std::uint64_t length, std::uint32_t flags) const;
    /// The low length bytes (1 to 8) of the value, in the byte order.
    std::error_code write_uint(std::int64_t address, std::uint64_t value, std::uint64_t length,
                               std::uint32_t flags) const;
    /// Makes the port forget its cached bytes of the range; nothing without a port.
    void invalidate(std::int64_t address, std::uint64_t length) const;
};

} // namespace GenICam::impl
