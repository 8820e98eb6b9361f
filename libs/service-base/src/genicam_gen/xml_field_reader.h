// Reads the child elements and attributes of one GenICam node element in the
// shapes the node records use. Texts come from the element's first text or
// CDATA child; nothing here fails: a text that its conversion refuses gives
// an unset option, a default, or no list entry. A helper of the XML reader;
// it borrows the element.
#pragma once

#include "genicam_gen/node_fields.h"

#include <pugixml.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace genicam_gen {

/// The text of an element (empty for an absent element or one without text).
inline std::string_view element_text(const pugi::xml_node& element)
{
    return element.text().as_string("");
}

class xml_field_reader {
public:
    explicit xml_field_reader(pugi::xml_node element) : element_(element) {}

    pugi::xml_node child(const char* name) const { return element_.child(name); }

    /// The text of the first child of that name.
    std::string text(const char* name) const { return std::string(element_text(element_.child(name))); }
    link_elem link(const char* name) const { return {text(name)}; }
    /// The text of every child of that name, in document order.
    link_list links(const char* name) const;

    /// The first child of that name read with `parse` (text -> optional); unset when absent or refused.
    template <class Parse>
    auto parsed(const char* name, Parse parse) const -> decltype(parse(std::string_view{}))
    {
        const auto found = element_.child(name);
        if (!found)
            return std::nullopt;
        return parse(element_text(found));
    }

    /// The attribute read with `parse`; unset when absent or refused.
    template <class Parse>
    auto attribute(const char* name, Parse parse) const -> decltype(parse(std::string_view{}))
    {
        const auto found = element_.attribute(name);
        if (!found)
            return std::nullopt;
        return parse(std::string_view(found.value()));
    }

private:
    pugi::xml_node element_;
};

/// pugixml's lenient conversions: blanks skipped, sign and "0x" allowed,
/// clamped to the 64-bit range; 0 for an absent or unreadable text.
std::int64_t lenient_integer(const pugi::xml_node& element);
double lenient_real(const pugi::xml_node& element);

} // namespace genicam_gen
