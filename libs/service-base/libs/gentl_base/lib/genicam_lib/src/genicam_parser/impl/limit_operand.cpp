// Resolution and reading of Min, Max and Inc operands.
#include "genicam_parser/impl/limit_operand.h"

#include "genicam_parser/impl/eval_value.h"
#include "genicam_parser/impl/link_resolution.h"
#include "genicam_parser/impl/node_base_data.h"
#include "genicam_parser/impl/node_description.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/math_parser/operators.h"

#include <pugixml.hpp>

#include <type_traits>

namespace GenICam::impl {

template <typename Number>
node_or_const_value<Number> resolve_limit_operand(document_services& services, const pugi::xml_node& element,
                                                  const char* constant_name, const char* link_name,
                                                  node_base_data& owner)
{
    // A failed resolution yields an absent operand, which read_limit_operand later reports as
    // empty; the load goes on.
    auto resolved = resolve_link_or_value(services, element, constant_name, link_name);
    if (!resolved) {
        return {};
    }
    const auto& [link, constant] = *resolved;
    if (link != nullptr) {
        // The owner's limit moves with the linked node, so a change there has to reach the owner
        // through the dependents list.
        owner.link_dependent(link);
        return node_or_const_value<Number>::from_link(link);
    }
    if constexpr (std::is_same_v<Number, double>) {
        return node_or_const_value<Number>::from_constant(constant.to_double());
    } else {
        // An integer constant is taken as it stands. A detour through double would lose digits
        // above 2^53: 9007199254740993 would become 9007199254740992.
        if (constant.is_integer) {
            return node_or_const_value<Number>::from_constant(constant.integer());
        }
        // 2.5 becomes 3 and -2.5 becomes -3, while 1e30 gives no result and falls through to the
        // log line.
        if (auto rounded = math_parser::round_to_int64(constant.floating())) {
            return node_or_const_value<Number>::from_constant(*rounded);
        }
        // NaN or beyond the 64-bit range: no integer limit to speak of.
        log_parser_error("{}. Failed to parse '{}' as tValue.", describe_element(element),
                         element.child_value(constant_name));
        return {};
    }
}

// The result has two layers that callers must keep apart. An empty optional means that no such
// limit exists, so a default may apply; a filled one holding an error means that the limit exists
// but its linked node could not be read. A constant never fails and ignores the flags.
template <typename Number>
std::optional<expected<Number>> read_limit_operand(const node_or_const_value<Number>& operand, std::uint32_t flags)
{
    if (INode* link = operand.link()) {
        return get_eval_val<Number>(*link, flags);
    }
    if (const Number* constant = operand.constant()) {
        return expected<Number>(*constant);
    }
    return std::nullopt;
}

// The template bodies are visible only in this file, and the header declares these instantiations
// extern. Another Number type needs its own lines in both places, or its users will not link.
template node_or_const_value<std::int64_t> resolve_limit_operand<std::int64_t>(document_services&,
                                                                               const pugi::xml_node&, const char*,
                                                                               const char*, node_base_data&);
template node_or_const_value<double> resolve_limit_operand<double>(document_services&, const pugi::xml_node&,
                                                                   const char*, const char*, node_base_data&);
template std::optional<expected<std::int64_t>> read_limit_operand<std::int64_t>(
    const node_or_const_value<std::int64_t>&, std::uint32_t);
template std::optional<expected<double>> read_limit_operand<double>(const node_or_const_value<double>&,
                                                                    std::uint32_t);

} // namespace GenICam::impl
