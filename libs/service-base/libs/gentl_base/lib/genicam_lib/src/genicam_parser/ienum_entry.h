// GenICam::IEnumEntry: one entry of an Enumeration, owned by it. Reachable
// only through its enumeration, never through the document's node list.
#pragma once

#include "genicam_parser/inode.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace GenICam {

class IEnumEntry : public INode {
public:
    /// The entry's integer Value.
    virtual std::int64_t get_value() const = 0;
    /// The position among its enumeration's EnumEntry children, from 0.
    virtual std::uint32_t get_index() const = 0;
    /// The NumericValue element; empty when absent or unparsable.
    virtual std::optional<double> get_numeric_value() const = 0;
    /// The IsSelfClearing element: "Yes" true, "No" false, otherwise empty.
    virtual std::optional<bool> is_self_clearing() const = 0;
    virtual std::string_view get_symbolic() const = 0;

protected:
    virtual ~IEnumEntry() = default;
};

} // namespace GenICam
