// Checks and normalisation of a description's form as a whole.
#include "genicam_parser/impl/description_form.h"

#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/impl/value_parsers.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <string>

namespace GenICam::impl {

namespace {

// Every schema version of the GenICam description language names itself so.
constexpr std::string_view schema_namespace_start = "http://www.genicam.org/GenApi/Version_";

/// The part of a qualified name before its ':'; empty without one.
std::string_view prefix_of(std::string_view name)
{
    // "g:RegisterDescription" gives "g", a view into the caller's name.
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
}

/// The namespace the root's own name is in: its prefix's, or the default one.
std::string_view root_namespace(const pugi::xml_node& root)
{
    // A root named "g:RegisterDescription" is looked up under "xmlns:g", an unprefixed one under
    // "xmlns". A missing attribute reads as an empty text in pugixml, so no declaration and an
    // empty one look the same to callers.
    const std::string_view prefix = prefix_of(root.name());
    const std::string attribute = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
    return root.attribute(attribute.c_str()).value();
}

bool is_space(char c)
{
    // These are the four blanks XML knows; std::isspace would accept more and depend on the
    // locale.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/// What follows the root's end tag (or its self-closing tag) is only blanks,
/// comments and processing instructions.
bool has_text_after_root(std::string_view text, std::string_view root_name)
{
    const std::string end_tag = "</" + std::string(root_name);
    // Searched from the back, because an element nested inside the root may carry the same name
    // and close earlier.
    std::size_t position = text.rfind(end_tag);
    if (position == std::string_view::npos) {
        return false; // a self-closing root: nothing to find it by, and nothing in it
    }
    // The end tag may hold blanks before its bracket, as in "</Root >", so the bracket is looked
    // for separately.
    position = text.find('>', position);
    if (position == std::string_view::npos) {
        return false;
    }
    ++position;
    while (position < text.size()) {
        // Zero bytes count as blanks, so a buffer padded with zeros after the XML brings no
        // warning.
        if (is_space(text[position]) || text[position] == '\0') {
            ++position;
            continue;
        }
        const std::string_view rest = text.substr(position);
        // Moves position behind one construct and tells whether there was one; an unterminated one
        // swallows the rest of the text. The search begins after the opening mark, so the dashes
        // of "<!-->" do not also serve as its end.
        const auto skip_until = [&](std::string_view start, std::string_view end) {
            if (!rest.starts_with(start)) {
                return false;
            }
            const auto close = rest.find(end, start.size());
            position = close == std::string_view::npos ? text.size() : position + close + end.size();
            return true;
        };
        if (!skip_until("<!--", "-->") && !skip_until("<?", "?>")) {
            return true;
        }
    }
    return false;
}

/// The encoding the XML declaration names; empty without one.
std::string declared_encoding(std::string_view text)
{
    // The three bytes are the UTF-8 byte order mark, which would hide the declaration from the
    // comparison below.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    if (!text.starts_with("<?xml")) {
        return {};
    }
    const std::string_view declaration = text.substr(0, text.find("?>"));
    const auto key = declaration.find("encoding");
    if (key == std::string_view::npos) {
        return {};
    }
    const auto open = declaration.find_first_of("\"'", key);
    if (open == std::string_view::npos) {
        return {};
    }
    // The closing quote must be the same character as the opening one; without it the length is 0
    // and the encoding counts as not named.
    const auto close = declaration.find(declaration[open], open + 1);
    std::string encoding(declaration.substr(open + 1, close == std::string_view::npos ? 0 : close - open - 1));
    // Upper case lets the caller compare once for "utf-16" and "UTF-16". The lambda takes unsigned
    // char because std::toupper is undefined for negative values.
    std::transform(encoding.begin(), encoding.end(), encoding.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return encoding;
}

} // namespace

void drop_root_namespace_prefix(pugi::xml_document& xml)
{
    const pugi::xml_node root = xml.document_element();
    const std::string_view prefix = prefix_of(root.name());
    // A prefix without a namespace declared on the root leaves the names as they are.
    if (prefix.empty() || root_namespace(root).empty()) {
        return;
    }
    // An own copy is needed: prefix is a view into the root's name, which the first set_name
    // replaces.
    const std::string qualified = std::string(prefix) + ":";
    // Iterative: a hostile description may nest deeper than the stack holds.
    pugi::xml_node element = root;
    while (element) {
        // Elements with a different prefix, or with none, keep their names.
        if (const std::string_view name = element.name(); name.starts_with(qualified)) {
            const std::string local(name.substr(qualified.size()));
            element.set_name(local.c_str());
        }
        if (pugi::xml_node child = element.first_child(); child && child.type() == pugi::node_element) {
            element = child;
            continue;
        }
        // Goes to the next element sibling, or climbs until an ancestor below the root has one;
        // the root's own siblings are never visited.
        while (element && element != root) {
            pugi::xml_node next = element.next_sibling();
            while (next && next.type() != pugi::node_element) {
                next = next.next_sibling();
            }
            if (next) {
                element = next;
                break;
            }
            element = element.parent();
        }
        // Back at the root means the walk is over; a root without children ends here on the first
        // round.
        if (element == root) {
            break;
        }
    }
}

void warn_about_refused_form(const pugi::xml_document& xml, std::string_view text)
{
    const pugi::xml_node root = xml.document_element();
    const std::string_view space = root_namespace(root);
    // The checks are independent of each other, so one description can bring several warnings, and
    // none of them stops the loading.
    if (space.empty()) {
        log_parser_warning("The description's root element names no namespace; the GenICam schema's is {}<major>_<minor>. "
                           "Loaded, but other GenICam readers refuse it.",
                           schema_namespace_start);
    } else if (!space.starts_with(schema_namespace_start)) {
        log_parser_warning("The description's namespace '{}' is not the GenICam schema's ({}<major>_<minor>). Loaded, but "
                           "other GenICam readers refuse it.",
                           space, schema_namespace_start);
    }
    const pugi::xml_attribute major = root.attribute("SchemaMajorVersion");
    if (!major) {
        log_parser_warning("The description has no SchemaMajorVersion. Loaded, but other GenICam readers refuse it.");
    } else if (!parse_uint64(major.value())) {
        log_parser_warning("The description's SchemaMajorVersion '{}' is no number. Loaded, but other GenICam readers "
                           "refuse it.",
                           major.value());
    }
    // The name must still carry its prefix here, because the raw text closes the root with
    // "</g:RegisterDescription>"; after drop_root_namespace_prefix the end tag would not be found.
    if (has_text_after_root(text, root.name())) {
        log_parser_warning("The description has text after its root element. Loaded, but other GenICam readers refuse "
                           "it.");
    }
    // The declaration can only be found in 8-bit text, since real UTF-16 has a zero byte beside
    // each of its letters; finding it is thus the proof of the mismatch. The prefix comparison
    // also covers UTF-16LE and UTF-16BE.
    if (declared_encoding(text).starts_with("UTF-16")) {
        log_parser_warning("The description's XML declaration says UTF-16, but its bytes are 8-bit text (read as "
                           "UTF-8). Loaded, but other GenICam readers refuse it.");
    }
}

} // namespace GenICam::impl
