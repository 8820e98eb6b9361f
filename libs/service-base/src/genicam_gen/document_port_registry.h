// What generation hands back besides the node list: a generated document's
// XML text, the port address at which that text is readable, and the ranges
// of its generated registers. The service answers port reads and writes of
// the document through it before it goes to a camera: an address that no
// range holds is "not handled" (an empty result), which is not an error.
//
// Immutable once made, and it owns its text and entries, so it outlives the
// generator that made it. Several threads may dispatch through it at once;
// protecting the features' variables and functions is the features' business.
#pragma once

#include "genicam_gen/document_port_registry_entry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace genicam_gen {

class register_map_builder;

class document_port_registry {
public:
    /// No text, no ranges: every address is not handled.
    document_port_registry() = default;

    const std::string& xml_text() const;
    std::uint64_t xml_address() const { return xml_address_; }
    /// Every range added while building, the text's range last.
    const std::vector<port_registry_range>& entries() const { return entries_; }

    /// Not handled (empty) when no range holds the address; otherwise the
    /// entry's outcome: success (value 0) with `bytes_read` set, or the
    /// entry's error with `bytes_read` untouched.
    std::optional<std::error_code> read(std::uint64_t address, std::span<std::byte> buffer,
                                        std::uint64_t& bytes_read) const;
    std::optional<std::error_code> read(std::uint64_t address, std::span<std::byte> buffer) const;
    std::optional<std::error_code> write(std::uint64_t address, std::span<const std::byte> data) const;
    /// Not handled (empty), or the entry's result as it gave it.
    std::optional<port_access_result> try_read(std::uint64_t address, std::span<std::byte> buffer) const;
    std::optional<port_access_result> try_write(std::uint64_t address, std::span<const std::byte> data) const;
    /// The first range, in insertion order, that holds the address; null when none does.
    const port_registry_range* find_entry(std::uint64_t address) const;

    friend document_port_registry make_document_port_registry(register_map_builder& builder, std::string xml_text);

private:
    // Heap storage, so that the text entry's view survives moving the
    // registry even for a text short enough to live inside a std::string.
    std::unique_ptr<const std::string> xml_text_;
    std::uint64_t xml_address_ = 0;
    std::vector<port_registry_range> entries_;
};

/// Places the text at the builder's next free address as a read-only range
/// and moves the builder's ranges, the text's last, into a new registry.
document_port_registry make_document_port_registry(register_map_builder& builder, std::string xml_text);

/// The local URL of the registry's document (see make_local_url).
std::string make_local_url(const document_port_registry& registry, std::string_view name);

} // namespace genicam_gen
