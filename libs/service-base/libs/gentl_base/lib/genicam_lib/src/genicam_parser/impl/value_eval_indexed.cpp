// Resolution and lookup of the value table of indexed nodes.
#include "genicam_parser/impl/value_eval_indexed.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/impl/child_lookup.h"
#include "genicam_parser/impl/document_services.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/eval_value.h"
#include "genicam_parser/impl/ieval.h"
#include "genicam_parser/impl/node_base_data.h"
#include "genicam_parser/impl/node_description.h"
#include "genicam_parser/impl/node_set.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/impl/value_parsers.h"

#include <pugixml.hpp>

#include <algorithm>

namespace GenICam::impl {

namespace {

// The constant of a ValueIndexed or ValueDefault text in the node's number type.
bool parse_constant(std::string_view text, bool is_float, indexed_value_entry& entry)
{
    // Only the field of the node's number type is written, and a failed parse leaves 0 there,
    // which looks like a real constant. The return value is the only sign of failure.
    if (is_float) {
        auto value = parse_double(text);
        entry.float_value = value.value_or(0.0);
        return value.has_value();
    }
    auto value = parse_int64(text);
    entry.integer_value = value.value_or(0);
    return value.has_value();
}

} // namespace

INode* resolve_pIndex(document_services& services, const pugi::xml_node& element)
{
    INode* node = services.find_node(get_element_text(element, "pIndex"));
    if (node == nullptr || (node->get_interface_kind() != interface_kind::IInteger &&
                            node->get_interface_kind() != interface_kind::IEnumeration)) {
        log_parser_error("{}. Invalid or no IInteger base 'pIndex' element.", describe_element(element));
        return nullptr;
    }
    return node;
}

// The default is settled before any entry is read, so a failure there returns with no entries
// added. Each node linked from the table is registered through owner.link_dependent, whichever
// entry the index selects at the moment.
bool value_eval_indexed::resolve_references(document_services& services, const pugi::xml_node& element,
                                            node_base_data& owner, bool is_float)
{
    const node_description description = describe_element(element);
    // A link takes precedence over a ValueDefault text. If pValueDefault finds no node, the
    // constant is still tried before the table is given up.
    if (INode* link = services.find_node(get_element_text(element, "pValueDefault"))) {
        default_.link = link;
        owner.link_dependent(link);
    } else if (parse_constant(get_element_text(element, "ValueDefault"), is_float, default_)) {
        default_.index = -1;
    } else {
        log_parser_error("{}. Invalid or no 'pValueDefault'/'ValueDefault' element.", description);
        default_ = {};
        return false;
    }

    // Room for both kinds is reserved at once; rejected elements only leave some of it unused.
    entries_.reserve(count_child_elements(element, "pValueIndexed") + count_child_elements(element, "ValueIndexed"));
    // Links are added before constants and find_entry takes the first match, so with Index 2 in
    // both a pValueIndexed and a ValueIndexed element the link wins, whatever their order in the
    // XML.
    for (const pugi::xml_node child : find_children(element, "pValueIndexed")) {
        auto index = parse_int64(get_attribute_text(child, "Index"));
        if (!index) {
            log_parser_error("{}. Failed to parse 'Index' attribute of 'pValueIndexed' element.", description);
            continue;
        }
        const std::string_view name = get_node_text(child);
        INode* link = name.empty() ? nullptr : services.find_node(name);
        if (link == nullptr) {
            log_parser_error("{}. Failed to parse resolve contents of 'pValueIndexed' element.", description);
            continue;
        }
        owner.link_dependent(link);
        entries_.push_back({*index, link, 0, 0.0});
    }
    for (const pugi::xml_node child : find_children(element, "ValueIndexed")) {
        auto index = parse_int64(get_attribute_text(child, "Index"));
        if (!index) {
            log_parser_error("{}. Failed to parse 'Index' attribute of 'ValueIndexed' element.", description);
            continue;
        }
        indexed_value_entry entry{*index, nullptr, 0, 0.0};
        // A constant that fails to parse must be dropped here, or its index would answer 0 instead
        // of falling back to the default.
        if (!parse_constant(get_node_text(child), is_float, entry)) {
            log_parser_error("{}. Failed to parse resolve contents of 'ValueIndexed' element.", description);
            continue;
        }
        entries_.push_back(entry);
    }
    return true;
}

// With entries for 1 and 3, index 2 gives the default. The -1 stored in a constant default is no
// search key: an entry whose Index is -1 is found like any other. The scan is linear and the table
// needs no sorting.
indexed_value_entry& value_eval_indexed::find_entry(std::int64_t index)
{
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [index](const indexed_value_entry& entry) { return entry.index == index; });
    return found == entries_.end() ? default_ : *found;
}

// The result points at the table's own entry, or at default_, so a caller that changes its
// constant changes what later lookups return. The pointer is good only while this object stays in
// place and entries_ is not grown.
expected<indexed_value_entry*> value_eval_indexed::select_entry(INode* index_node, std::uint32_t flags)
{
    if (index_node == nullptr) {
        return std::unexpected(make_error_code(errors::invalid_document));
    }
    auto index = get_eval_val<std::int64_t>(*index_node, flags);
    if (!index) {
        return std::unexpected(index.error());
    }
    return &find_entry(*index);
}

// The error of a failed index read is lost here, since null also stands for a constant. A caller
// that must tell the two apart needs select_entry.
INode* value_eval_indexed::selected_link(INode* index_node, std::uint32_t flags)
{
    auto entry = select_entry(index_node, flags);
    return entry ? (*entry)->link : nullptr;
}

// The index is not evaluated: any entry may be selected later, so every link counts as a possible
// source. Constants have no node and add nothing.
void value_eval_indexed::collect_links(node_set& targets) const
{
    for (const indexed_value_entry& entry : entries_) {
        if (entry.link != nullptr) {
            targets.insert(entry.link->get_eval(), node_set::path::value);
        }
    }
    if (default_.link != nullptr) {
        targets.insert(default_.link->get_eval(), node_set::path::value);
    }
}

} // namespace GenICam::impl
