// Child-element helpers of the XML writer.
#include "genicam_gen/xml_element_writer.h"

namespace genicam_gen {

// Adds children and attributes to one borrowed element. The conditional helpers and the list
// helper all end in always(), so the order of the calls is the order of the elements in the
// document.
pugi::xml_node xml_element_writer::always(const char* name, const std::string& text)
{
    return always(name, text.c_str());
}

pugi::xml_node xml_element_writer::always(const char* name, const char* text)
{
    auto child = element_.append_child(name);
    // An empty text adds no text node, which leaves the element without children.
    if (*text != '\0')
        child.text().set(text);
    return child;
}

void xml_element_writer::if_not_empty(const char* name, const std::string& text)
{
    if (!text.empty())
        always(name, text);
}

void xml_element_writer::each(const char* name, const link_list& links)
{
    for (const auto& link : links)
        always(name, link.name);
}

void xml_element_writer::if_set(const char* name, const std::optional<std::int64_t>& value)
{
    if (value)
        always(name, format_signed(*value));
}

void xml_element_writer::if_set(const char* name, const std::optional<std::uint64_t>& value)
{
    if (value)
        always(name, format_unsigned(*value));
}

void xml_element_writer::attribute(const char* name, const std::string& value)
{
    attribute(name, value.c_str());
}

void xml_element_writer::attribute(const char* name, const char* value)
{
    // A name already present is not looked up, so a second call with it adds a second attribute.
    element_.append_attribute(name).set_value(value);
}

void reset_element(pugi::xml_node element, const char* name)
{
    // The element is emptied in place, so it keeps its position among its siblings.
    element.remove_attributes();
    element.remove_children();
    element.set_name(name);
}

} // namespace genicam_gen
