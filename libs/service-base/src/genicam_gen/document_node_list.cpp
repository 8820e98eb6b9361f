// The node list of a document under construction: adding, looking up by
// name, writing every node as XML, and checking and pruning the feature and
// selection links that name no node of the list.
#include "genicam_gen/document_registry_generator.h"
#include "genicam_gen/formula_variable_targets.h"

#include "genicam_gen/xml_lookup.h"
#include "genicam_gen/xml_serialize.h"
#include "genicam_gen/xml_writer.h"

#include <pugixml.hpp>

#include <algorithm>
#include <unordered_set>

namespace genicam_gen {

namespace {

/// Views on the Names of the nodes; valid while the list does not change.
using node_name_set = std::unordered_set<std::string_view>;

node_name_set collect_names(const std::list<node_variant>& nodes)
{
    node_name_set names;
    names.reserve(nodes.size());
    for (const auto& node : nodes)
        names.insert(node_name(node));
    return names;
}

/// The links that take part in the reference check: a Category's pFeature
/// and the pSelected of the selector kinds. Other links are never touched.
template <class Node>
auto* checked_links(Node& node)
{
    using links = std::conditional_t<std::is_const_v<Node>, const link_list, link_list>;
    return std::visit(
        [](auto& record) -> links* {
            using record_type = std::remove_cvref_t<decltype(record)>;
            if constexpr (std::is_same_v<record_type, Category>)
                return &record.pFeature;
            else if constexpr (std::is_same_v<record_type, IntReg> || std::is_same_v<record_type, MaskedIntReg> ||
                               std::is_same_v<record_type, Boolean> || std::is_same_v<record_type, Integer> ||
                               std::is_same_v<record_type, Enumeration>)
                return &record.pSelected;
            else
                return nullptr;
        },
        node);
}

/// The element that holds a document's nodes: its first element, skipping a
/// declaration or comment that a parse may have kept before it.
pugi::xml_node root_element_of(pugi::xml_node document)
{
    for (auto child = document.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element)
            return child;
    return {};
}

} // namespace

node_variant& document_registry_generator::add_node(const node_variant& node)
{
    return nodes_->emplace_back(node);
}

node_variant& document_registry_generator::add_node(node_variant&& node)
{
    return nodes_->emplace_back(std::move(node));
}

node_variant* document_registry_generator::find_node(std::string_view name)
{
    for (auto& node : *nodes_)
        if (node_name(node) == name)
            return &node;
    return nullptr;
}

const node_variant* document_registry_generator::find_node(std::string_view name) const
{
    return const_cast<document_registry_generator*>(this)->find_node(name);
}

node_base* document_registry_generator::find_node_base(std::string_view name)
{
    auto* node = find_node(name);
    return node ? &as_node_base(*node) : nullptr;
}

bool document_registry_generator::contains(std::string_view name) const
{
    return find_node(name) != nullptr;
}

void document_registry_generator::write_nodes(pugi::xml_node document, const document_info& info) const
{
    auto declaration = document.append_child(pugi::node_declaration);
    declaration.set_name("xml");
    declaration.append_attribute("version").set_value("1.0");
    auto root = document.append_child(pugi::node_element);
    write_document_info_xml(root, info);
    for (const auto& node : *nodes_)
        write_node_xml(root.append_child(pugi::node_element), node);
}

std::string document_registry_generator::serialize(const document_info& info) const
{
    pugi::xml_document document;
    write_nodes(document, info);
    read_formula_variables_from_integers(document);
    return serialize_to_string(document);
}

void document_registry_generator::write_nodes_into(pugi::xml_node document) const
{
    auto target = root_element_of(document);
    if (!target)
        return;
    for (const auto& node : *nodes_) {
        auto element = find_element_by_name(target, node_name(node));
        if (!element)
            element = target.append_child(pugi::node_element);
        write_node_xml(element, node);
    }
}

bool document_registry_generator::has_dangling_references() const
{
    const auto names = collect_names(*nodes_);
    for (const auto& node : *nodes_) {
        const auto* links = checked_links(node);
        if (!links)
            continue;
        for (const auto& link : *links)
            if (!names.contains(link.name))
                return true;
    }
    return false;
}

void document_registry_generator::prune_dangling_references()
{
    const auto names = collect_names(*nodes_);
    for (auto& node : *nodes_) {
        auto* links = checked_links(node);
        if (!links)
            continue;
        std::erase_if(*links, [&names](const link_elem& link) { return !names.contains(link.name); });
    }
}

} // namespace genicam_gen
