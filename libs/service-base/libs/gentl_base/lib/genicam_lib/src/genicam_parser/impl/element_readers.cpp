// Typed child-element readers with the schema defaults and their log texts.
#include "genicam_parser/impl/element_readers.h"

#include "genicam_parser/impl/child_lookup.h"
#include "genicam_parser/impl/enum_parsers.h"
#include "genicam_parser/impl/node_description.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/impl/value_parsers.h"

#include <pugixml.hpp>

namespace GenICam::impl {

namespace {

// One reader shape: empty gives the default silently, an unrecognised text
// gives it with a message naming the element and the text.
template <typename T, typename Parse, typename Log>
T read_or_default(const pugi::xml_node& element, const char* child_name, T fallback, Parse parse, Log log)
{
    // A missing child and an empty one both read as an empty text, so neither is logged.
    const std::string_view text = get_element_text(element, child_name);
    if (text.empty()) {
        return fallback;
    }
    if (auto value = parse(text)) {
        return *value;
    }
    // The element is described only on this path, so well-formed descriptions do not pay for it.
    log(describe_element(element), text);
    return fallback;
}

} // namespace

std::optional<Sign_t> get_element_Sign(const pugi::xml_node& element)
{
    // The type is spelled out because std::nullopt alone would not deduce an optional. Absent and
    // unreadable signs both come back empty, which leaves the choice of a default to the caller;
    // only the unreadable one is logged.
    return read_or_default<std::optional<Sign_t>>(
        element, "Sign", std::nullopt, parse_Sign_t, [](node_description node, std::string_view text) {
            log_parser_error("{}. Invalid contents of 'Sign' node '{}'.", node, text);
        });
}

DisplayNotation_t get_element_DisplayNotation(const pugi::xml_node& element)
{
    return read_or_default(element, "DisplayNotation", DisplayNotation_t::Automatic, parse_DisplayNotation_t,
                           [](node_description node, std::string_view text) {
                               log_parser_error("{}. Invalid contents '{}' of 'DisplayNotation' xml node.", node,
                                                text);
                           });
}

YesNo_t get_element_IsLinear(const pugi::xml_node& element)
{
    // A text that is not recognised counts as No, just like a missing element.
    return read_or_default(element, "IsLinear", YesNo_t::No, parse_YesNo_t,
                           [](node_description node, std::string_view text) {
                               log_parser_error("{}. Invalid contents of 'IsLinear' node '{}'.", node, text);
                           });
}

Access_t get_element_ImposedAccessMode(const pugi::xml_node& element)
{
    // RW stands for no restriction, so a description that imposes nothing needs no special case.
    return read_or_default(element, "ImposedAccessMode", Access_t::RW, parse_Access_t,
                           [](node_description node, std::string_view text) {
                               log_parser_error("{}. Invalid contents of 'ImposedAccessMode' node '{}'.", node,
                                                text);
                           });
}

Access_t get_element_AccessMode(const pugi::xml_node& element)
{
    // A misspelt mode ends as RW too, with the log line as the only sign of it.
    return read_or_default(element, "AccessMode", Access_t::RW, parse_Access_t,
                           [](node_description node, std::string_view text) {
                               log_parser_error("{}. Invalid contents of 'AccessMode' node '{}'.", node, text);
                           });
}

Endianess_t get_element_Endianess(const pugi::xml_node& element)
{
    // "Endianess" is the schema's own spelling; correcting it here would make the lookup miss the
    // element and silently give LittleEndian.
    return read_or_default(element, "Endianess", Endianess_t::LittleEndian, parse_Endianess_t,
                           [](node_description node, std::string_view text) {
                               log_parser_error("{}. Invalid contents of 'Endianess' node '{}'.", node, text);
                           });
}

FloatRepresentation_t get_element_FloatRepresentation(const pugi::xml_node& element)
{
    // The XML element is plain Representation; "FloatRepresentation" appears only in the message.
    // get_element_IntRepresentation reads the same child with the integer parser, so the caller
    // must choose by the kind of node.
    return read_or_default(element, "Representation", FloatRepresentation_t::PureNumber,
                           parse_FloatRepresentation_t, [](node_description node, std::string_view text) {
                               log_parser_error("{}. Invalid contents '{}' of 'FloatRepresentation' xml node.", node,
                                                text);
                           });
}

IntRepresentation_t get_element_IntRepresentation(const pugi::xml_node& element)
{
    // The stray ")." is part of the established message text.
    return read_or_default(element, "Representation", IntRepresentation_t::PureNumber, parse_IntRepresentation_t,
                           [](node_description node, std::string_view text) {
                               log_parser_error("{}. Invalid contents '{}' of 'IntRepresentation' xml node.).", node,
                                                text);
                           });
}

std::int64_t get_element_DisplayPrecision(const pugi::xml_node& element)
{
    // 4294967298, which is 2^32 + 2, comes back as 2, and 4294967295 as -1; neither is logged,
    // since the text itself was a valid number.
    const auto parse = [](std::string_view text) -> std::optional<std::int64_t> {
        auto value = parse_int64(text);
        if (!value) {
            return std::nullopt;
        }
        // Kept as a 32-bit value: higher bits dropped, sign extended back.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*value)));
    };
    // The explicit type is needed because the literal 6 would otherwise make T an int.
    return read_or_default<std::int64_t>(element, "DisplayPrecision", 6, parse,
                                         [](node_description node, std::string_view text) {
                                             log_parser_error(
                                                 "{}. Invalid contents '{}' of 'DisplayPrecision' xml node.", node,
                                                 text);
                                         });
}

Slope_t get_element_Slope(const pugi::xml_node& element)
{
    // Automatic is the cautious default: in converter_impl::get_min and get_max it takes the
    // branch that converts both ends of the pValue's range and compares them.
    return read_or_default(element, "Slope", Slope_t::Automatic, parse_Slope_t,
                           [](node_description node, std::string_view text) {
                               log_parser_error("{}. Invalid contents '{}' of 'Slope' xml node.", node, text);
                           });
}

std::optional<CachingMode_t> get_element_Cachable(const pugi::xml_node& element)
{
    // An empty result tells the caller that no caching mode was stated, which
    // document_services::default_caching_option depends on for registers. An unreadable text gives
    // the same result, but with a message.
    return read_or_default<std::optional<CachingMode_t>>(
        element, "Cachable", std::nullopt, parse_CachingMode_t, [](node_description node, std::string_view text) {
            log_parser_error("{}. Invalid contents of 'Cachable' node '{}'.", node, text);
        });
}

std::optional<std::uint64_t> get_element_PollingTime(const pugi::xml_node& element)
{
    // Does not go through read_or_default: a text that parse_uint64 cannot read gives an empty
    // result without a message.
    return parse_uint64(get_element_text(element, "PollingTime"));
}

std::string_view get_element_Unit(const pugi::xml_node& element)
{
    return get_element_text(element, "Unit");
}

std::string_view get_element_text(const pugi::xml_node& element, const char* child_name)
{
    // A missing child needs no check, because child_value on a null pugixml node is an empty
    // string. Only the first text node is returned, and the view points into the XML tree, so it
    // must not outlive it.
    return find_child(element, child_name).child_value();
}

std::string_view get_attribute_text(const pugi::xml_node& element, const char* attribute_name)
{
    const pugi::xml_attribute attribute = element.attribute(attribute_name);
    // An absent attribute gives a view whose data() is null, an empty one a view of an empty
    // string; callers that test empty() see no difference.
    if (!attribute) {
        return {};
    }
    return attribute.value();
}

std::string_view get_node_text(const pugi::xml_node& element)
{
    // Reads the element's own text, where get_element_text reads that of a named child; the same
    // lifetime rule holds.
    return element.child_value();
}

std::size_t count_child_elements(const pugi::xml_node& element, const char* child_name)
{
    std::size_t count = 0;
    // The children are walked only to be counted, hence the unused loop variable.
    for ([[maybe_unused]] const pugi::xml_node child : find_children(element, child_name)) {
        ++count;
    }
    return count;
}

std::size_t count_children(const pugi::xml_node& element)
{
    std::size_t count = 0;
    for (const pugi::xml_node child : element.children()) {
        // Text and comments are children too in pugixml and must not count: an element holding a
        // text and two elements gives 2.
        if (child.type() == pugi::node_element) {
            ++count;
        }
    }
    return count;
}

std::string_view get_extension_text(const pugi::xml_node& element, const char* child_name)
{
    // The child is looked up inside Extension only, so one of the same name directly under the
    // element is not returned.
    return find_child(find_child(element, "Extension"), child_name).child_value();
}

} // namespace GenICam::impl
