// Enumeration entries: the parsed Value and the texts read on demand.
#include "genicam_parser/impl/enum_entry_type.h"

#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/enum_parsers.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/impl/value_parsers.h"

namespace GenICam::impl {

// The index comes from the caller, because an entry does not work out its own position among its
// siblings.
enum_entry_type::enum_entry_type(document_services& services, pugi::xml_node element, std::uint32_t index)
    : node_base_impl_dependent_cache(services, element)
    , index_(index)
{
    // A Value that does not parse is logged and leaves value_ at its initial 0. The entry still
    // exists, so a look-up by value 0 can return it.
    if (auto value = parse_int64(get_element_text(element, "Value"))) {
        value_ = *value;
    } else {
        log_parser_error("{}. Failed to parse 'Value' xml node.", describe());
    }
}

std::optional<double> enum_entry_type::get_numeric_value() const
{
    // No value here makes enumeration_entries::nearest fall back on the integer Value.
    return parse_double(child_text("NumericValue"));
}

std::optional<bool> enum_entry_type::is_self_clearing() const
{
    // A text other than "Yes" or "No" gives no value, which callers can tell apart from a stated
    // "No".
    auto value = parse_YesNo_t(child_text("IsSelfClearing"));
    if (!value) {
        return std::nullopt;
    }
    // Compared with the enumerator because Yes is 0 and No is 1: a plain conversion to bool would
    // turn the answer round.
    return *value == YesNo_t::Yes;
}

std::string_view enum_entry_type::get_symbolic() const
{
    return child_text("Symbolic");
}

} // namespace GenICam::impl
