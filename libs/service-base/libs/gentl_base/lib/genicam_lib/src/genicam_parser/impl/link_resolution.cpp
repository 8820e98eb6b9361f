// Link and constant-or-link finders of element resolution.
#include "genicam_parser/impl/link_resolution.h"

#include "genicam_parser/impl/document_services.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/node_description.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/inode.h"
#include "genicam_parser/math_parser/tokenizer.h"

#include <pugixml.hpp>

namespace GenICam::impl {

// Turns the text of an element's children into node pointers or constants. Empty text counts as an
// absent child and gives null or nullopt without a message; other link text is looked up through
// document_services::find_node. Of the finders, find_linked_node adds no message of its own when
// that lookup fails. resolve_link_or_value only fetches the two texts and leaves the choice to
// resolve_link_or_value_from_contents, where a link wins over a constant.
std::optional<link_or_value> resolve_link_or_value_from_contents(document_services& services,
                                                                 const pugi::xml_node& element,
                                                                 std::string_view constant_text,
                                                                 std::string_view link_text)
{
    if (!link_text.empty()) {
        if (!constant_text.empty()) {
            log_parser_error("{}. XML element contains link and constant value nodes.", describe_element(element));
        }
        if (INode* target = services.find_node(link_text)) {
            // A non-null first member marks the link; the integer 0 merely fills the pair.
            return link_or_value{target, math_parser::tValue::from_integer(0)};
        }
        log_parser_error("{}. Failed to resolve link to '{}'.", describe_element(element), link_text);
        // There is no fallback to the constant: with the constant "5" beside a link to an unknown
        // name the result is nullopt, not 5.
        return std::nullopt;
    }
    if (constant_text.empty()) {
        // Neither child has text. This is not logged, yet the caller gets the same nullopt as
        // after a failed lookup or parse.
        return std::nullopt;
    }
    if (auto value = math_parser::parse_value(constant_text)) {
        return link_or_value{nullptr, *value};
    }
    log_parser_error("{}. Failed to parse '{}' as tValue.", describe_element(element), constant_text);
    return std::nullopt;
}

std::optional<link_or_value> resolve_link_or_value(document_services& services, const pugi::xml_node& element,
                                                   const char* constant_name, const char* link_name)
{
    return resolve_link_or_value_from_contents(services, element, get_element_text(element, constant_name),
                                               get_element_text(element, link_name));
}

INode* find_linked_node(document_services& services, const pugi::xml_node& element, const char* child_name)
{
    const std::string_view text = get_element_text(element, child_name);
    // Null stands for both an absent child and an unknown name, so a caller that must tell them
    // apart has to read the text itself.
    return text.empty() ? nullptr : services.find_node(text);
}

INode* resolve_xml_node_element_target(document_services& services, const pugi::xml_node& element,
                                       const char* child_name)
{
    const std::string_view text = get_element_text(element, child_name);
    if (text.empty()) {
        return nullptr;
    }
    INode* target = services.find_node(text);
    if (target == nullptr) {
        log_parser_error("{}. Xml-node '{}', failed to find link target '{}'.", describe_element(element),
                         child_name, text);
        return nullptr;
    }
    // Finding the node is not enough, since a state link is later evaluated as a bool. A target of
    // another kind is dropped to null, and node_base_data::resolve_state_links then leaves that
    // link unset, so it does not restrict the node.
    switch (target->get_interface_kind()) {
    case interface_kind::IInteger:
    case interface_kind::IFloat:
    case interface_kind::IEnumeration:
    case interface_kind::IBoolean:
        return target;
    default:
        log_parser_error("{}. Xml-node '{}', INode '{}' is not Boolean compatible.", describe_element(element),
                         child_name, text);
        return nullptr;
    }
}

} // namespace GenICam::impl
