// GenICam::impl::valid_value_set_node: the ValidValueSet of an Integer node,
// the ";"-separated list of the only values the node accepts. Parsed once at
// load into a sorted list in the document's arena; a query answers the values
// that lie within the node's current Min and Max.
#pragma once

#include "genicam_parser/genicam_expected.h"

#include <cstdint>
#include <span>
#include <vector>

namespace pugi {
class xml_node;
} // namespace pugi

namespace GenICam {
class IInteger;
} // namespace GenICam

namespace GenICam::impl {

class document_services;

class valid_value_set_node {
public:
    /// Reads the element's ValidValueSet; pieces that do not parse are logged and skipped.
    void parse(document_services& services, const pugi::xml_node& element);

    bool empty() const { return values_.empty(); }
    /// Every parsed value, ascending (duplicates kept).
    std::span<const std::int64_t> values() const { return values_; }
    /// The values within the owner's Min..Max; 0x80000004 without any value.
    expected<std::vector<std::int64_t>> query(IInteger& owner, std::uint32_t flags) const;

private:
    std::span<const std::int64_t> values_;
};

} // namespace GenICam::impl
