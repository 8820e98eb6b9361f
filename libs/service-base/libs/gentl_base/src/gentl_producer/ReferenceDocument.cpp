// Parsing of the reference descriptions and their lookups.
#include "gentl_producer/ReferenceDocument.h"

#include "gentl_producer/ReferenceDocumentTexts.h"
#include "genicam_gen/xml_lookup.h"

#include <array>

namespace GenTL::Producer::Util {
namespace {

// Only the pointer and the length are taken, so the characters behind the view must live as long
// as the table.
ReferenceDocumentText from_view(std::string_view text)
{
    return {text.data(), text.size()};
}

} // namespace

const ReferenceDocumentText& reference_document_text(ModuleKind kind)
{
    // Filled once, on the first call. The order must match the enumerators of ModuleKind, because
    // the kind itself is the index.
    static const std::array<ReferenceDocumentText, 4> table{
        from_view(reference_system_text()),
        from_view(reference_interface_text()),
        from_view(reference_device_text()),
        from_view(reference_datastream_text()),
    };
    return table[static_cast<size_t>(kind)];
}

// The parser works on its own copy of the text, so the caller's buffer may go afterwards. root_ is
// a handle into document_ and is valid only as long as that member lives.
ReferenceDocument::ReferenceDocument(const char* text, size_t size)
{
    if (text != nullptr && document_.load_buffer(text, size, pugi::parse_default, pugi::encoding_auto))
        root_ = document_.child("RegisterDescription");
}

std::string ReferenceDocument::parent_category(std::string_view name) const
{
    if (!root_)
        return {};
    // When no category matches, pugixml's empty node gives an empty attribute whose value is "",
    // so the result is an empty string without a separate test.
    return genicam_gen::find_category_of_feature(root_, name).attribute("Name").value();
}

pugi::xml_node ReferenceDocument::find(std::string_view kind, std::string_view name) const
{
    if (!root_)
        return {};
    return genicam_gen::find_element_by_kind_and_name(root_, kind, name);
}

// The body is visible only in this source file, so other files can link only against the types
// instantiated below; a further node type needs its own line there.
template <class T>
std::optional<T> ReferenceDocument::read(std::string_view name) const
{
    if (!root_)
        return std::nullopt;
    auto found = genicam_gen::find_and_read_node<T>(root_, name);
    if (!found)
        return std::nullopt;
    // Only the node itself is handed on; the other half of the found pair is dropped.
    return std::move(found->first);
}

template std::optional<genicam_gen::Category> ReferenceDocument::read<genicam_gen::Category>(std::string_view) const;
template std::optional<genicam_gen::Port> ReferenceDocument::read<genicam_gen::Port>(std::string_view) const;
template std::optional<genicam_gen::Command> ReferenceDocument::read<genicam_gen::Command>(std::string_view) const;
template std::optional<genicam_gen::Integer> ReferenceDocument::read<genicam_gen::Integer>(std::string_view) const;
template std::optional<genicam_gen::Float> ReferenceDocument::read<genicam_gen::Float>(std::string_view) const;
template std::optional<genicam_gen::String> ReferenceDocument::read<genicam_gen::String>(std::string_view) const;
template std::optional<genicam_gen::Boolean> ReferenceDocument::read<genicam_gen::Boolean>(std::string_view) const;
template std::optional<genicam_gen::Enumeration> ReferenceDocument::read<genicam_gen::Enumeration>(std::string_view) const;

} // namespace GenTL::Producer::Util
