// Where a register lies and how long it is. A register gives its address as
// a sum of constant Address elements and, for dynamic registers, the values
// of pAddress and embedded IntSwissKnife nodes and of pIndex nodes times a
// step; its length as a Length constant or a pLength node. Terms and links are
// resolved once, when the document is resolved; every access evaluates them
// again, so a change of a linked node counts from the next access on.
#pragma once

#include "genicam_parser/genicam_expected.h"
#include "genicam_parser/impl/node_description.h"
#include "genicam_parser/impl/node_or_const_value.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace pugi {
class xml_node;
} // namespace pugi

namespace GenICam {
class INode;
} // namespace GenICam

namespace GenICam::impl {

class document_services;
class node_base_data;

/// The sum of the Address children that parse (wrapping); unparsable ones are logged and skipped.
std::int64_t get_element_const_address_sum(const pugi::xml_node& element);

/// One dynamic term of an address.
struct address_part {
    /// The pIndex node; null for a pAddress or IntSwissKnife term.
    INode* index = nullptr;
    /// The added node (pAddress, IntSwissKnife), or the pOffset node of a pIndex term.
    INode* link = nullptr;
    /// The Offset attribute of a pIndex term.
    std::int64_t offset = 0;
};

class address_eval {
public:
    /// Fills the terms in the order IntSwissKnife, pAddress, pIndex and makes
    /// the owner a dependent of every added and pOffset node.
    void resolve_references(document_services& services, const pugi::xml_node& element, node_base_data& owner);
    /// The address; a pIndex term without Offset and pOffset steps by the default offset.
    expected<std::int64_t> calc_address(std::uint64_t default_offset, std::uint32_t flags) const;

    std::int64_t const_address() const { return const_address_; }
    const std::vector<address_part>& parts() const { return parts_; }

private:
    /// The register the address belongs to, named in the messages of a failing term.
    node_description owner_;
    std::int64_t const_address_ = 0;
    std::vector<address_part> parts_;
};

/// Fills the length from pLength (a link, the owner becomes its dependent) or
/// Length (a rounded constant); 4 with a logged message when neither resolves.
void resolve_references_len(node_or_const_value<std::uint64_t>& length, document_services& services,
                            const pugi::xml_node& element, node_base_data& owner);

/// The address and length of a register whose address (or length) is dynamic.
class register_address_eval {
public:
    void resolve_references(document_services& services, const pugi::xml_node& element, node_base_data& owner);
    /// (address, length); 0x80000004 before the length was resolved.
    expected<std::pair<std::int64_t, std::uint64_t>> get_address_and_length(std::uint32_t flags) const;
    /// The length alone: the constant, or the pLength node read with the flags.
    expected<std::uint64_t> get_length(std::uint32_t flags) const;

    const address_eval& address() const { return address_; }
    bool has_length_link() const { return length_.link() != nullptr; }

private:
    address_eval address_;
    node_or_const_value<std::uint64_t> length_;
};

/// The address and length of a register fixed at load.
struct register_const_address_eval {
    explicit register_const_address_eval(const pugi::xml_node& element);

    std::int64_t address = 0;
    /// 0 when Length does not parse (a decimal 0 does not).
    std::uint64_t length = 0;
};

} // namespace GenICam::impl
