// The reference description's parse and its typed lookups, which reuse the
// XML reader's Group-aware walk and the same readers as camera descriptions.
#include "genicam_fixup/reference_document.h"

#include "genicam_fixup/sfnc_reference_text.h"
#include "genicam_gen/xml_lookup.h"

namespace genicam_gen {

reference_document::reference_document(std::string_view xml_text)
{
    // The result is deliberately not examined: a broken text gives an empty
    // or partial tree, and the lookups then simply find less.
    document_.load_buffer(xml_text.data(), xml_text.size());
    root_ = document_.child("RegisterDescription");
}

template <class T>
std::optional<T> reference_document::find(std::string_view name) const
{
    if (!root_ || name.empty())
        return std::nullopt;
    auto found = find_and_read_node<T>(root_, name);
    if (!found)
        return std::nullopt;
    return std::move(found->first);
}

std::optional<Command> reference_document::find_Command(std::string_view name) const
{
    return find<Command>(name);
}

std::optional<Boolean> reference_document::find_Boolean(std::string_view name) const
{
    return find<Boolean>(name);
}

std::optional<Integer> reference_document::find_Integer(std::string_view name) const
{
    return find<Integer>(name);
}

std::optional<Float> reference_document::find_Float(std::string_view name) const
{
    return find<Float>(name);
}

std::optional<String> reference_document::find_String(std::string_view name) const
{
    return find<String>(name);
}

std::optional<Category> reference_document::find_Category(std::string_view name) const
{
    return find<Category>(name);
}

std::optional<Port> reference_document::find_Port(std::string_view name) const
{
    return find<Port>(name);
}

std::optional<Enumeration> reference_document::find_Enumeration(std::string_view name) const
{
    return find<Enumeration>(name);
}

std::optional<Register> reference_document::find_Register(std::string_view name) const
{
    return find<Register>(name);
}

std::string_view reference_document::find_feature_name(std::string_view feature_name) const
{
    if (!root_)
        return {};
    return find_category_of_feature(root_, feature_name).attribute("Name").value();
}

std::unique_ptr<reference_document> parse_reference_document(std::string_view xml_text)
{
    return std::make_unique<reference_document>(xml_text);
}

const reference_document& get_sfnc_reference_document()
{
    static const reference_document shared(sfnc_reference_text());
    return shared;
}

} // namespace genicam_gen
