// The USB3 Vision interface's features and device creation.
#include "u3vdrv_gentl_producer/interface_instance.h"

#include "gds_gentl_producer/described_enum_entry.h"
#include "gds_gentl_producer/producer_system_base.h"
#include "u3vdrv_gentl_producer/device_instance.h"
#include "u3vdrv_gentl_producer/usb_access_denied.h"

#include "gentl_producer/ErrorTranslation.h"
#include "genicam_gen/category.h"
#include "genicam_gen/enumeration.h"
#include "genicam_gen/value_nodes.h"

namespace u3vdrv::gentl {

namespace {

using GenTL::Error;
using gds_producer::described_enum_entry;

// Extends the interface's GenICam document with firmware-update nodes and two commands for the
// selected device, and creates the interface's device objects. Executing a command node writes to
// a register whose callback runs execute_device_function. That method looks up the current
// selection and sends the device's id and a function name to the remote interface. Nodes and
// registers find each other by name, so the strings in build_register_map_ have to agree. This
// text is the error for an operation that needs a selected device when there is none.
constexpr const char* no_selection = "No device currently selected in interface.";

// The node stores no value itself: it points by name at a register and writes 1 there when
// executed. `register_name` must therefore equal the name given to builder.add_command, or the
// command has nothing to write to.
genicam_gen::Command make_command(const char* name, GenICam::Visibility_t visibility, const char* text,
                                  const char* display_name, const char* register_name)
{
    genicam_gen::Command command;
    command.Name = name;
    command.NameSpace = GenICam::NameSpace_t::Custom;
    command.Visibility = visibility;
    command.ToolTip = text;
    command.Description = text;
    command.DisplayName = display_name;
    command.Value = decltype(command.Value)::from_link(register_name);
    command.CommandValue = decltype(command.CommandValue)::from_value(1);
    return command;
}

} // namespace

interface_instance::interface_instance(gds_producer::producer_system_base& parent,
                                       const GenTL::Producer::InterfaceInfo& info,
                                       ipc_rpc::client_object_handle&& remote)
    : producer_interface_base(parent, info, std::move(remote), true), firmware_update_(this)
{
}

GenTL::Expected<std::shared_ptr<GenTL::Producer::IDevice>> interface_instance::create_device(
    const GenTL::Producer::DeviceInfo& info, GenTL::DEVICE_ACCESS_FLAGS flags,
    ipc_rpc::client_object_handle&& remote_device)
{
    // Ownership of the remote handle passes into the new device here, so `remote_device` must not
    // be used after this call.
    auto device = device_instance::create(*this, info, flags, parent_system().registry(), std::move(remote_device));
    if (!device)
        return std::unexpected(std::move(device.error()));
    return std::shared_ptr<GenTL::Producer::IDevice>(std::move(*device));
}

Error interface_instance::device_node_refused(const GenTL::Producer::DeviceInfo& info, const std::string& node)
{
    // Without a node name there is nothing specific to report, so the base class words the error;
    // otherwise the error is built from the node.
    if (node.empty())
        return producer_interface_base::device_node_refused(info, node);
    return usb_access_denied(node);
}

Error interface_instance::execute_device_function(std::string_view function)
{
    // The selection is read at each execution, not when the register map is built, so the command
    // acts on the device selected at that moment. Without a selection the function returns before
    // any remote call.
    auto device = selected_device(no_selection);
    if (!device)
        return device.error();
    const std::error_code status =
        remote_interface().call_status("execute_device_function", std::string_view(device->id), function);
    // A zero status counts as success and becomes an empty Error; a nonzero one is translated to
    // its GenTL error.
    return status ? GenTL::Producer::translate_error_code(status) : Error();
}

void interface_instance::build_register_map_(GenTL::Producer::Util::GenApiInterfaceBuilder& builder)
{
    // The firmware nodes are built through the same builder, so they end up in the same document
    // as the commands below.
    firmware_update_.build_genicam_document_firmwareupdate(builder);

    auto& document = builder.document();

    // This register has a read callback and an empty write callback. It is worked out from the
    // selected device on each read: availability 2 gives false, while 0 or 1 gives true. With no
    // device selected the read itself fails instead of returning false.
    auto& available = builder.add_read_write_bool(
        "DeviceInstallCompatibleDriver_Available_Register",
        [this](bool& value) -> Error {
            auto dyn = selected_device_dyn_info(no_selection);
            if (!dyn)
                return dyn.error();
            value = dyn->availability != 2;
            return {};
        },
        {});
    // The answer changes with the selected device and its state, without a write to this register.
    // A cached value could still describe the device selected before.
    available.Cachable = GenICam::CachingMode_t::NoCache;
    builder.add_command("DeviceInstallCompatibleDriver_Register", [this] { return execute_device_function("install"); });
    auto install = make_command("DeviceInstallCompatibleDriver", GenICam::Visibility_t::Expert,
                                "Try to install a driver that is compatible to the GenTL provider.",
                                "Device Install Compatible Driver", "DeviceInstallCompatibleDriver_Register");
    // Ties the command to the register above by name, so clients see it as available only while
    // that register reads true.
    install.pIsAvailable.name = "DeviceInstallCompatibleDriver_Available_Register";
    // `install` is moved from here, so the returned reference is what the category call at the end
    // has to use.
    auto& install_node = document.add(std::move(install));

    // Replaces the whole entry list rather than adding to it, and does nothing if the document has
    // no such enumeration.
    if (auto* status = document.find<genicam_gen::Enumeration>("DeviceReachableStatus"))
        status->EnumEntries = {
            described_enum_entry("Discovered", 0, "Device was recently discovered, reachability is still unclear."),
            described_enum_entry("Unreachable", 1, "The currently installed driver is not compatible."),
            described_enum_entry("Reachable", 2, "The device is currently reachable."),
        };

    // Unlike the install command, this one gets no availability link; executed without a selected
    // device, it fails with the no_selection error.
    builder.add_command("DeviceUSBDeviceReset_Register", [this] { return execute_device_function("device-reset"); });
    auto& reset_node = document.add(make_command("DeviceUSBDeviceReset", GenICam::Visibility_t::Guru,
                                                 "Try to reset the USB port via libusb_device_reset.",
                                                 "Device USB Device Reset", "DeviceUSBDeviceReset_Register"));

    // Lists both commands as selected features, which tells GenICam clients that they apply to the
    // device chosen by DeviceSelector.
    if (auto* selector = document.find<genicam_gen::Integer>("DeviceSelector")) {
        selector->pSelected.push_back({"DeviceInstallCompatibleDriver"});
        selector->pSelected.push_back({"DeviceUSBDeviceReset"});
    }
    builder.add_to_category(install_node, "DeviceEnumeration", true);
    builder.add_to_category(reset_node, "DeviceEnumeration", true);
}

} // namespace u3vdrv::gentl
