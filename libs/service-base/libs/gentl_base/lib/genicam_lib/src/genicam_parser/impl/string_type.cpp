// The String node: a constant text or a forward to another string node.
#include "genicam_parser/impl/string_type.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/document_services.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/evaluation_guard.h"
#include "genicam_parser/impl/node_factory.h"
#include "genicam_parser/impl/node_set.h"
#include "genicam_parser/impl/parser_log.h"

#include <limits>

namespace GenICam::impl {

// Serves a text from the node's own constant or passes each call on to another string node.
// Resolution picks one of the two for good: a null value_node_ means the constant is in use, and
// every accessor branches on that. Forwarded calls hold an evaluation guard on the target while
// they run, so chains of nodes end with an error when they loop.
void string_type::create(node_builder& builder, pugi::xml_node element)
{
    builder.add_node<string_type>(element);
}

void string_type::do_resolve_references(document_services& services, pugi::xml_node element)
{
    // A non-empty pValue wins, and Value is then not read even if the target turns out to be
    // missing or of the wrong kind.
    const std::string_view name = get_element_text(element, "pValue");
    if (name.empty()) {
        constant_ = get_element_text(element, "Value");
        return;
    }
    INode* target = services.find_node(name);
    if (target == nullptr) {
        log_parser_error("{}. Failed to parse or resolve \"pValue\" xml node: no node '{}'.", describe(), name);
        return;
    }
    // The kind has to be checked before the cast below, because static_cast does no check at run
    // time.
    if (target->get_interface_kind() != interface_kind::IString) {
        log_parser_error("{}. Failed to parse or resolve \"pValue\" xml node: '{}' is no String.", describe(), name);
        return;
    }
    value_node_ = static_cast<IString*>(target);
    link_dependent(target);
}

void string_type::collect_value_links(node_set& targets)
{
    // Reports the forward as a value link to the target's evaluator; a constant depends on nothing
    // and adds none.
    if (value_node_ != nullptr) {
        targets.insert(value_node_->get_eval(), node_set::path::value);
    }
}

// Strings that forward to one another in a circle must end with an error,
// not with the thread's stack; the guard refuses a node already being read.
expected<std::string> string_type::get_val(std::uint32_t flags)
{
    if (auto denied = check_access(false, flags)) {
        return std::unexpected(denied);
    }
    if (value_node_ == nullptr) {
        return constant_;
    }
    // The guard marks the target, not this node, and must live until the forwarded call returns.
    // With A and B naming each other, reading A marks B, B marks A, and A then fails to enter B
    // again, which gives invalid_document.
    const evaluation_guard guard(*value_node_, evaluation_guard::access::read);
    if (!guard.entered()) {
        return std::unexpected(make_error_code(errors::invalid_document));
    }
    return value_node_->get_val(flags);
}

std::error_code string_type::set_val(std::string_view value, std::uint32_t flags)
{
    if (auto denied = check_access(true, flags)) {
        return denied;
    }
    if (value_node_ == nullptr) {
        constant_ = value;
        // Only a change of the constant is announced here; on the forwarding path this node leaves
        // that to the target's set_val.
        value_changed(false);
        return {};
    }
    const evaluation_guard guard(*value_node_, evaluation_guard::access::write);
    if (!guard.entered()) {
        return make_error_code(errors::invalid_document);
    }
    return value_node_->set_val(value, flags);
}

expected<std::int64_t> string_type::get_max_length(std::uint32_t flags)
{
    // The constant has no register behind it to limit its length, so the largest representable
    // value is reported.
    if (value_node_ == nullptr) {
        return std::numeric_limits<std::int64_t>::max();
    }
    // Asking for the length follows the same chain as reading the text, so it needs the same
    // protection against a circle.
    const evaluation_guard guard(*value_node_, evaluation_guard::access::read);
    if (!guard.entered()) {
        return std::unexpected(make_error_code(errors::invalid_document));
    }
    return value_node_->get_max_length(flags);
}

} // namespace GenICam::impl
