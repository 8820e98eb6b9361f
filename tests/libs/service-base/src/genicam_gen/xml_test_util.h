// Small helpers shared by the generator's XML tests: print an element without
// indentation, and parse a text into a document.
#pragma once

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <sstream>
#include <string>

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

} // namespace genicam_gen::test
