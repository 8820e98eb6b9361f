// Dispatch of port accesses to the ranges of a generated document.
#include "genicam_gen/document_port_registry.h"

#include "genicam_gen/local_url.h"
#include "genicam_gen/register_map_builder.h"
#include "genicam_parser/genicam_error_category.h"

namespace genicam_gen {

namespace {

/// Hands the access to the first range that holds `address`. The address and
/// size come from a port's user: an access must end inside the range (the
/// text alone may shorten a read instead), so no entry is handed bytes that
/// belong to its neighbour or to nothing.
template <class Span, class Access>
std::optional<port_access_result> dispatch(const document_port_registry& registry, std::uint64_t address,
                                           Span bytes, bool is_read, Access access)
{
    // An empty result means that the address belongs to someone else, while an error below means
    // that it belongs here but the access failed. Callers rely on that difference to decide
    // whether to go on to the camera.
    const auto* range = registry.find_entry(address);
    if (!range)
        return std::nullopt;
    // A range may hold addresses without an entry to serve them; both reads and writes there are
    // refused.
    if (!range->entry)
        return std::unexpected(GenICam::make_error_code(GenICam::errors::access_denied));
    const auto offset = address - range->address;
    // `holds` guarantees offset < length, so the subtraction cannot wrap, and no end address is
    // computed that could overflow. For a range of 16 bytes at 0x100, address 0x10C gives offset
    // 12 with 4 bytes left: an access of 4 passes, one of 8 runs past the end.
    const bool runs_past_end = bytes.size() > range->length - offset;
    // Writes past the end are refused even for an entry that shortens reads.
    if (runs_past_end && !(is_read && range->entry->shortens_reads_at_range_end()))
        return std::unexpected(GenICam::make_error_code(GenICam::errors::invalid_parameter));
    return access(*range->entry, offset, bytes);
}

// Flattens the two layers of a result: the outer optional stays as "not handled", and the inner
// error or byte count becomes an error code.
std::optional<std::error_code> outcome(const std::optional<port_access_result>& result,
                                       std::uint64_t* bytes_done)
{
    if (!result)
        return std::nullopt;
    if (!*result)
        return result->error();
    if (bytes_done)
        *bytes_done = **result;
    return std::error_code{};
}

} // namespace

const std::string& document_port_registry::xml_text() const
{
    // Stands in when the registry owns no text, so that the returned reference is valid even then.
    static const std::string no_text;
    return xml_text_ ? *xml_text_ : no_text;
}

std::optional<port_access_result> document_port_registry::try_read(std::uint64_t address,
                                                                   std::span<std::byte> buffer) const
{
    return dispatch(*this, address, buffer, true,
                    [](const document_port_registry_entry& entry, std::uint64_t offset, std::span<std::byte> bytes) {
                        return entry.read(offset, bytes);
                    });
}

std::optional<port_access_result> document_port_registry::try_write(std::uint64_t address,
                                                                    std::span<const std::byte> data) const
{
    return dispatch(
        *this, address, data, false,
        [](const document_port_registry_entry& entry, std::uint64_t offset, std::span<const std::byte> bytes) {
            return entry.write(offset, bytes);
        });
}

std::optional<std::error_code> document_port_registry::read(std::uint64_t address, std::span<std::byte> buffer,
                                                            std::uint64_t& bytes_read) const
{
    return outcome(try_read(address, buffer), &bytes_read);
}

std::optional<std::error_code> document_port_registry::read(std::uint64_t address, std::span<std::byte> buffer) const
{
    // Without the count, a read shortened at the end of the text looks the same as a full one.
    return outcome(try_read(address, buffer), nullptr);
}

std::optional<std::error_code> document_port_registry::write(std::uint64_t address,
                                                             std::span<const std::byte> data) const
{
    return outcome(try_write(address, data), nullptr);
}

const port_registry_range* document_port_registry::find_entry(std::uint64_t address) const
{
    // A range of length 0 holds no address and is passed over.
    for (const auto& range : entries_)
        if (range.holds(address))
            return &range;
    return nullptr;
}

document_port_registry make_document_port_registry(register_map_builder& builder, std::string xml_text)
{
    document_port_registry registry;
    // The text must reach its final heap place before the next line hands out a pointer to it.
    registry.xml_text_ = std::make_unique<const std::string>(std::move(xml_text));
    registry.xml_address_ = builder.add_ro_string(registry.xml_text_->size(), registry.xml_text_->data());
    // Must follow `add_ro_string`, or the text's own range would be missing from the registry.
    registry.entries_ = builder.take_entries();
    return registry;
}

std::string make_local_url(const document_port_registry& registry, std::string_view name)
{
    return make_local_url(name, registry.xml_address(), registry.xml_text().size(), registry.xml_text());
}

} // namespace genicam_gen
