// The indexed Float node.
#include "genicam_parser/impl/float_pindex_type.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/enum_parsers.h"
#include "genicam_parser/impl/eval_value.h"
#include "genicam_parser/impl/linked_limits.h"
#include "genicam_parser/impl/node_set.h"
#include "genicam_parser/impl/value_parsers.h"

#include <limits>

namespace GenICam::impl {

namespace {

// Gives a float feature the value of whichever table entry its index node currently selects. Reads
// and writes select the entry first, then go to its linked node or, without a link, to the
// constant kept in the entry. Limits and display properties follow the same selection but see only
// the linked node, so a constant entry gets the defaults there. The index link must be resolved
// before the table is useful, and as_float lets a selected node be cast only after its interface
// kind has been checked.
const IFloat* as_float(const INode& node)
{
    return node.get_interface_kind() == interface_kind::IFloat ? static_cast<const IFloat*>(&node) : nullptr;
}

} // namespace

void float_pIndex_type::do_resolve_references(document_services& services, pugi::xml_node element)
{
    index_node_ = resolve_pIndex(services, element);
    if (index_node_ == nullptr) {
        // Without an index no entry can be chosen, so neither the limits nor the table are
        // resolved.
        return;
    }
    link_dependent(index_node_);
    resolve_float_links(services, element);
    values_.resolve_references(services, element, *this, true);
}

void float_pIndex_type::visit_value_sources(std::uint32_t flags, value_source_visitor& visitor) const
{
    // A false return from the visitor ends the walk, so the selected node is not even looked up
    // then.
    if (index_node_ == nullptr || !visitor.visit(*index_node_)) {
        return;
    }
    // A constant entry has no node to visit, and the walk ends after the index.
    if (INode* selected = get_indexed_value_node(flags)) {
        visitor.visit(*selected);
    }
}

void float_pIndex_type::collect_value_links(node_set& targets)
{
    values_.collect_links(targets);
}

INode* float_pIndex_type::get_indexed_value_node(std::uint32_t flags) const
{
    return values_.selected_link(index_node_, flags);
}

expected<double> float_pIndex_type::read_value(std::uint32_t flags)
{
    // The entry is selected once and used for both the link test and the constant, so the two
    // cannot come from different index readings.
    auto entry = values_.select_entry(index_node_, flags);
    if (!entry) {
        return std::unexpected(entry.error());
    }
    if (INode* link = (*entry)->link) {
        return get_eval_val<double>(*link, flags);
    }
    return (*entry)->float_value;
}

std::error_code float_pIndex_type::write_value(double value, std::uint32_t flags)
{
    auto entry = values_.select_entry(index_node_, flags);
    if (!entry) {
        return entry.error();
    }
    if (INode* link = (*entry)->link) {
        return set_eval_val(*link, value, flags);
    }
    // Only the selected entry changes. If it holds 1.0, writing 3.5 replaces that constant and
    // notifies, and other entries keep theirs; writing 1.0 again returns success without a
    // notification.
    if ((*entry)->float_value != value) {
        (*entry)->float_value = value;
        value_changed(false);
    }
    return {};
}

expected<double> float_pIndex_type::default_min(std::uint32_t flags) const
{
    INode* node = get_indexed_value_node(flags);
    // Null stands for a constant entry and also for an index that cannot be read, so both report
    // the widest range instead of an error.
    return node == nullptr ? std::numeric_limits<double>::lowest() : get_min_as<double>(*node, flags);
}

expected<double> float_pIndex_type::default_max(std::uint32_t flags) const
{
    INode* node = get_indexed_value_node(flags);
    return node == nullptr ? std::numeric_limits<double>::max() : get_max_as<double>(*node, flags);
}

expected<double> float_pIndex_type::default_inc(std::uint32_t flags) const
{
    INode* node = get_indexed_value_node(flags);
    if (node == nullptr) {
        // A constant entry has no target to take an increment from, and unlike the limits there is
        // no neutral default to return.
        return std::unexpected(make_error_code(errors::not_implemented));
    }
    return get_inc_as<double>(*node, flags);
}

FloatRepresentation_t float_pIndex_type::get_representation() const
{
    if (auto own = parse_FloatRepresentation_t(get_element_text(element(), "Representation"))) {
        return *own;
    }
    // There are no caller flags in the display queries, so the index is read with 0. A selected
    // node that is not a float, such as an integer, yields PureNumber.
    return guarded_query(get_indexed_value_node(0), FloatRepresentation_t::PureNumber, [](INode& node) {
        const IFloat* linked = as_float(node);
        return linked != nullptr ? linked->get_representation() : FloatRepresentation_t::PureNumber;
    });
}

std::string_view float_pIndex_type::get_unit() const
{
    if (const std::string_view own = get_element_Unit(element()); !own.empty()) {
        // An empty unit counts as absent and lets the selected node's unit through.
        return own;
    }
    return guarded_query(get_indexed_value_node(0), std::string_view{}, [](INode& node) {
        const IFloat* linked = as_float(node);
        return linked != nullptr ? linked->get_unit() : std::string_view{};
    });
}

DisplayNotation_t float_pIndex_type::get_display_notation() const
{
    if (auto own = parse_DisplayNotation_t(get_element_text(element(), "DisplayNotation"))) {
        return *own;
    }
    return guarded_query(get_indexed_value_node(0), DisplayNotation_t::Automatic, [](INode& node) {
        const IFloat* linked = as_float(node);
        return linked != nullptr ? linked->get_display_notation() : DisplayNotation_t::Automatic;
    });
}

std::int32_t float_pIndex_type::get_display_precision() const
{
    if (auto own = parse_int64(get_element_text(element(), "DisplayPrecision"))) {
        return static_cast<std::int32_t>(*own);
    }
    // Reached when the element's own text is not an integer; 6 is used when the selected node is
    // not a float.
    return guarded_query(get_indexed_value_node(0), std::int32_t{6}, [](INode& node) {
        const IFloat* linked = as_float(node);
        return linked != nullptr ? linked->get_display_precision() : std::int32_t{6};
    });
}

} // namespace GenICam::impl
