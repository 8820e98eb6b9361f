// Resolution and evaluation of register addresses and lengths.
#include "genicam_parser/impl/address_eval.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/child_lookup.h"
#include "genicam_parser/impl/document_services.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/eval_value.h"
#include "genicam_parser/impl/link_resolution.h"
#include "genicam_parser/impl/node_base_data.h"
#include "genicam_parser/impl/node_description.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/impl/value_parsers.h"
#include "genicam_parser/inode.h"
#include "genicam_parser/math_parser/operators.h"

#include <pugixml.hpp>

namespace GenICam::impl {

namespace {

// Addresses wrap around like the device's address space instead of
// overflowing (which would be undefined behaviour).
std::int64_t wrapping_add(std::int64_t left, std::int64_t right)
{
    // Unsigned arithmetic works modulo 2^64 and the cast back keeps the bits, so the largest int64
    // plus 1 gives the smallest.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(left) + static_cast<std::uint64_t>(right));
}

std::int64_t wrapping_multiply(std::int64_t left, std::int64_t right)
{
    // Negative factors come out right too: -1 times 4 is 2^64 - 4 in unsigned form, which casts
    // back to -4.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(left) * static_cast<std::uint64_t>(right));
}

} // namespace

// Without Address children the result is 0, which lets a register be addressed by its dynamic
// terms alone. Children that parse to 4096 and 32 give 4128.
std::int64_t get_element_const_address_sum(const pugi::xml_node& element)
{
    std::int64_t sum = 0;
    for (const pugi::xml_node child : find_children(element, "Address")) {
        if (auto value = parse_int64(child.child_value())) {
            sum = wrapping_add(sum, *value);
        } else {
            log_parser_error("{}. Node contains invalid 'Address' XML element.", describe_element(element));
        }
    }
    return sum;
}

// Meant to run once per object: the constant sum is overwritten, but the terms are appended, so a
// second call would count the dynamic ones twice.
void address_eval::resolve_references(document_services& services, const pugi::xml_node& element,
                                      node_base_data& owner)
{
    owner_ = owner.describe();
    const_address_ = get_element_const_address_sum(element);
    // An upper bound, because children that do not resolve add no term. It spares the vector from
    // growing in the loops below.
    parts_.reserve(count_child_elements(element, "IntSwissKnife") + count_child_elements(element, "pAddress") +
                   count_child_elements(element, "pIndex"));
    for (const pugi::xml_node child : find_children(element, "IntSwissKnife")) {
        // An embedded IntSwissKnife is found by its Name like any other node, so the document must
        // already know it under that name.
        INode* node = services.find_node(get_attribute_text(child, "Name"));
        if (node == nullptr) {
            log_parser_error("{}. Node contains invalid 'IntSwissKnife' XML element.", describe_element(element));
            // A term whose node is not found is logged and left out; the remaining ones still
            // count towards the address.
            continue;
        }
        // The null index marks a term whose value is added as it is. calc_address branches on it,
        // and relies on the link being set in that case.
        parts_.push_back({nullptr, node, 0});
        owner.link_dependent(node);
    }
    for (const pugi::xml_node child : find_children(element, "pAddress")) {
        INode* node = services.find_node(child.child_value());
        if (node == nullptr) {
            log_parser_error("{}. Node contains invalid 'pAddress' XML element.", describe_element(element));
            continue;
        }
        parts_.push_back({nullptr, node, 0});
        owner.link_dependent(node);
    }
    for (const pugi::xml_node child : find_children(element, "pIndex")) {
        INode* index = services.find_node(child.child_value());
        if (index == nullptr) {
            log_parser_error("{}. Node contains invalid 'pIndex' XML element.", describe_element(element));
            continue;
        }
        // Stays 0 when Offset is missing or does not parse. calc_address takes a 0 without an
        // offset node as the sign to use the default step.
        std::int64_t offset = 0;
        if (const pugi::xml_attribute attribute = child.attribute("Offset")) {
            if (auto value = parse_int64(attribute.value())) {
                offset = *value;
            } else {
                log_parser_error("{}. Node contains invalid 'pIndex/@Offset' XML element.",
                                 describe_element(element));
            }
        }
        INode* offset_node = nullptr;
        if (const pugi::xml_attribute attribute = child.attribute("pOffset")) {
            offset_node = services.find_node(attribute.value());
            if (offset_node == nullptr) {
                log_parser_error("{}. Node contains invalid 'pIndex/@pOffset' XML element.",
                                 describe_element(element));
            }
            owner.link_dependent(offset_node);
        }
        // Here the index is set, and the link is null when the element has no pOffset attribute.
        parts_.push_back({index, offset_node, offset});
    }
}

// Starts from the constant sum and reads the nodes of the terms in stored order. The first failing
// read ends the call with that node's own error, so a partial sum is never returned. With constant
// 4096, a pAddress value of 16, and index 3 at default offset 4, the result is 4096 + 16 + 12 =
// 4124.
expected<std::int64_t> address_eval::calc_address(std::uint64_t default_offset, std::uint32_t flags) const
{
    std::int64_t sum = const_address_;
    for (const address_part& part : parts_) {
        if (part.index == nullptr) {
            auto value = get_eval_val<std::int64_t>(*part.link, flags);
            if (!value) {
                log_parser_error("{}. Failed to fetch value from 'pAddress' element '{}'.", owner_,
                                 part.link->get_name());
                return value;
            }
            sum = wrapping_add(sum, *value);
            continue;
        }
        auto index = get_eval_val<std::int64_t>(*part.index, flags);
        if (!index) {
            log_parser_error("{}. Failed to fetch value from 'pIndex' element '{}'.", owner_, part.index->get_name());
            return index;
        }
        // Offset and pOffset add up when both are present: Offset 8 and a pOffset value of 4 give
        // a step of 12, so index 2 contributes 24.
        std::int64_t step = part.offset;
        if (part.link != nullptr) {
            auto offset = get_eval_val<std::int64_t>(*part.link, flags);
            if (!offset) {
                log_parser_error("{}. Failed to fetch value from 'pIndex/@pOffset' element '{}'.", owner_,
                                 part.link->get_name());
                return offset;
            }
            step = wrapping_add(step, *offset);
        } else if (step == 0) {
            // register_address_eval passes the register's length here, so the index then counts
            // whole registers: index 3 with length 4 adds 12.
            step = static_cast<std::int64_t>(default_offset);
        }
        // A negative index moves the address down; index -1 with step 4 subtracts 4.
        sum = wrapping_add(sum, wrapping_multiply(*index, step));
    }
    return sum;
}

// Tries a link first, then an integer constant, then a floating one rounded to an integer. The
// first that works is stored and ends the function.
void resolve_references_len(node_or_const_value<std::uint64_t>& length, document_services& services,
                            const pugi::xml_node& element, node_base_data& owner)
{
    if (auto resolved = resolve_link_or_value(services, element, "Length", "pLength")) {
        const auto& [link, constant] = *resolved;
        if (link != nullptr) {
            // Keeps the node and not its present value, so get_length reads it again on later
            // accesses.
            length = node_or_const_value<std::uint64_t>::from_link(link);
            owner.link_dependent(link);
            return;
        }
        if (constant.is_integer) {
            length = node_or_const_value<std::uint64_t>::from_constant(static_cast<std::uint64_t>(constant.integer()));
            return;
        }
        // When the rounding yields no integer, control falls through to the message and the
        // fallback below.
        if (auto rounded = math_parser::round_to_int64(constant.floating())) {
            length = node_or_const_value<std::uint64_t>::from_constant(static_cast<std::uint64_t>(*rounded));
            return;
        }
    }
    log_parser_error("{}. Node contains neither pLength nor Length XML elements.", describe_element(element));
    // Leaves the length set in this case too, so get_length has a constant to return instead of
    // ending in its not_implemented error.
    length = node_or_const_value<std::uint64_t>::from_constant(4);
}

// Both parts get the same owner, so it becomes a dependent of the pLength node as well as of the
// linked address nodes.
void register_address_eval::resolve_references(document_services& services, const pugi::xml_node& element,
                                               node_base_data& owner)
{
    resolve_references_len(length_, services, element, owner);
    address_.resolve_references(services, element, owner);
}

expected<std::uint64_t> register_address_eval::get_length(std::uint32_t flags) const
{
    if (INode* link = length_.link()) {
        return get_eval_val_unsigned(*link, flags);
    }
    if (const std::uint64_t* constant = length_.constant()) {
        return *constant;
    }
    // Reached while the length holds neither a link nor a constant, that is, before
    // resolve_references ran. An error keeps callers from taking it for a length of 0.
    return std::unexpected(make_error_code(errors::not_implemented));
}

// The length has to come first because the address calculation may need it as the step of a pIndex
// term. If it fails, the address nodes are not read.
expected<std::pair<std::int64_t, std::uint64_t>> register_address_eval::get_address_and_length(
    std::uint32_t flags) const
{
    auto length = get_length(flags);
    if (!length) {
        return std::unexpected(length.error());
    }
    // Uses the length already read, so the step and the returned length agree even if the pLength
    // node changes meanwhile.
    auto address = address_.calc_address(*length, flags);
    if (!address) {
        return std::unexpected(address.error());
    }
    return std::pair{*address, *length};
}

// Reads just the constant Length and Address children; pLength and the dynamic address terms play
// no part. A Length that does not parse is logged and leaves the length at 0, and the address is
// still summed.
register_const_address_eval::register_const_address_eval(const pugi::xml_node& element)
{
    if (auto parsed = parse_length(get_element_text(element, "Length"))) {
        length = *parsed;
    } else {
        log_parser_error("{}. Failed to parse 'Length' XML element.", describe_element(element));
    }
    address = get_element_const_address_sum(element);
}

} // namespace GenICam::impl
