// The transport-layer system of the producer as a client of the service: its
// interface list, interface opening, the service's part of its document and
// the registers the producer does not serve itself come from the service's
// system object over RPC; its settings face reads the service's settings.
// It owns the producer's one connection to the service, the executor pool
// that runs notification handlers (and the RPC client's work), and the
// notification registry that interfaces and devices under it use.
//
// Threads: the pool "{id}-pool-0".."3"; the RPC client's "clt-ipccon" and
// "clt-ipc-recv" (notifications are dispatched there). GenTL calls arrive on
// consumer threads; the RPC client takes concurrent calls.
#pragma once

#include "gds_gentl_producer/notification_registry.h"
#include "gds_helper/property_store.h"
#include "gentl_producer/SystemImpl.h"
#include "ipc_rpc/client/client_instance.h"
#include "ipc_rpc/client/client_object_handle.h"
#include "ipc_rpc/executor_thread_pool_interface.h"
#include "ipc_rpc/service_id.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace ipc_rpc {
class rpc_function_registrar;
}

namespace gds_producer {

class producer_system_base : public GenTL::Producer::SystemImpl, public gds_helper::property_store_ro {
public:
    explicit producer_system_base(const GenTL::Producer::TransportLayerInfo& info);
    ~producer_system_base() override;

    /// Connects, creates the service's system object for this client and
    /// registers for interface-list changes. -1005 when no service answers,
    /// with a hint to check the service (the unit named as `service_program`).
    GenTL::Error connect_to_service(const ipc_rpc::service_id& service, std::string_view service_program);

    GenTL::Expected<std::vector<GenTL::Producer::InterfaceInfo>> EnumInterfacesImpl(uint64_t iTimeout) override;
    GenTL::Expected<std::shared_ptr<GenTL::Producer::IInterface>> OpenInterfaceImpl(
        const GenTL::Producer::InterfaceInfo& info) override;
    void build_register_map(GenTL::Producer::Util::GenApiInterfaceBuilder& builder) override;
    void add_genicam_debug(GenTL::Producer::Util::GenApiInterfaceBuilder& builder);

    /// The port: the producer's own registers first, other addresses (-1015
    /// locally) from the service's system object.
    GenTL::Error Read(uint64_t iAddress, void* pBuffer, size_t* piSize) override;
    GenTL::Error Write(uint64_t iAddress, const void* pBuffer, size_t* piSize) override;
    GenTL::Error genicam_read_mem(uint64_t address, void* buffer, size_t* length);
    GenTL::Error genicam_write_mem(uint64_t address, const void* buffer, size_t* length);

    // The service's settings.
    std::error_code read_string(std::string_view key, std::string& value) const override;
    std::error_code read_int64(std::string_view key, int64_t& value) const override;
    std::error_code read_double(std::string_view key, double& value) const override;
    bool has_entry(std::string_view key) const override;
    std::shared_ptr<gds_helper::property_store_ro> get_sub_store(std::string_view key) const override;

    notification_registry& registry() noexcept { return registry_; }
    /// The executor pool while the system lives; empty once it is being destroyed.
    std::shared_ptr<ipc_rpc::executor_thread_pool_interface> executor_pool() const;
    const ipc_rpc::client_object_handle& remote_system() const noexcept { return remote_system_; }

protected:
    /// Functions the service may call on this client; none by default.
    virtual void register_rpc_functions(ipc_rpc::rpc_function_registrar& registrar);
    virtual GenTL::Expected<std::shared_ptr<GenTL::Producer::IInterface>> create_interface(
        const GenTL::Producer::InterfaceInfo& info, ipc_rpc::client_object_handle&& handle) = 0;

private:
    GenTL::Error store_document();

    mutable std::mutex pool_mutex_;
    std::shared_ptr<ipc_rpc::executor_thread_pool_interface> pool_;
    ipc_rpc::client::client_instance client_;
    std::shared_ptr<ipc_rpc::rpc_connection_client> connection_;
    ipc_rpc::client_object_handle remote_system_;
    notification_registry registry_;
    notification_entry interface_list_entry_;
};

} // namespace gds_producer
