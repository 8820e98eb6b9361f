// The Command node classes and their factory row.
#include "genicam_parser/impl/command_nodes.h"

#include "genicam_parser/access_flags.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/child_lookup.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/eval_value.h"
#include "genicam_parser/impl/link_resolution.h"
#include "genicam_parser/impl/node_factory.h"
#include "genicam_parser/impl/node_set.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/impl/value_parsers.h"
#include "genicam_parser/math_parser/operators.h"

namespace GenICam::impl {

// Chooses a class for an action feature, starts the action by storing a command value and reports
// whether it has finished. The command value is a constant or a link, settled once during
// resolution by resolve_command_value and looked up by evaluate_command_value. execute puts it
// into the target, which is either the node's own integer or a linked node, and is_done compares
// the target with it again. Resolution has to come before both calls.
void create_command_node(node_builder& builder, pugi::xml_node element)
{
    if (find_child(element, "Value")) {
        builder.add_node<command_Value_type>(element);
    } else if (find_child(element, "pValue")) {
        builder.add_node<command_pValue_type>(element);
    }
}

command_value resolve_command_value(document_services& services, const pugi::xml_node& element,
                                    node_base_data& owner)
{
    if (auto resolved = resolve_link_or_value(services, element, "CommandValue", "pCommandValue")) {
        const auto& [link, constant] = *resolved;
        if (link != nullptr) {
            // The owner is registered with the linked node before the link is handed back; a
            // constant needs no such tie.
            owner.link_dependent(link);
            return command_value::from_link(link);
        }
        if (constant.is_integer) {
            return command_value::from_constant(constant.integer());
        }
        // A floating constant such as 3.0 becomes the integer 3. One that cannot be rounded to 64
        // bits falls through to the error below.
        if (auto rounded = math_parser::round_to_int64(constant.floating())) {
            return command_value::from_constant(*rounded);
        }
    }
    log_parser_error("{}. Failed to parse contents of 'CommandValue'/'pCommandValue' xml node.", owner.describe());
    return {};
}

expected<std::int64_t> evaluate_command_value(const command_value& value, std::uint32_t flags)
{
    if (INode* link = value.link()) {
        return get_eval_val<std::int64_t>(*link, flags);
    }
    if (const std::int64_t* constant = value.constant()) {
        return *constant;
    }
    // Reached when there is neither link nor constant, as after a failed resolve_command_value, so
    // that failure comes back as an error at use.
    return std::unexpected(make_error_code(errors::not_implemented));
}

// --- Value ----------------------------------------------------------------

command_Value_type::command_Value_type(document_services& services, pugi::xml_node element)
    : node_base_impl_value(services, element)
    , implement_inode_command(element)
{
}

void command_Value_type::do_resolve_references(document_services& services, pugi::xml_node element)
{
    if (auto value = parse_int64(get_element_text(element, "Value"))) {
        value_ = *value;
    } else {
        // A bad Value leaves value_ at 0 and does not stop the command value from being resolved.
        log_parser_error("{}. Failed to parse contents of 'Value' xml node.", describe());
    }
    resolve_command(services, element);
}

std::error_code command_Value_type::execute(std::uint32_t flags)
{
    if (auto denied = check_access(true, flags)) {
        return denied;
    }
    // The qualifier is needed: the new local variable hides the method of the same name within its
    // own initializer.
    auto command = this->command(flags);
    if (!command) {
        return command.error();
    }
    // Executing while the value already equals the command value succeeds without a notification.
    if (*command != value_) {
        value_ = *command;
        value_changed(false);
    }
    return {};
}

expected<bool> command_Value_type::is_done(std::uint32_t flags)
{
    if (check_access(false, flags)) {
        return true;
    }
    auto command = this->command(flags);
    if (!command) {
        return std::unexpected(command.error());
    }
    // With Value 0 and CommandValue 1 the two differ before the first execute, so the command
    // counts as done.
    return value_ != *command;
}

// --- pValue ---------------------------------------------------------------

command_pValue_type::command_pValue_type(document_services& services, pugi::xml_node element)
    : node_base_impl_dependent_cache(services, element)
    , implement_inode_command(element)
{
}

void command_pValue_type::do_resolve_references(document_services& services, pugi::xml_node element)
{
    value_node_ = find_linked_node(services, element, "pValue");
    if (value_node_ != nullptr) {
        link_dependent(value_node_);
    } else {
        log_parser_error("{}. Failed to parse/resolve contents of 'pValue' xml node.", describe());
    }
    resolve_command(services, element);
}

void command_pValue_type::collect_value_links(node_set& targets)
{
    if (value_node_ != nullptr) {
        targets.insert(value_node_->get_eval(), node_set::path::value);
    }
}

std::error_code command_pValue_type::execute(std::uint32_t flags)
{
    if (auto denied = check_access(true, flags)) {
        return denied;
    }
    // Evaluated before the link is tested, so a failing command value is reported ahead of
    // invalid_document.
    auto command = this->command(flags);
    if (!command) {
        return command.error();
    }
    if (value_node_ == nullptr) {
        return make_error_code(errors::invalid_document);
    }
    return set_eval_val(*value_node_, *command, flags);
}

expected<bool> command_pValue_type::is_done(std::uint32_t flags)
{
    // The denial becomes true instead of an error, so a caller waiting for completion does not
    // wait on a value it may not read.
    if (check_access(false, flags)) {
        return true;
    }
    auto command = this->command(flags);
    if (!command) {
        return std::unexpected(command.error());
    }
    if (value_node_ == nullptr) {
        return std::unexpected(make_error_code(errors::invalid_document));
    }
    // The linked value may change without a write from here, and a cached copy could still hold
    // the command value just written. The caller's other flags are kept.
    auto value = get_eval_val<std::int64_t>(*value_node_, flags | access_flags::bypass_cache);
    if (!value) {
        return std::unexpected(value.error());
    }
    // With command value 1, the result is false while the linked node still reads 1 and true once
    // it reads 0.
    return *value != *command;
}

} // namespace GenICam::impl
