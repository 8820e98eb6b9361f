// GenICam::IInteger: the typed interface of integer nodes (Integer, IntReg,
// MaskedIntReg, StructEntry, IntConverter, IntSwissKnife).
#pragma once

#include "genicam_parser/inode.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace GenICam {

class IInteger : public INode {
public:
    virtual std::error_code set_val(std::int64_t value, std::uint32_t flags) = 0;
    virtual expected<std::int64_t> get_val(std::uint32_t flags) = 0;
    virtual expected<std::int64_t> get_min(std::uint32_t flags) = 0;
    virtual expected<std::int64_t> get_max(std::uint32_t flags) = 0;
    virtual expected<std::int64_t> get_inc(std::uint32_t flags) = 0;
    /// PureNumber when the Representation element is absent or unparsable.
    virtual IntRepresentation_t get_representation() const = 0;
    virtual std::string_view get_unit() const = 0;
    /// The resolved pSelected list.
    virtual std::span<INode* const> get_selected_nodes() const = 0;
    virtual bool has_valid_value_set() const = 0;
    /// The valid values between the current Min and Max.
    virtual expected<std::vector<std::int64_t>> get_valid_value_set(std::uint32_t flags) = 0;

protected:
    virtual ~IInteger() = default;
};

} // namespace GenICam
