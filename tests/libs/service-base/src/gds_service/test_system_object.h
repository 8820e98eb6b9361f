// A system object of the shared system part alone (no interfaces), and a
// connection that records what the service side asks of it.
#pragma once

#include "gds_helper/property_store_map.h"
#include "gds_service/rpc/system_base.h"
#include "ipc_rpc/rpc_connection_client.h"
#include "ipc_rpc/rpc_error_category.h"
#include "test_service_instance.h"

#include <unistd.h>

#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace gds_service_test {

// Stands in for the two ends of a client session: a system object without interfaces, and a
// connection that keeps registrations, ids and signals in public members for tests to inspect. Ids
// are allocated on the connection but signalled and freed through its notification target, which
// is shared and may outlive it. The target therefore points back at the connection until the
// connection's destructor detaches it.
class test_system final : public gds_service::rpc::system_base {
public:
    test_system(gds_service::notification_id_container id, const gds_helper::property_store_ro& settings)
        : system_base(std::move(id), test_service_info, settings)
    {
        build_system_document(false);
    }

    std::vector<gds_ipc_interface::interface_info> enum_interfaces() override { return {}; }
    std::expected<std::shared_ptr<gds_ipc_interface::interface_service>, std::error_code> open_interface(
        std::string_view) override
    {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
};

class recording_connection final : public ipc_rpc::rpc_connection_client {
public:
    explicit recording_connection(std::size_t id_count = 512) : id_count_(id_count) {}
    // Must come before the members are destroyed. Objects still held in registered free their ids
    // as they go, and by then mutex_ is already gone; a detached target ignores those calls.
    ~recording_connection() override { target_->detach(); }

    std::expected<ipc_rpc::object_handle, std::error_code> register_object(
        ipc_rpc::object_registration registration) override
    {
        std::lock_guard lock(mutex_);
        // The refused registration is a by-value parameter, destroyed after the lock is released,
        // so an object it alone owns can free its id without a deadlock.
        if (refuse_registration)
            return std::unexpected(ipc_rpc::make_error_code(ipc_rpc::status::null_registration));
        registered.push_back(std::move(registration));
        // The handle is the count after adding, so handles start at 1.
        return registered.size();
    }
    std::error_code close_handle(ipc_rpc::object_handle, ipc_rpc::rpc_flags) override { return {}; }
    std::error_code call(ipc_rpc::object_handle, std::string_view, std::span<const std::byte>,
                         std::vector<std::byte>&, ipc_rpc::rpc_flags) override
    {
        return ipc_rpc::make_error_code(ipc_rpc::status::function_not_found);
    }
    std::optional<uint64_t> alloc_notification_id() override
    {
        std::lock_guard lock(mutex_);
        // Takes the lowest id not in use, starting at 0, so a freed id is handed out again. With a
        // count of 0 the loop never runs and no id is given.
        for (uint64_t id = 0; id < id_count_; ++id)
            if (used_ids.insert(id).second)
                return id;
        return std::nullopt;
    }
    std::shared_ptr<ipc_rpc::notification_target> notifications() const override { return target_; }
    std::optional<ipc_rpc::impl_linux::peer_credentials> peer_credentials() const override { return peer; }

    bool refuse_registration = false;
    /// The client as the kernel would name it: this test process unless a test sets another.
    std::optional<ipc_rpc::impl_linux::peer_credentials> peer =
        ipc_rpc::impl_linux::peer_credentials{::getpid(), ::geteuid(), ::getegid()};
    std::vector<ipc_rpc::object_registration> registered;
    std::set<uint64_t> used_ids;
    std::vector<uint64_t> signalled;

private:
    // Records on its connection while the connection lives, as the
    // service's target does.
    class recording_target final : public ipc_rpc::notification_target {
    public:
        explicit recording_target(recording_connection& connection) : connection_(&connection) {}
        bool signal(uint64_t id) override
        {
            std::lock_guard lock(mutex_);
            if (connection_ == nullptr)
                return false;
            // The target's mutex is taken first and the connection's second. Keep that order, and
            // do not call the target while holding the connection's mutex.
            std::lock_guard recording(connection_->mutex_);
            connection_->signalled.push_back(id);
            return true;
        }
        void free(uint64_t id) override
        {
            std::lock_guard lock(mutex_);
            if (connection_ == nullptr)
                return;
            std::lock_guard recording(connection_->mutex_);
            connection_->used_ids.erase(id);
        }
        void detach()
        {
            // Waits for a signal or free in progress, so neither is still using the connection
            // when its destructor goes on.
            std::lock_guard lock(mutex_);
            connection_ = nullptr;
        }

    private:
        std::mutex mutex_;
        recording_connection* connection_;
    };

    std::mutex mutex_;
    std::size_t id_count_;
    const std::shared_ptr<recording_target> target_ = std::make_shared<recording_target>(*this);
};

} // namespace gds_service_test
