// Child-by-child patching of a camera element from two node records.
#include "genicam_fixup/element_patch.h"

#include "genicam_gen/xml_writer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace genicam_fixup {

namespace {

bool same_text(const char* left, const char* right)
{
    return std::strcmp(left, right) == 0;
}

/// Deep comparison of two subtrees written by the XML writer (a few levels at
/// most, never camera input), attributes in order.
bool same_tree(const pugi::xml_node& left, const pugi::xml_node& right)
{
    if (left.type() != right.type() || !same_text(left.name(), right.name()) ||
        !same_text(left.value(), right.value()))
        return false;
    auto left_attribute = left.first_attribute();
    auto right_attribute = right.first_attribute();
    for (; left_attribute && right_attribute;
         left_attribute = left_attribute.next_attribute(), right_attribute = right_attribute.next_attribute())
        if (!same_text(left_attribute.name(), right_attribute.name()) ||
            !same_text(left_attribute.value(), right_attribute.value()))
            return false;
    if (left_attribute || right_attribute)
        return false;
    auto left_child = left.first_child();
    auto right_child = right.first_child();
    for (; left_child && right_child; left_child = left_child.next_sibling(), right_child = right_child.next_sibling())
        if (!same_tree(left_child, right_child))
            return false;
    return !left_child && !right_child;
}

std::vector<pugi::xml_node> element_children(const pugi::xml_node& parent, const char* name)
{
    std::vector<pugi::xml_node> found;
    for (const auto child : parent.children(name))
        if (child.type() == pugi::node_element)
            found.push_back(child);
    return found;
}

bool same_children(const std::vector<pugi::xml_node>& left, const std::vector<pugi::xml_node>& right)
{
    return std::ranges::equal(left, right, same_tree);
}

bool has_element_child(const pugi::xml_node& node)
{
    for (const auto child : node.children())
        if (child.type() == pugi::node_element)
            return true;
    return false;
}

/// The distinct element names of the repaired form in order, then those only
/// the original form has.
std::vector<std::string> child_names(const pugi::xml_node& original, const pugi::xml_node& repaired)
{
    std::vector<std::string> names;
    for (const auto* form : {&repaired, &original})
        for (const auto child : form->children())
            if (child.type() == pugi::node_element && std::ranges::find(names, child.name()) == names.end())
                names.emplace_back(child.name());
    return names;
}

/// The written-order name an element of the camera stands at: an address
/// formula embedded in a register stands where its Address would.
std::string_view position_name(const pugi::xml_node& child)
{
    const std::string_view name = child.name();
    return name == "IntSwissKnife" ? std::string_view("Address") : name;
}

/// Inserts copies of `children` into `target` where the repaired form's order
/// puts elements named `name`: after the last child that comes earlier in
/// that order, else before the first child that comes later, else at the end.
/// Children the order does not know are no anchors.
void insert_in_order(pugi::xml_node target, const std::vector<pugi::xml_node>& children, const std::string& name,
                     const pugi::xml_node& repaired)
{
    std::vector<std::string_view> order;
    for (const auto child : repaired.children())
        if (child.type() == pugi::node_element && std::ranges::find(order, child.name()) == order.end())
            order.emplace_back(child.name());
    const auto rank = [&order](std::string_view element_name) -> std::ptrdiff_t {
        const auto found = std::ranges::find(order, element_name);
        return found == order.end() ? -1 : found - order.begin();
    };
    const auto at = rank(name);

    pugi::xml_node after;
    pugi::xml_node before;
    for (const auto child : target.children()) {
        if (child.type() != pugi::node_element)
            continue;
        const auto position = rank(position_name(child));
        if (position >= 0 && position < at)
            after = child;
        else if (position > at && !before)
            before = child;
    }
    if (after) {
        for (const auto& child : children)
            after = target.insert_copy_after(child, after);
    } else if (before) {
        for (const auto& child : children)
            target.insert_copy_before(child, before);
    } else {
        for (const auto& child : children)
            target.append_copy(child);
    }
}

void patch_attributes(pugi::xml_node target, const pugi::xml_node& original, const pugi::xml_node& repaired)
{
    for (const auto attribute : repaired.attributes()) {
        const auto before = original.attribute(attribute.name());
        if (before && same_text(before.value(), attribute.value()))
            continue;
        auto own = target.attribute(attribute.name());
        if (!own)
            own = target.append_attribute(attribute.name());
        own.set_value(attribute.value());
    }
    for (const auto attribute : original.attributes())
        if (!repaired.attribute(attribute.name()))
            target.remove_attribute(attribute.name());
}

void patch_children(pugi::xml_node target, const pugi::xml_node& original, const pugi::xml_node& repaired)
{
    for (const auto& name : child_names(original, repaired)) {
        const auto before = element_children(original, name.c_str());
        const auto after = element_children(repaired, name.c_str());
        if (same_children(before, after))
            continue;
        const auto own = element_children(target, name.c_str());
        if (own.size() == before.size() && before.size() == after.size()) {
            // One to one: change only the children that differ; composite
            // ones (an EnumEntry, the Extension) child by child again.
            for (std::size_t i = 0; i < own.size(); ++i) {
                if (same_tree(before[i], after[i]))
                    continue;
                if (has_element_child(after[i]) && has_element_child(before[i])) {
                    patch_attributes(own[i], before[i], after[i]);
                    patch_children(own[i], before[i], after[i]);
                } else {
                    target.insert_copy_before(after[i], own[i]);
                    remove_subtree(own[i]);
                }
            }
            continue;
        }
        // The element holds these children in a form the record does not
        // mirror one to one (an empty ToolTip element, a duplicate): the
        // repaired form replaces all of them at the place of the first.
        if (!own.empty()) {
            for (const auto& child : after)
                target.insert_copy_before(child, own.front());
            for (const auto& child : own)
                remove_subtree(child);
        } else {
            insert_in_order(target, after, name, repaired);
        }
    }
}

} // namespace

void remove_subtree(pugi::xml_node node)
{
    if (!node || !node.parent())
        return;
    const auto top = node;
    while (true) {
        while (const auto child = node.first_child())
            node = child;
        if (node == top)
            break;
        auto parent = node.parent();
        parent.remove_child(node);
        node = parent;
    }
    top.parent().remove_child(top);
}

void patch_element(pugi::xml_node element, const genicam_gen::node_variant& original,
                   const genicam_gen::node_variant& repaired)
{
    pugi::xml_document scratch;
    patch_element(element, original, repaired, scratch);
}

void patch_element(pugi::xml_node element, const genicam_gen::node_variant& original,
                   const genicam_gen::node_variant& repaired, pugi::xml_document& scratch)
{
    if (!element || original == repaired)
        return;
    while (const auto child = scratch.first_child())
        scratch.remove_child(child);
    const auto original_form = scratch.append_child("original");
    const auto repaired_form = scratch.append_child("repaired");
    genicam_gen::write_node_xml(original_form, original);
    genicam_gen::write_node_xml(repaired_form, repaired);
    if (!same_text(original_form.name(), repaired_form.name())) {
        // A repair never changes the kind; if one did, only a rewrite fits.
        while (const auto child = element.first_child())
            remove_subtree(child);
        genicam_gen::write_node_xml(element, repaired);
        return;
    }
    patch_attributes(element, original_form, repaired_form);
    patch_children(element, original_form, repaired_form);
}

} // namespace genicam_fixup
