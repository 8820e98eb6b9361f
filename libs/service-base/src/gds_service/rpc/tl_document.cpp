// Building and serving the transport-layer documents.
#include "gds_service/rpc/tl_document.h"

#include "genicam_gen/document_registry_generator.h"
#include "genicam_parser/genicam_error_category.h"

#include <fmt/format.h>

#include <algorithm>

namespace gds_service::rpc {

// Builds transport-layer documents and serves their registers. build_tl_document takes a generator
// through port, root category, the caller's items and the header, and gets back a registry with
// the text and the registers. The read and write functions then work on such a registry by address
// and keep no state of their own. They flatten its two-layer result, no register or a register's
// own error, into a single error code.
genicam_gen::document_info make_tl_document_info(const service_static_info& info, std::string_view merge_name,
                                                 std::string_view description)
{
    genicam_gen::document_info header;
    header.ModelName = fmt::format("{} {}", info.package_id, merge_name);
    header.VendorName = std::string(info.vendor);
    header.ToolTip = std::string(description);
    header.StandardNameSpace = genicam_gen::standard_name_space::None;
    header.MajorVersion = info.version_major;
    header.MinorVersion = info.version_minor;
    header.SubMinorVersion = info.version_patch;
    header.ProductGuid = genicam_gen::make_guid_text("0A3E0E66-BB08-4FA1-B58F-03215305DDFE");
    header.VersionGuid = genicam_gen::make_guid_text("06C692DE-385C-4C1C-A997-C68F8CF841E7");
    return header;
}

genicam_gen::document_port_registry build_tl_document(
    const service_static_info& info, std::string_view port_name, std::string_view merge_name,
    std::string_view description, const std::function<void(genicam_gen::document_registry_generator&)>& add_items)
{
    genicam_gen::Port port;
    port.Name = std::string(port_name);
    genicam_gen::document_registry_generator generator(tl_document_base_address, port);
    generator.add_root_category();
    // An empty function is allowed and leaves just the port and the root; calling it would throw
    // std::bad_function_call.
    if (add_items)
        add_items(generator);
    return generator.generate(make_tl_document_info(info, merge_name, description));
}

std::expected<std::vector<std::byte>, std::error_code> read_document_registers(
    const genicam_gen::document_port_registry& registry, std::uint64_t address, std::uint64_t length,
    std::uint32_t)
{
    const genicam_gen::port_registry_range* range = registry.find_entry(address);
    if (range == nullptr)
        return std::unexpected(GenICam::make_error_code(GenICam::errors::invalid_address));
    // The length comes from the client: it sizes nothing before it is known
    // to fit the register (or, for the text, is cut at the text's end).
    const std::uint64_t room = range->length - (address - range->address);
    // For a register of 8 bytes at 0x100, an access at 0x104 has room for 4: a length of 4 passes,
    // 5 does not. Comparing with the room avoids adding address and length, which could overflow.
    if (length > room) {
        // A range without an entry is treated like a plain register and refuses the longer read.
        if (!range->entry || !range->entry->shortens_reads_at_range_end())
            return std::unexpected(GenICam::make_error_code(GenICam::errors::invalid_parameter));
        length = room;
    }
    std::vector<std::byte> buffer(static_cast<std::size_t>(length));
    // The outer optional is empty when nothing answers at the address; the inner result holds
    // either the error or the count of bytes read.
    const std::optional<genicam_gen::port_access_result> result = registry.try_read(address, buffer);
    if (!result)
        return std::unexpected(GenICam::make_error_code(GenICam::errors::invalid_address));
    if (!*result)
        return std::unexpected(result->error());
    // The minimum lets the resize only shrink: 6 bytes read into a buffer of 8 return 6, and a
    // larger count never pads the answer with zeros.
    buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(**result, buffer.size())));
    return buffer;
}

std::expected<std::uint64_t, std::error_code> write_document_registers(
    const genicam_gen::document_port_registry& registry, std::uint64_t address, std::span<const std::byte> data,
    std::uint32_t)
{
    const std::optional<genicam_gen::port_access_result> result = registry.try_write(address, data);
    if (!result)
        return std::unexpected(GenICam::make_error_code(GenICam::errors::invalid_address));
    if (!*result)
        return std::unexpected(result->error());
    return data.size();
}

} // namespace gds_service::rpc
