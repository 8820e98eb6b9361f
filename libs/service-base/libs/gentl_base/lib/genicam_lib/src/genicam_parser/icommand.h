// GenICam::ICommand: an action feature; done once its value no longer equals
// the command value.
#pragma once

#include "genicam_parser/inode.h"

#include <cstdint>
#include <optional>
#include <system_error>

namespace GenICam {

class ICommand : public INode {
public:
    virtual std::optional<std::uint64_t> get_polling_time() const = 0;
    virtual std::error_code execute(std::uint32_t flags) = 0;
    virtual expected<bool> is_done(std::uint32_t flags) = 0;

protected:
    virtual ~ICommand() = default;
};

} // namespace GenICam
