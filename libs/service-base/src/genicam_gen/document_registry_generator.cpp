// Construction, root category, look-ups that fall back to a camera's XML, and
// generation of a document's text and port registry.
#include "genicam_gen/document_registry_generator.h"

#include "genicam_gen/formula_variable_targets.h"
#include "genicam_gen/xml_lookup.h"
#include "genicam_gen/xml_serialize.h"

#include <pugixml.hpp>

namespace genicam_gen {

namespace {

constexpr std::string_view root_category_name = "Root";

/// The Category named Root in the XML; empty when there is none or when the
/// element of that name is a node of another kind.
std::optional<Category> lookup_root_category(pugi::xml_node document)
{
    auto node = read_node_by_name(document, root_category_name);
    if (!node)
        return std::nullopt;
    // The lookup goes by name alone, so the kind of the node has to be checked here.
    auto* category = std::get_if<Category>(&*node);
    if (!category)
        return std::nullopt;
    return std::move(*category);
}

} // namespace

document_registry_generator::document_registry_generator(std::uint64_t base_address, std::string port_name)
    : nodes_(std::make_unique<std::list<node_variant>>()), registers_(base_address, std::move(port_name))
{
}

// `add(port)` runs during member initialisation and stores the port as a node, so `nodes_` has to
// be initialised before `registers_`.
document_registry_generator::document_registry_generator(std::uint64_t base_address, const Port& port)
    : nodes_(std::make_unique<std::list<node_variant>>()), registers_(base_address, add(port).Name)
{
}

document_registry_generator::~document_registry_generator() = default;
// `root_category_` stays valid across a move because the nodes live on the heap and do not change
// address. The moved-from generator has no node list left and may only be assigned to or
// destroyed.
document_registry_generator::document_registry_generator(document_registry_generator&&) noexcept = default;
document_registry_generator& document_registry_generator::operator=(document_registry_generator&&) noexcept = default;

Category& document_registry_generator::add_root_category()
{
    Category root;
    root.Name = root_category_name;
    // Points at the stored record, not at the local one; list elements keep their address as more
    // nodes are added.
    root_category_ = &add(std::move(root));
    return *root_category_;
}

void document_registry_generator::set_root_category(const Category& category)
{
    root_category_ = &add(category);
}

// Leaves a root category in place either way; the result tells whether it came from the XML.
bool document_registry_generator::add_root_from_xml(pugi::xml_node document)
{
    auto root = lookup_root_category(document);
    if (!root) {
        add_root_category();
        return false;
    }
    root_category_ = &add(std::move(*root));
    return true;
}

node_variant* document_registry_generator::find_or_read_node(pugi::xml_node xml, std::string_view name)
{
    // The list comes first, so a node already added or edited wins over its XML element, and
    // repeated calls return the same record.
    if (auto* node = find_node(name))
        return node;
    auto read = read_node_by_name(xml, name);
    if (!read)
        return nullptr;
    return &add_node(std::move(*read));
}

node_base* document_registry_generator::find_or_read_node_base(pugi::xml_node xml, std::string_view name)
{
    auto* node = find_or_read_node(xml, name);
    return node ? &as_node_base(*node) : nullptr;
}

// Unlike `find_or_read_node`, adds nothing to the list.
bool document_registry_generator::contains_or_in_xml(pugi::xml_node xml, std::string_view name) const
{
    return contains(name) || find_element_by_name(xml, name);
}

document_port_registry document_registry_generator::generate(const document_info& info)
{
    // Moves the register ranges out of the generator, so all registers must be added before this
    // call.
    return make_document_port_registry(registers_, serialize(info));
}

document_port_registry document_registry_generator::generate_into(pugi::xml_node document)
{
    // Changes the caller's document in place. The nodes go in first so that the formula step and
    // the serialized text both include them.
    write_nodes_into(document);
    read_formula_variables_from_integers(document);
    return make_document_port_registry(registers_, serialize_to_string(document));
}

} // namespace genicam_gen
