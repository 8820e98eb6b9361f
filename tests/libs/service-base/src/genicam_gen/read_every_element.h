// Takes every element of a parsed camera description back into the
// generator's records and writes each record out again, walking without
// recursion: a hostile document may nest deeper than the stack holds. For
// the tests and the fuzz target that feed the reader outside input.
#pragma once

#include "genicam_gen/xml_reader.h"
#include "genicam_gen/xml_writer.h"

#include <pugixml.hpp>

#include <cstddef>

namespace genicam_gen::test {

/// The next node in document order below `scope`.
inline pugi::xml_node next_in_document_order(pugi::xml_node node, pugi::xml_node scope)
{
    if (const auto child = node.first_child())
        return child;
    while (node && node != scope) {
        if (const auto sibling = node.next_sibling())
            return sibling;
        node = node.parent();
    }
    return {};
}

/// Reads every element of whatever the parser kept and writes each record
/// that was read into a scratch document; returns how many were read.
inline std::size_t read_and_rewrite_every_element(const pugi::xml_document& document)
{
    std::size_t records = 0;
    pugi::xml_document scratch;
    for (auto node = document.first_child(); node; node = next_in_document_order(node, document)) {
        if (node.type() != pugi::node_element)
            continue;
        if (const auto record = read_node(node)) {
            ++records;
            write_node_xml(scratch.append_child("x"), *record);
        }
    }
    return records;
}

} // namespace genicam_gen::test
