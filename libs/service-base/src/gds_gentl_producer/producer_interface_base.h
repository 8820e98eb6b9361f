// The producer's interface module for an interface that lives in the
// service: its device list, device opening, the service's part of its
// document and the registers the producer does not serve itself come from
// the service's interface object over RPC; the service's device-list and
// event-message notifications become the interface's module events.
//
// The notification handlers run on the system's executor pool and capture
// the interface without owning it: the destructor releases them first (a
// release waits for a running handler).
#pragma once

#include "gds_gentl_producer/notification_registry.h"
#include "gds_shared/gds_ipc_interface/device_info.h"
#include "gentl_producer/InterfaceImpl.h"
#include "ipc_rpc/client/client_object_handle.h"

#include <cstddef>
#include <memory>
#include <span>

namespace gds_producer {

class producer_system_base;

/// The GenTL access status of a device the service lists.
int32_t device_access_status(uint32_t reachability, uint32_t access_mode) noexcept;
/// The service's device record as the GenTL core keeps it.
GenTL::Producer::DeviceInfo to_device_info(const gds_ipc_interface::device_info& record);
/// GenTL open flags to the service's access mode (flags minus one), or -1009.
GenTL::Expected<uint32_t> open_flags_to_access_mode(GenTL::DEVICE_ACCESS_FLAGS flags);

class producer_interface_base : public GenTL::Producer::InterfaceImpl,
                                public std::enable_shared_from_this<producer_interface_base> {
public:
    producer_interface_base(producer_system_base& parent, const GenTL::Producer::InterfaceInfo& info,
                            ipc_rpc::client_object_handle&& remote, bool reachable_status);
    ~producer_interface_base() override;

    /// Registers for the service's notifications; called once by the creator.
    GenTL::Error init();

    GenTL::Expected<std::vector<GenTL::Producer::DeviceInfo>> enum_devices(uint64_t iTimeout) override;
    GenTL::Expected<std::shared_ptr<GenTL::Producer::IDevice>> open_device(
        const GenTL::Producer::DeviceInfo& info, GenTL::DEVICE_ACCESS_FLAGS iOpenFlags) override;
    void build_register_map(GenTL::Producer::Util::GenApiInterfaceBuilder& builder) override;

    GenTL::Error Read(uint64_t iAddress, void* pBuffer, size_t* piSize) override;
    GenTL::Error Write(uint64_t iAddress, const void* pBuffer, size_t* piSize) override;
    GenTL::Error genicam_read_mem(uint64_t address, void* buffer, size_t* length);
    GenTL::Error genicam_write_mem(uint64_t address, const void* buffer, size_t* length);

    /// Fetches the queued interface messages and raises each as a module event.
    void fetch_pending_messages();
    /// Raises a module event from the system's pool (a copy of `data`).
    void push_notification_event(uint64_t event_id, std::span<const std::byte> data);

    producer_system_base& parent_system() noexcept { return parent_; }
    const ipc_rpc::client_object_handle& remote_interface() const noexcept { return remote_; }

protected:
    virtual GenTL::Expected<std::shared_ptr<GenTL::Producer::IDevice>> create_device(
        const GenTL::Producer::DeviceInfo& info, GenTL::DEVICE_ACCESS_FLAGS flags,
        ipc_rpc::client_object_handle&& remote_device) = 0;
    /// The subclass's own features, after the base's and before the service's document.
    virtual void build_register_map_(GenTL::Producer::Util::GenApiInterfaceBuilder& builder);
    /// The error of an open the service refused because this process's user
    /// may not read and write the camera's device node `node` (empty when the
    /// service did not name it): GC_ERR_ACCESS_DENIED naming the node.
    virtual GenTL::Error device_node_refused(const GenTL::Producer::DeviceInfo& info, const std::string& node);

    /// The record at the DeviceSelector, or -1017 with `missing_text`.
    GenTL::Expected<GenTL::Producer::DeviceInfo> selected_device(const char* missing_text);
    /// "get_device_dyn_info" of the selected device.
    GenTL::Expected<gds_ipc_interface::device_dyn_info> selected_device_dyn_info(const char* missing_text);

private:
    void add_producer_base_GenICam_props(GenTL::Producer::Util::GenApiInterfaceBuilder& builder);
    GenTL::Error store_document();

    producer_system_base& parent_;
    ipc_rpc::client_object_handle remote_;
    notification_entry device_list_entry_;
    notification_entry event_message_entry_;
    bool reachable_status_;
};

} // namespace gds_producer
