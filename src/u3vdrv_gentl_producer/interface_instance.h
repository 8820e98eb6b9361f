// The USB3 Vision interface: one USB host adapter of the service. Adds the
// two commands that act on the selected device through the service (install
// a compatible driver, reset the device's USB port), the USB3 Vision meaning
// of the reachability entries and the firmware-update features.
#pragma once

#include "gds_gentl_producer/producer_interface_base.h"
#include "u3vdrv_gentl_producer/firmware_update.h"

namespace u3vdrv::gentl {

class interface_instance final : public gds_producer::producer_interface_base {
public:
    interface_instance(gds_producer::producer_system_base& parent, const GenTL::Producer::InterfaceInfo& info,
                       ipc_rpc::client_object_handle&& remote);
    ~interface_instance() override = default;

protected:
    GenTL::Expected<std::shared_ptr<GenTL::Producer::IDevice>> create_device(
        const GenTL::Producer::DeviceInfo& info, GenTL::DEVICE_ACCESS_FLAGS flags,
        ipc_rpc::client_object_handle&& remote_device) override;
    void build_register_map_(GenTL::Producer::Util::GenApiInterfaceBuilder& builder) override;
    /// The same error as a refused open of the node for streaming.
    GenTL::Error device_node_refused(const GenTL::Producer::DeviceInfo& info, const std::string& node) override;

private:
    /// "execute_device_function" on the selected device.
    GenTL::Error execute_device_function(std::string_view function);

    firmware_update firmware_update_;
};

} // namespace u3vdrv::gentl
