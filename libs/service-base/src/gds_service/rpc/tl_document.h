// The GenICam documents of the service's transport-layer objects (system,
// interface, device): each object builds its document once, when it is
// constructed, and keeps the XML text and the register map that serves the
// document's software registers. Clients read the text and access the
// registers through the objects' "genicam_document", "genicam_read_mem" and
// "genicam_write_mem" methods, which all end here.
#pragma once

#include "gds_service/service_static_info.h"
#include "genicam_gen/document_info.h"
#include "genicam_gen/document_port_registry.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace genicam_gen {
class document_registry_generator;
}

namespace gds_service::rpc {

/// Where the registers of every transport-layer document start.
inline constexpr std::uint64_t tl_document_base_address = 0x400000000000;

/// The header of a transport-layer document: ModelName "{package id} {merge
/// name}", the record's vendor, the description as ToolTip, no standard name
/// space, the record's first three version numbers and the fixed GUIDs.
genicam_gen::document_info make_tl_document_info(const service_static_info& info, std::string_view merge_name,
                                                 std::string_view description);

/// Builds a document: Port `port_name` first, then Root, then what
/// `add_items` adds, generated with the header of make_tl_document_info.
genicam_gen::document_port_registry build_tl_document(
    const service_static_info& info, std::string_view port_name, std::string_view merge_name,
    std::string_view description, const std::function<void(genicam_gen::document_registry_generator&)>& add_items);

/// The bytes the registers give from `address`: a register access must lie
/// inside one register (the XML text alone answers a longer read with the
/// bytes up to its end). 0x80000012 where no register is, 0x80000011 for an
/// access that runs past its register; nothing is allocated beyond the
/// register, whatever length the client asks for.
std::expected<std::vector<std::byte>, std::error_code> read_document_registers(
    const genicam_gen::document_port_registry& registry, std::uint64_t address, std::uint64_t length,
    std::uint32_t flags);

/// Writes `data` at `address`; the result is the length of `data`.
std::expected<std::uint64_t, std::error_code> write_document_registers(
    const genicam_gen::document_port_registry& registry, std::uint64_t address, std::span<const std::byte> data,
    std::uint32_t flags);

} // namespace gds_service::rpc
