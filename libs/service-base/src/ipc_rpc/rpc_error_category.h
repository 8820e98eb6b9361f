// The error category of the RPC layer ("RPC Error"): the codes that registered
// functions return, that ret_err packets carry and that callers report.
#pragma once

#include <cstdint>
#include <system_error>

namespace ipc_rpc {

/// What every registered function returns; the values are the RPC error codes.
enum class status : int32_t {
    success = 0,
    function_not_found = 5,
    object_not_found = 6,
    unregistered_error_category = 7,
    null_registration = 10,
    name_already_used = 11,
    bad_parameter = 20,
    bad_return_value = 21,
    bad_packet = 30,
    unknown_transaction = 31,
    block_too_large = 40,
    object_expired = 41,
    connection_closed = 42,
    resource_exhausted = 43,
    /// The caller's own: the peer did not answer within the caller's reply limit.
    reply_timeout = 44,
};

const std::error_category& rpc_error_category() noexcept;

std::error_code make_error_code(int value) noexcept;
std::error_code make_error_code(status value) noexcept;

} // namespace ipc_rpc

template <>
struct std::is_error_code_enum<ipc_rpc::status> : std::true_type {};
