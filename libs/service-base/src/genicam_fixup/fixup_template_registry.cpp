// Building the template registry from a reference description.
#include "genicam_fixup/fixup_template_registry.h"

#include "genicam_fixup/sfnc_reference_text.h"
#include "genicam_gen/xml_field_reader.h"
#include "gds_helper/log/log.h"

#include <utility>

namespace genicam_fixup {

namespace {

std::string child_text(pugi::xml_node element, const char* name)
{
    return std::string(genicam_gen::element_text(element.child(name)));
}

GenICam::Access_t imposed_access(pugi::xml_node element)
{
    // The comparison is exact and case-sensitive. Any text other than RO or WO ends as RW, which
    // fill_from_template takes as nothing to impose.
    const auto text = genicam_gen::element_text(element.child("ImposedAccessMode"));
    if (text == "RO")
        return GenICam::Access_t::RO;
    if (text == "WO")
        return GenICam::Access_t::WO;
    return GenICam::Access_t::RW;
}

fixup_template make_template(pugi::xml_node element, genicam_gen::node_kind kind)
{
    fixup_template made;
    made.ToolTip = child_text(element, "ToolTip");
    made.Description = child_text(element, "Description");
    made.DisplayName = child_text(element, "DisplayName");
    made.ImposedAccessMode = imposed_access(element);
    made.Unit = child_text(element, "Unit");
    // Other kinds keep an empty entry list, which is never read for them.
    if (kind == genicam_gen::node_kind::Enumeration) {
        for (const auto entry : element.children("EnumEntry"))
            made.EnumEntry.push_back({entry.attribute("Name").value(), child_text(entry, "ToolTip"),
                                      child_text(entry, "Description"), child_text(entry, "DisplayName")});
    }
    return made;
}

enum class node_check { named_node, unknown_kind, nameless };

node_check check_node(const pugi::xml_node& element)
{
    // The kind is tested before the name, so an element that has neither a known kind nor a Name
    // is reported as an unknown kind.
    if (!genicam_gen::node_kind_from_name(element.name()))
        return node_check::unknown_kind;
    if (std::string_view(element.attribute("Name").value()).empty())
        return node_check::nameless;
    return node_check::named_node;
}

void add_node(fixup_template_registry& registry, pugi::xml_node element)
{
    // Call this only after check_node has returned named_node: the kind is dereferenced below
    // without a test, and an unknown element name would have none.
    const auto kind = genicam_gen::node_kind_from_name(element.name());
    registry.add(element.attribute("Name").value(), make_template(element, *kind));
}

bool is_group(const pugi::xml_node& node)
{
    return std::string_view(node.name()) == "Group";
}

} // namespace

fixup_template_registry::fixup_template_registry()
{
    // The document lives only during construction. That is enough because the templates hold their
    // own string copies and keep no handles into it.
    pugi::xml_document reference;
    const auto text = genicam_gen::sfnc_reference_text();
    reference.load_buffer(text.data(), text.size());
    // Without a RegisterDescription element the handle is empty, has no first child, and the
    // registry simply stays empty.
    descent_group(*this, reference.child("RegisterDescription"));
}

const fixup_template* fixup_template_registry::find(std::string_view name) const
{
    // The name must match exactly; a null result means there is no template, and the walk then
    // skips the fill.
    const auto found = templates_.find(name);
    return found == templates_.end() ? nullptr : &found->second;
}

bool fixup_template_registry::add(std::string name, fixup_template entry)
{
    // The first template of a name wins: a second add with that name leaves the stored one
    // untouched and returns false.
    return templates_.try_emplace(std::move(name), std::move(entry)).second;
}

void descent_group(fixup_template_registry& registry, pugi::xml_node element)
{
    // Depth first in document order; climbing out of a Group follows parent
    // links, so deep nesting costs no stack.
    auto node = element.first_child();
    while (node) {
        if (node.type() == pugi::node_element) {
            if (is_group(node)) {
                // A Group without children is not entered; control falls through to the climb
                // below and goes on with whatever follows the Group.
                if (const auto first = node.first_child()) {
                    node = first;
                    continue;
                }
            } else {
                // A node that cannot be registered is logged and passed over, so one bad element
                // does not stop the rest of the reference from being read.
                switch (check_node(node)) {
                case node_check::named_node:
                    add_node(registry, node);
                    break;
                case node_check::unknown_kind:
                    GDS_LOG(gds_helper::log::level::error, gds_helper::log::channel::def,
                            "SFNC has unknown node type '{}'.", node.name());
                    break;
                case node_check::nameless:
                    GDS_LOG(gds_helper::log::level::error, gds_helper::log::channel::def,
                            "SFNC node '{}' without a 'Name' attribute.", node.name());
                    break;
                }
            }
        }
        // Climbs until some ancestor has a following sibling. After the last node of a Group
        // inside another Group, it goes up one level, or two if the inner Group is itself last,
        // and resumes after that Group.
        while (!node.next_sibling()) {
            node = node.parent();
            // Reaching the start element ends the walk; without this test it would carry on into
            // the siblings of that element.
            if (!node || node == element)
                return;
        }
        node = node.next_sibling();
    }
}

} // namespace genicam_fixup
