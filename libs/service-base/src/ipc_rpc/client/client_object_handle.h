// The producer's handle of one object of the service: the connection (held
// weakly, so a handle never keeps a dead connection alive) and the object id.
// Copies share one remote object; releasing the last copy closes it on the
// service, which ends the service object. Calls on a handle whose connection
// is gone fail at once with 42 and send nothing.
#pragma once

#include "ipc_rpc/rpc_codec.h"
#include "ipc_rpc/rpc_connection_client.h"
#include "ipc_rpc/rpc_types.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

namespace ipc_rpc {

class client_object_handle {
public:
    client_object_handle() = default;
    /// Takes ownership of the remote object `id` on `connection`; id 0 names
    /// the global functions and is never closed.
    client_object_handle(const std::shared_ptr<rpc_connection_client>& connection, object_handle id);

    bool empty() const noexcept { return state_ == nullptr; }
    object_handle id() const noexcept;
    /// The connection, or null once it is gone.
    std::shared_ptr<rpc_connection_client> connection() const noexcept;

    /// Sends the encoded parameters and returns the reply block; with
    /// rpc_flag_no_reply it returns as soon as the call is sent.
    std::expected<std::vector<std::byte>, std::error_code> call_raw(std::string_view name,
                                                                     std::span<const std::byte> params,
                                                                     rpc_flags flags = 0) const;

    /// Calls and decodes the whole reply as R (21 when it does not decode).
    template <class R, class... Params>
    std::expected<R, std::error_code> call(std::string_view name, const Params&... params) const
    {
        std::vector<std::byte> block;
        (encode(block, params), ...);
        auto reply = call_raw(name, block);
        if (!reply)
            return std::unexpected(reply.error());
        return decode_reply<R>(*reply);
    }

    /// Calls a method whose reply is std::expected<R, std::error_code> and
    /// folds the remote error into the result.
    template <class R, class... Params>
    std::expected<R, std::error_code> call_expected(std::string_view name, const Params&... params) const
    {
        auto reply = call<std::expected<R, std::error_code>>(name, params...);
        if (!reply)
            return std::unexpected(reply.error());
        return std::move(*reply);
    }

    /// Calls a method that answers a std::error_code.
    template <class... Params>
    std::error_code call_status(std::string_view name, const Params&... params) const
    {
        auto reply = call<std::error_code>(name, params...);
        return reply ? *reply : reply.error();
    }

    /// Sends without waiting for a reply.
    template <class... Params>
    std::error_code send(std::string_view name, const Params&... params) const
    {
        std::vector<std::byte> block;
        (encode(block, params), ...);
        auto reply = call_raw(name, block, rpc_flag_no_reply);
        return reply ? std::error_code() : reply.error();
    }

    /// A new handle on the same connection for an object id from a reply.
    client_object_handle adopt(object_handle id) const;

    template <class R>
    static std::expected<R, std::error_code> decode_reply(std::span<const std::byte> reply)
    {
        rpc_param_reader reader{reply};
        R value{};
        if (!decode(reader, value))
            return std::unexpected(make_error_code(status::bad_return_value));
        return value;
    }

private:
    struct shared_state;
    std::shared_ptr<shared_state> state_;
};

} // namespace ipc_rpc
