// The Command element's node classes: an action feature. Executing it writes
// the command value (CommandValue or pCommandValue) into the command's value,
// held either in the node (Value) or in another node (pValue); the command
// is done once that value no longer equals the command value. A command is
// never put on the polling list; its PollingTime is only reported.
#pragma once

#include "genicam_parser/impl/implement_inode_command.h"
#include "genicam_parser/impl/node_base_impl_dependent_cache.h"
#include "genicam_parser/impl/node_base_impl_value.h"

#include <cstdint>
#include <optional>

namespace GenICam::impl {

class node_builder;

/// The element-to-class row of "Command": Value before pValue; nothing without either.
void create_command_node(node_builder& builder, pugi::xml_node element);

/// Value: the command's value is held by the node.
class command_Value_type final : public node_base_impl_value, public implement_inode_command<command_Value_type> {
public:
    command_Value_type(document_services& services, pugi::xml_node element);

    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set&) override {}

    std::error_code execute(std::uint32_t flags) override;
    /// A node that may not be read counts as done.
    expected<bool> is_done(std::uint32_t flags) override;

private:
    std::int64_t value_ = 0;
};

/// pValue: the command's value is held by another node, read again (past
/// every cache) by each is_done.
class command_pValue_type final : public node_base_impl_dependent_cache,
                                  public implement_inode_command<command_pValue_type> {
public:
    command_pValue_type(document_services& services, pugi::xml_node element);

    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set& targets) override;
    INode* get_access_mode_source() const override { return value_node_; }

    /// 0x80000104 when pValue did not resolve.
    std::error_code execute(std::uint32_t flags) override;
    expected<bool> is_done(std::uint32_t flags) override;

private:
    INode* value_node_ = nullptr;
};

} // namespace GenICam::impl
