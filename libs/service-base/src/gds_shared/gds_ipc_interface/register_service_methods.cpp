// The method tables of the four remote interfaces.
#include "gds_shared/gds_ipc_interface/register_service_methods.h"

#include "gds_shared/gds_ipc_interface/device_service.h"
#include "gds_shared/gds_ipc_interface/interface_service.h"
#include "gds_shared/gds_ipc_interface/stream_channel_service.h"
#include "gds_shared/gds_ipc_interface/system_service.h"
#include "ipc_rpc/rpc_function_registrar.h"

namespace gds_ipc_interface {

void register_service_methods(ipc_rpc::rpc_function_registrar& r)
{
    // The names are unique per interface, so no registration can fail.
    using sys = system_service;
    r.register_method_("enum_interfaces", &sys::enum_interfaces);
    r.register_method_("open_interface", &sys::open_interface);
    r.register_method_("get_interface_list_notification_id", &sys::get_interface_list_notification_id);
    r.register_method_("genicam_document", &sys::genicam_document);
    r.register_method_("genicam_read_mem", &sys::genicam_read_mem);
    r.register_method_("genicam_write_mem", &sys::genicam_write_mem);
    r.register_method_("property_store_read_int64", &sys::property_store_read_int64);
    r.register_method_("property_store_read_string", &sys::property_store_read_string);
    r.register_method_("property_store_read_double", &sys::property_store_read_double);
    r.register_method_("property_store_has_entry", &sys::property_store_has_entry);

    using itf = interface_service;
    r.register_method_("enum_devices", &itf::enum_devices);
    r.register_method_("open_device", &itf::open_device);
    r.register_method_("send_force_ip", &itf::send_force_ip);
    r.register_method_("send_action_cmd", &itf::send_action_cmd);
    r.register_method_("get_device_dyn_info", &itf::get_device_dyn_info);
    r.register_method_("get_event_messages", &itf::get_event_messages);
    r.register_method_("get_interface_service_info", &itf::get_interface_service_info);
    r.register_method_("genicam_document", &itf::genicam_document);
    r.register_method_("genicam_read_mem", &itf::genicam_read_mem);
    r.register_method_("genicam_write_mem", &itf::genicam_write_mem);
    r.register_method_("execute_device_function", &itf::execute_device_function);
    r.register_method_("firmware_package_upload", &itf::firmware_package_upload);
    r.register_method_("firmware_package_upload_progress", &itf::firmware_package_upload_progress);
    r.register_method_("firmware_package_upload_state_info", &itf::firmware_package_upload_state_info);

    using dev = device_service;
    r.register_method_("get_url_info_list", &dev::get_url_info_list);
    r.register_method_("get_device_service_info", &dev::get_device_service_info);
    r.register_method_("get_remote_device_original_genicam", &dev::get_remote_device_original_genicam);
    r.register_method_("read_mem", &dev::read_mem);
    r.register_method_("write_mem", &dev::write_mem);
    r.register_method_("gev_read_reg", &dev::gev_read_reg);
    r.register_method_("gev_write_reg", &dev::gev_write_reg);
    r.register_method_("acquire_stream_channel", &dev::acquire_stream_channel);
    r.register_method_("get_stream_channel_setup_info", &dev::get_stream_channel_setup_info);
    r.register_method_("get_stream_channel_payload_size", &dev::get_stream_channel_payload_size);
    r.register_method_("get_event_messages", &dev::get_event_messages);
    r.register_method_("genicam_document", &dev::genicam_document);
    r.register_method_("genicam_read_mem", &dev::genicam_read_mem);
    r.register_method_("genicam_write_mem", &dev::genicam_write_mem);
    r.register_method_("get_DeviceUserID", &dev::get_DeviceUserID);
    r.register_method_("set_DeviceUserID", &dev::set_DeviceUserID);
    r.register_method_("send_write_auto_values_cmd", &dev::send_write_auto_values_cmd);

    using stm = stream_channel_service;
    r.register_method_("get_stream_open_info", &stm::get_stream_open_info);
    r.register_method_("stream_close", &stm::stream_close);
    r.register_method_("queue_free_buffer", &stm::queue_free_buffer);
    r.register_method_("get_pending_buffers", &stm::get_pending_buffers);
}

} // namespace gds_ipc_interface
