// The Integer node classes and their factory row.
#include "genicam_parser/impl/integer_nodes.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/child_lookup.h"
#include "genicam_parser/impl/document_services.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/enum_parsers.h"
#include "genicam_parser/impl/eval_value.h"
#include "genicam_parser/impl/failure.h"
#include "genicam_parser/impl/integer_pindex_type.h"
#include "genicam_parser/impl/node_factory.h"
#include "genicam_parser/impl/node_set.h"
#include "genicam_parser/impl/value_parsers.h"

#include <algorithm>
#include <memory_resource>

namespace GenICam::impl {

namespace {

// Picks the kind of integer node from the child elements and implements four of them: a constant,
// a stored number, a value forwarded to another node, and one forwarded to several. Constructors
// parse only what the kinds have in common; values and target nodes are filled in by
// do_resolve_references, which must therefore run before any read or write. The forwarding kinds
// keep no value of their own and answer reads with not_implemented when their pValue node was not
// found.
bool has_child(const pugi::xml_node& element, const char* name)
{
    return static_cast<bool>(find_child(element, name));
}

// A value node without an increment of its own (a Float or Converter
// without Inc, an Enumeration) leaves the integer steps of 1.
expected<std::int64_t> inc_of_value_node(INode& value_node, std::uint32_t flags)
{
    auto inc = get_inc_as<std::int64_t>(value_node, flags);
    // Only not_implemented turns into 1. Any other error is passed on, so that a failed read of
    // the increment is not mistaken for a step of 1.
    if (!inc && inc.error() == make_error_code(errors::not_implemented)) {
        return 1;
    }
    return inc;
}

} // namespace

void create_integer_node(node_builder& builder, pugi::xml_node element)
{
    // The order of the tests matters. Value wins over every link, and the plain pValue test comes
    // last because it would also match elements that have pValueCopy or pIndex. An element that
    // matches no test adds no node.
    if (has_child(element, "Value")) {
        // Only an imposed RO makes the number constant; with any other mode the node stores what
        // is written to it.
        if (parse_Access_t(get_element_text(element, "ImposedAccessMode")) == Access_t::RO) {
            builder.add_node<integer_constant_value_type>(element);
        } else {
            builder.add_node<integer_floating_value_type>(element);
        }
    } else if (has_child(element, "pValue") && has_child(element, "pValueCopy")) {
        builder.add_node<integer_pValueCopy_type>(element);
    } else if (has_child(element, "pIndex")) {
        builder.add_node<integer_pIndex_type>(element);
    } else if (has_child(element, "pValue")) {
        builder.add_node<integer_pValue_type>(element);
    }
}

// --- constant -------------------------------------------------------------

integer_constant_value_type::integer_constant_value_type(document_services& services, pugi::xml_node element)
    : node_base_impl_dependent_cache(services, element)
{
    parse_integer_element(services, element);
}

void integer_constant_value_type::do_resolve_references(document_services& services, pugi::xml_node element)
{
    resolve_integer_links(services, element);
    // On a parse failure value_ keeps its initial content and the node stays usable; the problem
    // is only logged.
    if (auto value = parse_int64(get_element_text(element, "Value"))) {
        value_ = *value;
    } else {
        log_parser_error("{}. Failed to parse or resolve 'Value' xml element.", describe());
    }
}

std::error_code integer_constant_value_type::set_val(std::int64_t, std::uint32_t)
{
    return make_error_code(errors::access_denied);
}

std::error_code integer_constant_value_type::write_value(std::int64_t, std::uint32_t)
{
    // Refuses just as set_val does, so neither way of writing can alter the constant.
    return make_error_code(errors::access_denied);
}

// --- floating -------------------------------------------------------------

integer_floating_value_type::integer_floating_value_type(document_services& services, pugi::xml_node element)
    : node_base_impl_value(services, element)
{
    parse_integer_element(services, element);
}

void integer_floating_value_type::do_resolve_references(document_services& services, pugi::xml_node element)
{
    resolve_integer_links(services, element);
    const std::string_view text = get_element_text(element, "Value");
    if (auto value = parse_int64(text)) {
        value_ = *value;
    } else {
        log_parser_error("{}. Failed to parse or resolve 'Value' ('{}') xml element.", describe(), text);
    }
}

std::error_code integer_floating_value_type::write_value(std::int64_t value, std::uint32_t)
{
    // Writing the number already held succeeds without announcing a change. Otherwise the new
    // number is stored first, so that a reader reacting to the change finds it in place.
    if (value != value_) {
        value_ = value;
        value_changed(false);
    }
    return {};
}

// --- pValue ---------------------------------------------------------------

integer_pValue_type::integer_pValue_type(document_services& services, pugi::xml_node element)
    : node_base_impl_dependent_cache(services, element)
{
    parse_integer_element(services, element);
}

void integer_pValue_type::do_resolve_references(document_services& services, pugi::xml_node element)
{
    resolve_integer_links(services, element);
    const std::string_view name = get_element_text(element, "pValue");
    value_node_ = services.find_node(name);
    if (value_node_ == nullptr) {
        log_parser_error("{}. Failed to parse or resolve 'pValue' ('{}') xml element.", describe(), name);
        // Leaves value_node_ null, which the methods below test before each use.
        return;
    }
    // Registers this node as a dependent of its source, so that changes there can reach it.
    link_dependent(value_node_);
}

void integer_pValue_type::collect_value_links(node_set& targets)
{
    if (value_node_ != nullptr) {
        targets.insert(value_node_->get_eval(), node_set::path::value);
    }
}

expected<std::int64_t> integer_pValue_type::read_value(std::uint32_t flags)
{
    if (value_node_ == nullptr) {
        return fail(errors::not_implemented);
    }
    // The source need not be an integer node; get_eval_val asks for its value as a 64-bit integer.
    return get_eval_val<std::int64_t>(*value_node_, flags);
}

std::error_code integer_pValue_type::write_value(std::int64_t value, std::uint32_t flags)
{
    if (value_node_ == nullptr) {
        return make_error_code(errors::not_implemented);
    }
    return set_eval_val(*value_node_, value, flags);
}

expected<std::int64_t> integer_pValue_type::default_min(std::uint32_t flags) const
{
    return value_node_ == nullptr ? fail(errors::not_implemented) : get_min_as<std::int64_t>(*value_node_, flags);
}

expected<std::int64_t> integer_pValue_type::default_max(std::uint32_t flags) const
{
    return value_node_ == nullptr ? fail(errors::not_implemented) : get_max_as<std::int64_t>(*value_node_, flags);
}

expected<std::int64_t> integer_pValue_type::default_inc(std::uint32_t flags) const
{
    // Unlike Min and Max, a missing increment is no error: inc_of_value_node replaces it with 1.
    return value_node_ == nullptr ? fail(errors::not_implemented) : inc_of_value_node(*value_node_, flags);
}

// --- pValueCopy -----------------------------------------------------------

integer_pValueCopy_type::integer_pValueCopy_type(document_services& services, pugi::xml_node element)
    : node_base_impl_dependent_cache(services, element)
{
    parse_integer_element(services, element);
}

void integer_pValueCopy_type::do_resolve_references(document_services& services, pugi::xml_node element)
{
    resolve_integer_links(services, element);
    value_node_ = services.find_node(get_element_text(element, "pValue"));
    if (value_node_ == nullptr) {
        log_parser_error("{}. Failed to parse or resolve 'pValue' xml element.", describe());
        // Returns before targets_ is filled, so without its pValue node this node writes to no
        // copy either, and write_value reports not_implemented.
        return;
    }
    link_dependent(value_node_);
    // One slot for each pValueCopy plus one for pValue: two copies need three slots. Copies that
    // cannot be found leave slots unused at the end.
    const std::size_t capacity = count_child_elements(element, "pValueCopy") + 1;
    std::pmr::polymorphic_allocator<INode*> allocator(services.get_memory_resource());
    // The array comes from the document's memory resource and targets_ only views it, so that
    // resource must outlive the node.
    INode** storage = allocator.allocate(capacity);
    std::size_t count = 0;
    // Document order decides the order of the writes; the pValue node takes
    // its place among the copies once.
    bool value_node_placed = false;
    for (const pugi::xml_node child : element.children()) {
        const std::string_view child_name = child.name();
        // For the children pValueCopy A, pValue B, pValueCopy C the writes go to A, B, C. A second
        // pValue element would be ignored.
        if (child_name == "pValue" && !value_node_placed) {
            storage[count++] = value_node_;
            value_node_placed = true;
        } else if (child_name == "pValueCopy") {
            // A copy that is not found is logged and skipped; the others are still written.
            if (INode* target = services.find_node(child.child_value())) {
                storage[count++] = target;
            } else {
                log_parser_error("{}. Failed to parse or resolve 'pValueCopy' xml element.", describe());
            }
        }
    }
    // The span ends at count, not at capacity, because the slots beyond it were never initialised.
    targets_ = std::span<INode* const>(storage, count);
}

void integer_pValueCopy_type::collect_value_links(node_set& targets)
{
    if (value_node_ != nullptr) {
        // The copies are left out because reads take the value from the pValue node alone.
        targets.insert(value_node_->get_eval(), node_set::path::value);
    }
}

expected<std::int64_t> integer_pValueCopy_type::read_value(std::uint32_t flags)
{
    if (value_node_ == nullptr) {
        return fail(errors::not_implemented);
    }
    return get_eval_val<std::int64_t>(*value_node_, flags);
}

std::error_code integer_pValueCopy_type::write_value(std::int64_t value, std::uint32_t flags)
{
    if (targets_.empty()) {
        return make_error_code(errors::not_implemented);
    }
    // Stops at the first failure and returns it: targets earlier in the list already hold the new
    // value, later ones are not touched.
    for (INode* target : targets_) {
        if (auto failure = set_eval_val(*target, value, flags)) {
            return failure;
        }
    }
    return {};
}

expected<std::int64_t> integer_pValueCopy_type::default_min(std::uint32_t flags) const
{
    // A value must suit every target, so the largest minimum counts: the ranges 0 to 100 and 10 to
    // 50 give 10. One unreadable minimum fails the whole call, and with no targets the result is
    // INT64_MIN.
    std::int64_t largest = INT64_MIN;
    for (INode* target : targets_) {
        auto min = get_min_as<std::int64_t>(*target, flags);
        if (!min) {
            return min;
        }
        largest = std::max(largest, *min);
    }
    return largest;
}

expected<std::int64_t> integer_pValueCopy_type::default_max(std::uint32_t flags) const
{
    // The mirror of default_min: the smallest maximum counts, 50 for the ranges 0 to 100 and 10 to
    // 50. With no targets the result is INT64_MAX.
    std::int64_t smallest = INT64_MAX;
    for (INode* target : targets_) {
        auto max = get_max_as<std::int64_t>(*target, flags);
        if (!max) {
            return max;
        }
        smallest = std::min(smallest, *max);
    }
    return smallest;
}

expected<std::int64_t> integer_pValueCopy_type::default_inc(std::uint32_t flags) const
{
    // The increment comes from the pValue node only; those of the copies are not combined the way
    // the limits are.
    return value_node_ == nullptr ? fail(errors::not_implemented) : inc_of_value_node(*value_node_, flags);
}

} // namespace GenICam::impl
