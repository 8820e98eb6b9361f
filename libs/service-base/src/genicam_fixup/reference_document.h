// A parsed reference description (the SFNC camera reference by default) and
// the typed lookups into it. The service takes standard categories, the
// standard port "Device" and standard features from here when a camera's own
// description lacks them; every lookup returns an independent copy of the
// node record, so changing it never changes the reference.
//
// The shared instance is parsed once per process on first use (thread-safe
// function-local static) and only read afterwards, so concurrent lookups need
// no lock.
#pragma once

#include "genicam_gen/node_variant.h"

#include <pugixml.hpp>

#include <memory>
#include <optional>
#include <string_view>

namespace genicam_gen {

class reference_document {
public:
    /// Parses the text with pugixml's default options; a text that does not
    /// parse, or has no RegisterDescription, leaves an empty root and every
    /// lookup empty.
    explicit reference_document(std::string_view xml_text);
    reference_document(const reference_document&) = delete;
    reference_document& operator=(const reference_document&) = delete;

    /// The RegisterDescription element (empty when there is none).
    pugi::xml_node root() const { return root_; }

    // The first element of the kind whose Name equals `name` exactly, Group
    // elements included; empty when there is none or the reader declines it.
    std::optional<Command> find_Command(std::string_view name) const;
    std::optional<Boolean> find_Boolean(std::string_view name) const;
    std::optional<Integer> find_Integer(std::string_view name) const;
    std::optional<Float> find_Float(std::string_view name) const;
    std::optional<String> find_String(std::string_view name) const;
    std::optional<Category> find_Category(std::string_view name) const;
    std::optional<Port> find_Port(std::string_view name) const;
    std::optional<Enumeration> find_Enumeration(std::string_view name) const;
    std::optional<Register> find_Register(std::string_view name) const;

    /// The Name of the first Category that lists the feature; empty when none does.
    std::string_view find_feature_name(std::string_view feature_name) const;

private:
    template <class T>
    std::optional<T> find(std::string_view name) const;

    pugi::xml_document document_;
    pugi::xml_node root_;
};

/// A new reference document parsed from `xml_text`.
std::unique_ptr<reference_document> parse_reference_document(std::string_view xml_text);

/// The embedded SFNC camera reference, parsed on first use and shared.
const reference_document& get_sfnc_reference_document();

} // namespace genicam_gen
