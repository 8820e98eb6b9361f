// A client of the real service as the producer library will be one: connects
// to a sandboxed service through the RPC client endpoint, calls the service's
// functions by name with encoded parameters, decodes their results, and
// records the notification ids the service raises. Every wait is bounded.
#pragma once

#include "ipc_rpc/client/client_instance.h"
#include "ipc_rpc/rpc_codec.h"
#include "support/service_process/service_sandbox.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

namespace service_test {

class service_client {
public:
    /// Connects within the RPC layer's own bound, announcing `client_id`;
    /// check connected().
    explicit service_client(const service_sandbox& sandbox, std::string_view client_id = "service-test-client");
    /// The same at the service's socket `socket` (a process that has only the path).
    service_client(const std::filesystem::path& socket, std::string_view client_id);

    bool connected() const noexcept { return connection_ != nullptr; }
    const std::error_code& connect_error() const noexcept { return connect_error_; }

    /// The reply block of a call, or the call's RPC error.
    std::expected<std::vector<std::byte>, std::error_code> call(std::uint64_t handle, std::string_view name,
                                                                const std::vector<std::byte>& params = {});

    /// Calls and decodes a result of type T (RPC error 21 when the reply is too short).
    template <class T, class... Params>
    std::expected<T, std::error_code> call_as(std::uint64_t handle, std::string_view name, const Params&... params)
    {
        std::vector<std::byte> block;
        (ipc_rpc::encode(block, params), ...);
        auto reply = call(handle, name, block);
        if (!reply)
            return std::unexpected(reply.error());
        ipc_rpc::rpc_param_reader reader{std::span<const std::byte>(*reply)};
        T value{};
        if (!ipc_rpc::decode(reader, value))
            return std::unexpected(ipc_rpc::make_error_code(ipc_rpc::status::bad_return_value));
        return value;
    }

    /// "create_service_instance": the new system object's handle.
    std::expected<std::uint64_t, std::error_code> create_service_instance();

    /// The descriptor the service handed this client under `token` (bounded wait).
    std::expected<ipc_rpc::impl_linux::unique_fd, std::error_code> take_handed_object(std::uint64_t token);
    /// Releases a remote object's handle.
    std::error_code close(std::uint64_t handle);

    /// Until the service raised `id` (true) or the limit passed.
    bool wait_for_notification(std::uint64_t id, std::chrono::milliseconds limit = std::chrono::seconds(15));
    void forget_notifications();

private:
    // Declared before the connection so that they outlive it: the receive
    // thread records notifications until the client is torn down.
    std::mutex mutex_;
    std::condition_variable raised_changed_;
    std::vector<std::uint64_t> raised_;
    ipc_rpc::client::client_instance client_;
    std::shared_ptr<ipc_rpc::rpc_connection_client> connection_;
    std::error_code connect_error_;
};

} // namespace service_test
