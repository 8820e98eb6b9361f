// Parsing and Min/Max-bounded queries of an Integer's ValidValueSet.
#include "genicam_parser/impl/valid_value_set_node.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/impl/document_services.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/node_description.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/impl/value_parsers.h"

#include <algorithm>
#include <memory_resource>

namespace GenICam::impl {

void valid_value_set_node::parse(document_services& services, const pugi::xml_node& element)
{
    const std::string_view text = get_element_text(element, "ValidValueSet");
    if (text.empty()) {
        return;
    }
    std::vector<std::int64_t> parsed;
    // One more than the number of separators is an upper bound: "1;2;3" has two and yields three
    // values. Pieces that fail to parse only leave capacity unused.
    parsed.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), ';')) + 1);
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t separator = rest.find(';');
        const std::string_view piece = rest.substr(0, separator);
        // A trailing ";" adds nothing; an empty piece before a ";" is an error.
        if (auto value = parse_int64(piece)) {
            parsed.push_back(*value);
        } else {
            log_parser_error("ValidValueSet, node='{}'. Failed to parse integer in '{}' of ValidValueSet: '{}'.",
                             describe_element(element), piece, text);
        }
        if (separator == std::string_view::npos) {
            break;
        }
        // For "5;;3;" the pieces are "5", "" and "3"; the empty one is logged, and after the last
        // separator nothing is left, so the loop ends without a fourth piece.
        rest.remove_prefix(separator + 1);
    }
    // values_ is assigned only at the end of a successful parse, so a list with no usable piece
    // leaves it as it was.
    if (parsed.empty()) {
        log_parser_error("ValidValueSet, node='{}'. Failed to parse ValidValueSet '{}'.", describe_element(element),
                         text);
        return;
    }
    // query does binary searches over this list and depends on the ascending order.
    std::sort(parsed.begin(), parsed.end());
    // The copy lives in the memory of the services' resource and values_ is only a view of it.
    // Nothing here frees it, so the node must not be queried after that resource has released its
    // memory.
    std::pmr::polymorphic_allocator<std::int64_t> allocator(services.get_memory_resource());
    std::int64_t* storage = allocator.allocate(parsed.size());
    std::copy(parsed.begin(), parsed.end(), storage);
    values_ = std::span<const std::int64_t>(storage, parsed.size());
}

// Min and Max are read from the owner on each call, so the answer follows limits that change at
// run time. A failed read of either returns that error instead of an unbounded list.
expected<std::vector<std::int64_t>> valid_value_set_node::query(IInteger& owner, std::uint32_t flags) const
{
    if (values_.empty()) {
        return std::unexpected(make_error_code(errors::not_implemented));
    }
    auto min = owner.get_min(flags);
    if (!min) {
        return std::unexpected(min.error());
    }
    auto max = owner.get_max(flags);
    if (!max) {
        return std::unexpected(max.error());
    }
    const auto first = std::lower_bound(values_.begin(), values_.end(), *min);
    // Searching from first, not from the beginning, keeps the range valid when Max is below Min:
    // the result is then empty. With values 1, 5, 5, 9 and limits 2 to 5 the answer is 5, 5.
    const auto last = std::upper_bound(first, values_.end(), *max);
    return std::vector<std::int64_t>(first, last);
}

} // namespace GenICam::impl
