// The element a link's text was read from.
#include "genicam_parser/impl/link_element_lookup.h"

#include <pugixml.hpp>

#include <optional>

namespace GenICam::impl {

namespace {

/// Below `element` (itself included); other nodes' elements are skipped
/// when `skip_nodes` is set.
std::optional<std::string_view> find_holder(const pugi::xml_node& element, const char* text, bool skip_nodes)
{
    // Both sides are character pointers, so this compares addresses, not contents. Two elements
    // that both contain "Width" are thereby told apart.
    if (element.child_value() == text) {
        return std::string_view(element.name());
    }
    for (const pugi::xml_attribute attribute : element.attributes()) {
        if (attribute.value() == text) {
            const std::string_view name = attribute.name();
            return name == "Name" ? std::string_view(element.name()) : name;
        }
    }
    for (const pugi::xml_node child : element.children()) {
        // A Name attribute marks a child as a node of its own, whose whole subtree is then left
        // out.
        if (child.type() != pugi::node_element || (skip_nodes && child.attribute("Name"))) {
            continue;
        }
        if (auto found = find_holder(child, text, skip_nodes)) {
            return found;
        }
    }
    return std::nullopt;
}

} // namespace

std::string_view link_element_name(const pugi::xml_node& owner, std::string_view text)
{
    // Elements without text share one empty string in pugixml, so an empty text's address could
    // match an unrelated element.
    if (text.empty()) {
        return {};
    }
    if (auto found = find_holder(owner, text.data(), false)) {
        return *found;
    }
    // The owner's own subtree has been searched by now, so the wider search skips named children.
    if (const pugi::xml_node parent = owner.parent(); parent.type() == pugi::node_element) {
        if (auto found = find_holder(parent, text.data(), true)) {
            return *found;
        }
    }
    return {};
}

} // namespace GenICam::impl
