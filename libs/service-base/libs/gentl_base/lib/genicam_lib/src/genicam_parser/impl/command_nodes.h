// The Command element's node classes: an action feature. Executing it writes
// the command value (CommandValue or pCommandValue) into the command's value,
// held either in the node (Value) or in another node (pValue); the command
// is done once that value no longer equals the command value. A command is
// never put on the polling list; its PollingTime is only reported.
#pragma once

#include "genicam_parser/impl/implement_inode.h"
#include "genicam_parser/impl/node_base_impl_dependent_cache.h"
#include "genicam_parser/impl/node_base_impl_value.h"
#include "genicam_parser/impl/node_or_const_value.h"

#include <cstdint>
#include <optional>

namespace GenICam::impl {

class node_builder;

/// The element-to-class row of "Command": Value before pValue; nothing without either.
void create_command_node(node_builder& builder, pugi::xml_node element);

/// The command value: absent, a link, or an integer constant.
using command_value = node_or_const_value<std::int64_t>;

/// CommandValue or pCommandValue (the link wins); logged and absent when neither resolves.
command_value resolve_command_value(document_services& services, const pugi::xml_node& element,
                                    node_base_data& owner);
/// 0x80000004 for an absent command value; a link is read with the flags.
expected<std::int64_t> evaluate_command_value(const command_value& value, std::uint32_t flags);

/// Value: the command's value is held by the node.
class command_Value_type final : public node_base_impl_value, public implement_inode<command_Value_type, ICommand> {
public:
    command_Value_type(document_services& services, pugi::xml_node element);

    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set&) override {}

    std::optional<std::uint64_t> get_polling_time() const override { return polling_time_; }
    std::error_code execute(std::uint32_t flags) override;
    /// A node that may not be read counts as done.
    expected<bool> is_done(std::uint32_t flags) override;

private:
    std::optional<std::uint64_t> polling_time_;
    std::int64_t value_ = 0;
    command_value command_value_;
};

/// pValue: the command's value is held by another node, read again (past
/// every cache) by each is_done.
class command_pValue_type final : public node_base_impl_dependent_cache,
                                  public implement_inode<command_pValue_type, ICommand> {
public:
    command_pValue_type(document_services& services, pugi::xml_node element);

    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set& targets) override;
    INode* get_access_mode_source() const override { return value_node_; }

    std::optional<std::uint64_t> get_polling_time() const override { return polling_time_; }
    /// 0x80000104 when pValue did not resolve.
    std::error_code execute(std::uint32_t flags) override;
    expected<bool> is_done(std::uint32_t flags) override;

private:
    std::optional<std::uint64_t> polling_time_;
    INode* value_node_ = nullptr;
    command_value command_value_;
};

} // namespace GenICam::impl
