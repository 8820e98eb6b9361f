// Builds a GenICam description in memory and generates its XML text together
// with the port registry that serves its generated registers and the text
// itself. It joins the document's node list (nodes in the order they were
// added, which is the order of their elements), the register map builder
// that hands out their port addresses, and the root Category.
//
// Names are compared exactly; adding never checks them, and every lookup
// returns the first match in insertion order. A node reference handed out by
// add or find stays valid until the generator is destroyed, also across
// further adds and moves of the generator. One thread at a time; no locks.
#pragma once

#include "genicam_gen/document_info.h"
#include "genicam_gen/document_port_registry.h"
#include "genicam_gen/node_variant.h"
#include "genicam_gen/register_map_builder.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace pugi {
class xml_node;
}

namespace genicam_gen {

namespace detail {
template <class T, class Variant>
struct is_alternative;
template <class T, class... Records>
struct is_alternative<T, std::variant<Records...>> : std::bool_constant<(std::is_same_v<T, Records> || ...)> {};
} // namespace detail

/// One of the 17 node record types.
template <class T>
concept node_record = detail::is_alternative<T, node_variant>::value;

class document_registry_generator {
public:
    document_registry_generator(std::uint64_t base_address, std::string port_name);
    /// The Port becomes the first node, and its Name the pPort of generated registers.
    document_registry_generator(std::uint64_t base_address, const Port& port);
    ~document_registry_generator();
    document_registry_generator(document_registry_generator&&) noexcept;
    document_registry_generator& operator=(document_registry_generator&&) noexcept;

    // --- node list ---

    /// Appends the node (copied or moved) and returns the stored record.
    template <class T>
        requires node_record<std::remove_cvref_t<T>>
    std::remove_cvref_t<T>& add(T&& node)
    {
        using record = std::remove_cvref_t<T>;
        return std::get<record>(nodes_->emplace_back(std::in_place_type<record>, std::forward<T>(node)));
    }
    node_variant& add_node(const node_variant& node);
    node_variant& add_node(node_variant&& node);

    /// The first node of kind T named `name`; nodes of other kinds are skipped.
    template <node_record T>
    T* find(std::string_view name)
    {
        for (auto& node : *nodes_)
            if (auto* record = std::get_if<T>(&node); record && record->Name == name)
                return record;
        return nullptr;
    }
    template <node_record T>
    const T* find(std::string_view name) const
    {
        return const_cast<document_registry_generator*>(this)->find<T>(name);
    }
    node_variant* find_node(std::string_view name);
    const node_variant* find_node(std::string_view name) const;
    node_base* find_node_base(std::string_view name);
    bool contains(std::string_view name) const;

    /// Into an empty document: the declaration, the RegisterDescription root
    /// written from `info`, and one element per node in list order.
    void write_nodes(pugi::xml_node document, const document_info& info) const;
    /// write_nodes into a fresh document, printed as text.
    std::string serialize(const document_info& info) const;
    /// Into an existing document: each node rewrites the element of its Name
    /// in place (also inside a Group), or is appended to the root element.
    void write_nodes_into(pugi::xml_node document) const;

    /// True when a Category's pFeature or a pSelected names no node of the list.
    bool has_dangling_references() const;
    /// Removes those entries, keeping the order of the rest.
    void prune_dangling_references();

    // --- document generation ---

    const std::string& port_name() const { return registers_.port_name(); }
    register_map_builder& register_map() { return registers_; }
    const register_map_builder& register_map() const { return registers_; }

    /// Adds an empty Category "Root" and makes it the root category.
    Category& add_root_category();
    /// Adds a copy of the Category and makes it the root category.
    void set_root_category(const Category& category);
    /// Null until a root category is added.
    Category* root_category() { return root_category_; }
    /// Adds a copy of the document's Category "Root" (true), or an empty one (false).
    bool add_root_from_xml(pugi::xml_node document);

    /// The node from the list, else read from the XML and added; null when neither has it.
    node_variant* find_or_read_node(pugi::xml_node xml, std::string_view name);
    node_base* find_or_read_node_base(pugi::xml_node xml, std::string_view name);
    /// contains, or else an element of that Name in the XML.
    bool contains_or_in_xml(pugi::xml_node xml, std::string_view name) const;

    /// The XML text of a fresh document and its registry. The register entries
    /// move into the first registry made; the nodes stay.
    document_port_registry generate(const document_info& info);
    /// Merges the nodes into the document (which keeps them), prints it and
    /// makes its registry.
    document_port_registry generate_into(pugi::xml_node document);

private:
    std::unique_ptr<std::list<node_variant>> nodes_;
    register_map_builder registers_;
    Category* root_category_ = nullptr;
};

} // namespace genicam_gen
