// Name lookups over GenICam XML: the document-order walk with Group descent.
#include "genicam_gen/xml_lookup.h"

#include "genicam_gen/xml_field_reader.h"
#include "genicam_gen/xml_reader.h"

namespace genicam_gen {

namespace {

// Searches by name, by kind and name, or by listed feature all run through one walk() with a
// different match test, which stops at the first hit in document order. The reading functions then
// pass the found element to the XML reader, so their empty result can mean either that nothing was
// found or that the reader refused the element. Returned handles point into the caller's document
// and are null when the search fails.
bool named(const pugi::xml_node& node, std::string_view name)
{
    return std::string_view(node.name()) == name;
}

/// The first element below `scope`, in document order and descending into
/// Group elements, for which `match` is true. Iterative: climbing back out of
/// a Group follows parent links, so nesting depth costs no stack.
template <class Match>
pugi::xml_node walk(pugi::xml_node scope, Match match)
{
    auto node = scope.first_child();
    while (node) {
        if (node.type() == pugi::node_element) {
            if (named(node, "Group")) {
                // A Group with children is entered and its first child is examined next, without
                // the step to a sibling below. An empty Group falls through to that step.
                if (const auto first = node.first_child()) {
                    node = first;
                    continue;
                }
            } else if (match(node)) {
                return node;
            }
        }
        // At the end of a sibling list the walk climbs until some ancestor has a next sibling.
        // With Group(A) followed by B, it goes from A up to the Group and on to B. Reaching the
        // scope ends the search, so nothing beside the scope is visited.
        while (!node.next_sibling()) {
            node = node.parent();
            if (!node || node == scope)
                return {};
        }
        node = node.next_sibling();
    }
    return {};
}

pugi::xml_node first_element_child(pugi::xml_node node)
{
    // Declarations, comments and text nodes are skipped; the result is null when the node has no
    // element child.
    for (auto child = node.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element)
            return child;
    return {};
}

bool has_name_attribute(const pugi::xml_node& node, std::string_view name)
{
    // A missing attribute reads as an empty text, so an empty name matches an element that has no
    // Name.
    return std::string_view(node.attribute("Name").value()) == name;
}

} // namespace

pugi::xml_node find_element_by_name(pugi::xml_node scope, std::string_view name)
{
    // A declaration or comment may stand before the root of a whole document.
    if (const auto root = first_element_child(scope); named(root, "RegisterDescription"))
        scope = root;
    return walk(scope, [name](const pugi::xml_node& node) { return has_name_attribute(node, name); });
}

std::optional<node_variant> read_node_by_name(pugi::xml_node scope, std::string_view name)
{
    const auto element = find_element_by_name(scope, name);
    if (!element)
        return std::nullopt;
    // A found element can still be refused, for example an Integer with a non-empty pIndex.
    return read_node(element);
}

std::optional<node_kind> find_node_kind(pugi::xml_node scope, std::string_view name)
{
    const auto element = find_element_by_name(scope, name);
    if (!element)
        return std::nullopt;
    // Only the element's name is looked at, so a kind can come back for an element that read_node
    // refuses.
    return node_kind_from_name(element.name());
}

pugi::xml_node find_element_by_kind_and_name(pugi::xml_node scope, std::string_view element_name,
                                             std::string_view node_name)
{
    // The scope must be the parent of the nodes: unlike find_element_by_name, this does not step
    // into RegisterDescription. An element of another kind with the same name is passed over, so a
    // Category "Gain" standing before an Integer "Gain" does not hide the Integer.
    return walk(scope, [element_name, node_name](const pugi::xml_node& node) {
        return named(node, element_name) && has_name_attribute(node, node_name);
    });
}

pugi::xml_node find_category_of_feature(pugi::xml_node scope, std::string_view feature_name)
{
    // As above, the scope must be the parent of the Category elements and not the whole document.
    return walk(scope, [feature_name](const pugi::xml_node& node) {
        if (!named(node, "Category"))
            return false;
        for (const auto feature : node.children("pFeature"))
            if (element_text(feature) == feature_name)
                return true;
        return false;
    });
}

template <class T>
std::optional<std::pair<T, pugi::xml_node>> find_and_read_node(pugi::xml_node scope, std::string_view node_name)
{
    // The element name comes from the record type, so the element handed to read_node_xml<T> is
    // always of the kind T describes.
    const auto element = find_element_by_kind_and_name(scope, node_kind_element_name(record_kind<T>), node_name);
    if (!element)
        return std::nullopt;
    auto record = read_node_xml<T>(element);
    if (!record)
        return std::nullopt;
    // The record is a detached copy: changing it leaves the document as it is until the caller
    // writes it back through the element.
    return std::pair<T, pugi::xml_node>{std::move(*record), element};
}

// The template is defined only in this file, so a record type can be used by callers only if it is
// instantiated below.
template std::optional<std::pair<Category, pugi::xml_node>> find_and_read_node<Category>(pugi::xml_node,
                                                                                         std::string_view);
template std::optional<std::pair<Port, pugi::xml_node>> find_and_read_node<Port>(pugi::xml_node, std::string_view);
template std::optional<std::pair<IntReg, pugi::xml_node>> find_and_read_node<IntReg>(pugi::xml_node,
                                                                                     std::string_view);
template std::optional<std::pair<FloatReg, pugi::xml_node>> find_and_read_node<FloatReg>(pugi::xml_node,
                                                                                         std::string_view);
template std::optional<std::pair<StringReg, pugi::xml_node>> find_and_read_node<StringReg>(pugi::xml_node,
                                                                                           std::string_view);
template std::optional<std::pair<Register, pugi::xml_node>> find_and_read_node<Register>(pugi::xml_node,
                                                                                         std::string_view);
template std::optional<std::pair<Command, pugi::xml_node>> find_and_read_node<Command>(pugi::xml_node,
                                                                                       std::string_view);
template std::optional<std::pair<Integer, pugi::xml_node>> find_and_read_node<Integer>(pugi::xml_node,
                                                                                       std::string_view);
template std::optional<std::pair<Float, pugi::xml_node>> find_and_read_node<Float>(pugi::xml_node, std::string_view);
template std::optional<std::pair<String, pugi::xml_node>> find_and_read_node<String>(pugi::xml_node,
                                                                                     std::string_view);
template std::optional<std::pair<Boolean, pugi::xml_node>> find_and_read_node<Boolean>(pugi::xml_node,
                                                                                       std::string_view);
template std::optional<std::pair<Enumeration, pugi::xml_node>> find_and_read_node<Enumeration>(pugi::xml_node,
                                                                                               std::string_view);

} // namespace genicam_gen
