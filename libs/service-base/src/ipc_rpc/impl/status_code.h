// The number a status travels as in ret_err packets and call results.
#pragma once

#include "ipc_rpc/rpc_error_category.h"

#include <cstdint>

namespace ipc_rpc::impl {

constexpr std::int32_t code_of(status value) noexcept
{
    return static_cast<std::int32_t>(value);
}

} // namespace ipc_rpc::impl
