// GenICam::IBoolean: a true/false feature mapped onto an integer value.
#pragma once

#include "genicam_parser/inode.h"

#include <cstdint>
#include <span>
#include <system_error>

namespace GenICam {

class IBoolean : public INode {
public:
    virtual std::span<INode* const> get_selected_nodes() const = 0;
    virtual std::error_code set_val(bool value, std::uint32_t flags) = 0;
    virtual expected<bool> get_val(std::uint32_t flags) = 0;

protected:
    virtual ~IBoolean() = default;
};

} // namespace GenICam
