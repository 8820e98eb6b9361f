// The formula part of SwissKnife and IntSwissKnife nodes.
#include "genicam_parser/impl/swissknife_impl.h"

#include "genicam_parser/impl/document_services.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/formula_name_lookup.h"
#include "genicam_parser/impl/node_base_data.h"
#include "genicam_parser/impl/parser_log.h"

#include <pugixml.hpp>

namespace GenICam::impl::converter {

// The order of steps matters: the name lookup is filled first, then the variables are bound, and
// the Formula is compiled last, because compiling resolves names to the ids that binding assigned.
// Binding skips a pVariable whose name the lookup already holds, so names added earlier win.
void swissknife_impl::resolve_converter_references(document_services& services, const pugi::xml_node& element,
                                                   node_base_data& owner)
{
    const node_description name = owner.describe();
    const std::string_view text = get_element_text(element, "Formula");
    // Leaving here also skips the binding, so a node without a Formula is not made a dependent of
    // its variables.
    if (text.empty()) {
        log_parser_error("{}. Failed due to missing Formula member.", name);
        return;
    }
    formula_name_lookup lookup(false);
    build_formula_name_lookup(lookup, services, element, variables_.integer_formula());
    variables_.resolve_converter_references(services, element, owner, lookup);
    auto program = compile_formula(text, lookup, variables_.integer_formula(), name, services.get_memory_resource());
    if (!program) {
        log_parser_error("{}. failed to evaluate '{}'.", name, text);
        return;
    }
    formula_ = std::move(*program);
}

// The 0 passed as argument is only a filler; exec_formula hands it out solely when a program asks
// for argument_variable_id.
expected<math_parser::tValue> swissknife_impl::get_value(std::uint32_t flags) const
{
    // An empty program answers 0x80000004 by itself.
    return variables_.exec_formula(formula_, flags, math_parser::tValue::from_integer(0));
}

} // namespace GenICam::impl::converter
