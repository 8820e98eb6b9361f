// GenICam::impl::implement_inode_command: what both Command node classes
// share on top of the INode adaptor: the reported polling time and the
// command value (CommandValue or pCommandValue) that execute writes.
#pragma once

#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/implement_inode.h"
#include "genicam_parser/impl/node_or_const_value.h"

#include <cstdint>
#include <optional>

namespace GenICam::impl {

/// The command value: absent, a link, or an integer constant.
using command_value = node_or_const_value<std::int64_t>;

/// CommandValue or pCommandValue (the link wins); logged and absent when neither resolves.
command_value resolve_command_value(document_services& services, const pugi::xml_node& element,
                                    node_base_data& owner);
/// 0x80000004 for an absent command value; a link is read with the flags.
expected<std::int64_t> evaluate_command_value(const command_value& value, std::uint32_t flags);

template <typename T>
class implement_inode_command : public implement_inode<T, ICommand> {
public:
    /// Only reported: a command is never put on the polling list.
    std::optional<std::uint64_t> get_polling_time() const override { return polling_time_; }

protected:
    explicit implement_inode_command(const pugi::xml_node& element)
        : polling_time_(get_element_PollingTime(element))
    {
    }
    ~implement_inode_command() override = default;

    void resolve_command(document_services& services, const pugi::xml_node& element)
    {
        command_value_ = resolve_command_value(services, element, static_cast<T&>(*this));
    }
    /// The command value read with the flags.
    expected<std::int64_t> command(std::uint32_t flags) const { return evaluate_command_value(command_value_, flags); }

private:
    std::optional<std::uint64_t> polling_time_;
    command_value command_value_;
};

} // namespace GenICam::impl
