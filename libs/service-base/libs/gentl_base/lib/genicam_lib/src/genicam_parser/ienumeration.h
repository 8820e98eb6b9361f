// GenICam::IEnumeration: an integer value with named entries. Selection is by
// entry: a caller with a name or a number looks the entry up and sets it, so
// an unknown name or value ends in 0x80000117.
#pragma once

#include "genicam_parser/inode.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

namespace GenICam {

class IEnumEntry;

class IEnumeration : public INode {
public:
    virtual std::optional<std::uint64_t> get_polling_time() const = 0;
    virtual std::span<INode* const> get_selected_nodes() const = 0;
    /// All entries in document order.
    virtual std::span<IEnumEntry* const> get_entries() const = 0;
    /// A null entry gives 0x80000117.
    virtual std::error_code set_val(IEnumEntry* entry, std::uint32_t flags) = 0;
    virtual expected<IEnumEntry*> get_selected_entry(std::uint32_t flags) = 0;
    virtual expected<std::int64_t> get_int_value(std::uint32_t flags) = 0;
    /// The first entry whose Name equals the text exactly, or null.
    virtual IEnumEntry* get_entry_by_name(std::string_view name) const = 0;
    /// The first entry whose Value equals, or null.
    virtual IEnumEntry* get_entry_by_value(std::int64_t value) const = 0;
    /// The entry whose NumericValue (else Value) is nearest; the first of equally
    /// near ones; null without entries.
    virtual IEnumEntry* get_entry_nearest(double value) const = 0;

protected:
    virtual ~IEnumeration() = default;
};

} // namespace GenICam
