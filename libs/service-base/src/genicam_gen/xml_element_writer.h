// Appends the child elements of one GenICam node element in the shapes the
// node records use: texts written only when not empty, one element per list
// entry, optional values only when set, value-or-link fields as X or pX.
// A thin helper of the XML writer; it borrows the element it writes into.
#pragma once

#include "genicam_gen/node_fields.h"
#include "genicam_gen/xml_texts.h"

#include <pugixml.hpp>

#include <optional>
#include <string>

namespace genicam_gen {

class xml_element_writer {
public:
    explicit xml_element_writer(pugi::xml_node element) : element_(element) {}

    /// One child element with the text, also when the text is empty.
    pugi::xml_node always(const char* name, const std::string& text);
    pugi::xml_node always(const char* name, const char* text);
    void if_not_empty(const char* name, const std::string& text);
    void if_not_empty(const char* name, const link_elem& link) { if_not_empty(name, link.name); }
    /// One child element per entry, in list order, empty entries included.
    void each(const char* name, const link_list& links);

    template <class Enum>
    void if_set(const char* name, const std::optional<Enum>& value)
    {
        if (value)
            always(name, enum_text(*value));
    }
    void if_set(const char* name, const std::optional<std::int64_t>& value);
    void if_set(const char* name, const std::optional<std::uint64_t>& value);

    /// X with the formatted value, or pX with the link, or nothing.
    template <class T, class Format>
    void value_or_link_of(const char* name, const char* link_name, const value_or_link<T>& field, Format format)
    {
        if (field.kind == value_kind::value)
            always(name, format(field.Value));
        else if (field.kind == value_kind::link)
            always(link_name, field.link.name);
    }

    /// Appends the attribute after the ones already there.
    void attribute(const char* name, const std::string& value);
    void attribute(const char* name, const char* value);

private:
    pugi::xml_node element_;
};

/// Removes every attribute and child of the element and renames it.
void reset_element(pugi::xml_node element, const char* name);

} // namespace genicam_gen
