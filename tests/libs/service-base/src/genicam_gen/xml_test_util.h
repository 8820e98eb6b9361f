// Small helpers shared by the generator's XML tests: print an element without
// indentation, parse a text into a document, and spell a field's value or link.
#pragma once

#include "genicam_gen/node_fields.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <sstream>
#include <string>
#include <utility>

namespace genicam_gen::test {

inline std::string print_raw(const pugi::xml_node& node)
{
    std::ostringstream text;
    node.print(text, "", pugi::format_raw);
    return text.str();
}

/// Parses `xml` with the default options; the test fails when it does not parse.
inline void load(pugi::xml_document& document, const std::string& xml)
{
    const auto result = document.load_string(xml.c_str());
    ASSERT_TRUE(result) << result.description() << " in " << xml;
}

/// A field holding the value `v`.
template <class T>
genicam_gen::value_or_link<T> value(T v)
{
    return genicam_gen::value_or_link<T>::from_value(std::move(v));
}

/// A field naming the node it takes its value from.
template <class T>
genicam_gen::value_or_link<T> link_to(const char* name)
{
    return genicam_gen::value_or_link<T>::from_link(name);
}

} // namespace genicam_gen::test
