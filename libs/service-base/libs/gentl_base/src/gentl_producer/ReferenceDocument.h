// The reference description of one GenTL module kind, parsed, with the
// lookups the description builder needs: the category a feature is filed
// under, an element of a kind by name, and that element read as a node of the
// document model. Searches walk the document in order and enter Groups where
// they stand. A text that does not parse gives an empty root: every lookup
// then finds nothing.
#pragma once

#include "genicam_gen/node_variant.h"

#include <pugixml.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace GenTL::Producer::Util {

/// The module kinds, in the order of the reference table.
enum class ModuleKind { System, Interface, Device, DataStream };

/// One reference description: its text and size in bytes.
struct ReferenceDocumentText {
    const char* text;
    size_t size;
};

/// The constant table entry of a module kind.
const ReferenceDocumentText& reference_document_text(ModuleKind kind);

class ReferenceDocument {
public:
    ReferenceDocument(const char* text, size_t size);
    explicit ReferenceDocument(const ReferenceDocumentText& text) : ReferenceDocument(text.text, text.size) {}
    ReferenceDocument(const ReferenceDocument&) = delete;
    ReferenceDocument& operator=(const ReferenceDocument&) = delete;

    /// The RegisterDescription element; empty when the text did not parse or lacks one.
    pugi::xml_node root() const noexcept { return root_; }

    /// The Name of the first Category listing `name` as a pFeature; empty when none does.
    std::string parent_category(std::string_view name) const;
    /// The first element named `kind` ("Category", "Integer", …) whose Name is `name`.
    pugi::xml_node find(std::string_view kind, std::string_view name) const;
    /// That element read as a node of the document model, with every child the
    /// model knows for its kind; empty when there is none.
    template <class T>
    std::optional<T> read(std::string_view name) const;

private:
    pugi::xml_document document_;
    pugi::xml_node root_;
};

} // namespace GenTL::Producer::Util
