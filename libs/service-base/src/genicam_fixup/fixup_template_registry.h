// The SFNC templates of every standard node, keyed by node name. Built once
// per fixup data set from the embedded SFNC reference description; read-only
// afterwards, so lookups need no lock.
#pragma once

#include "genicam_fixup/fixup_template.h"

#include <pugixml.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace genicam_fixup {

class fixup_template_registry {
public:
    /// Parses the embedded SFNC reference and takes a template from every
    /// named node in it (Group elements included).
    fixup_template_registry();

    /// The template of that exact name, or null.
    const fixup_template* find(std::string_view name) const;
    std::size_t size() const { return templates_.size(); }

    /// Stores the template unless the name already has one (the first
    /// definition of a name wins); true when it was stored.
    bool add(std::string name, fixup_template entry);

private:
    struct name_hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };

    std::unordered_map<std::string, fixup_template, name_hash, std::equal_to<>> templates_;
};

/// Adds a template for every named node element among the element's
/// children, descending into Group children. An element name that is no node
/// kind, and a node without a Name, are logged at error level and skipped.
void descent_group(fixup_template_registry& registry, pugi::xml_node element);

} // namespace genicam_fixup
