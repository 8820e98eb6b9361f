// The method tables of the four remote interfaces, each call passing the
// gate first when one is given.
#include "gds_shared/gds_ipc_interface/register_service_methods.h"

#include "gds_shared/gds_ipc_interface/device_service.h"
#include "gds_shared/gds_ipc_interface/interface_service.h"
#include "gds_shared/gds_ipc_interface/stream_channel_service.h"
#include "gds_shared/gds_ipc_interface/system_service.h"
#include "ipc_rpc/impl/method_invoker.h"
#include "ipc_rpc/rpc_function_registrar.h"

#include <type_traits>

namespace gds_ipc_interface {

namespace {

// A refused call answers the refusal the way its result carries errors, and
// nothing of the method runs; so every method has a result that can carry
// one. Results that carry no error belong to methods the gate never refuses.
template <class R>
ipc_rpc::status refusal(ipc_rpc::rpc_call_context& context, std::error_code error)
{
    static_assert(!std::is_void_v<R>, "a method without a result could not tell its caller it was refused");
    if constexpr (std::is_same_v<R, std::error_code>) {
        return ipc_rpc::impl::encode_result(context, error);
    } else if constexpr (ipc_rpc::codec_detail::is_expected<R>::value) {
        return ipc_rpc::impl::encode_result(context, R(std::unexpected(error)));
    } else if constexpr (requires(R result) { result.status = error; }) {
        R result{};
        result.status = error;
        return ipc_rpc::impl::encode_result(context, std::move(result));
    } else {
        return ipc_rpc::status::function_not_found;
    }
}

struct method_adder {
    ipc_rpc::rpc_function_registrar& registrar;
    std::shared_ptr<const call_gate> gate;

    template <class C, class R, class... Args>
    void add(std::string_view interface, std::string_view name, R (C::*method)(Args...),
             ipc_rpc::call_site site = ipc_rpc::call_site::executor) const
    {
        ipc_rpc::rpc_function invoker = ipc_rpc::impl::make_method_invoker<C, R, Args...>(method);
        if (gate)
            invoker = [gate = gate, interface, name, invoker = std::move(invoker)](
                          ipc_rpc::rpc_call_context& context) -> ipc_rpc::status {
                if (context.target == nullptr)
                    return ipc_rpc::status::object_not_found;
                if (const std::error_code refused = gate->admit(interface, name, context.target, context))
                    return refusal<R>(context, refused);
                return invoker(context);
            };
        (void)registrar.add_method(ipc_rpc::class_key<C>(), name, std::move(invoker), site);
    }
};

} // namespace

void register_service_methods(ipc_rpc::rpc_function_registrar& registrar, std::shared_ptr<const call_gate> gate)
{
    // The names are unique per interface, so no registration can fail.
    const method_adder r{registrar, std::move(gate)};
    // Methods that answer from the service's own memory run on the
    // connection's receive thread: the system's ids, document and software
    // registers (log levels), the interface's ids and document. Their gate
    // checks read nothing but the call. Whatever may touch a device, or
    // take a lock that device work holds (an adapter's, a device's), runs
    // on the executor.
    constexpr auto from_memory = ipc_rpc::call_site::receive_thread;
    using sys = system_service;
    r.add("system", "enum_interfaces", &sys::enum_interfaces);
    r.add("system", "open_interface", &sys::open_interface);
    r.add("system", "get_interface_list_notification_id", &sys::get_interface_list_notification_id, from_memory);
    r.add("system", "genicam_document", &sys::genicam_document, from_memory);
    r.add("system", "genicam_read_mem", &sys::genicam_read_mem, from_memory);
    r.add("system", "genicam_write_mem", &sys::genicam_write_mem, from_memory);
    r.add("system", "property_store_read_int64", &sys::property_store_read_int64);
    r.add("system", "property_store_read_string", &sys::property_store_read_string);
    r.add("system", "property_store_read_double", &sys::property_store_read_double);
    r.add("system", "property_store_has_entry", &sys::property_store_has_entry);

    using itf = interface_service;
    r.add("interface", "enum_devices", &itf::enum_devices);
    r.add("interface", "open_device", &itf::open_device);
    r.add("interface", "send_force_ip", &itf::send_force_ip);
    r.add("interface", "send_action_cmd", &itf::send_action_cmd);
    r.add("interface", "get_device_dyn_info", &itf::get_device_dyn_info);
    r.add("interface", "get_event_messages", &itf::get_event_messages);
    r.add("interface", "get_interface_service_info", &itf::get_interface_service_info, from_memory);
    r.add("interface", "genicam_document", &itf::genicam_document, from_memory);
    r.add("interface", "genicam_read_mem", &itf::genicam_read_mem);
    r.add("interface", "genicam_write_mem", &itf::genicam_write_mem);
    r.add("interface", "execute_device_function", &itf::execute_device_function);
    r.add("interface", "firmware_package_upload", &itf::firmware_package_upload);
    r.add("interface", "firmware_package_upload_progress", &itf::firmware_package_upload_progress);
    r.add("interface", "firmware_package_upload_state_info", &itf::firmware_package_upload_state_info);

    using dev = device_service;
    r.add("device", "get_url_info_list", &dev::get_url_info_list);
    r.add("device", "get_device_service_info", &dev::get_device_service_info);
    r.add("device", "get_remote_device_original_genicam", &dev::get_remote_device_original_genicam);
    r.add("device", "read_mem", &dev::read_mem);
    r.add("device", "write_mem", &dev::write_mem);
    r.add("device", "gev_read_reg", &dev::gev_read_reg);
    r.add("device", "gev_write_reg", &dev::gev_write_reg);
    r.add("device", "acquire_stream_channel", &dev::acquire_stream_channel);
    r.add("device", "get_stream_channel_setup_info", &dev::get_stream_channel_setup_info);
    r.add("device", "get_stream_channel_payload_size", &dev::get_stream_channel_payload_size);
    r.add("device", "get_event_messages", &dev::get_event_messages);
    r.add("device", "genicam_document", &dev::genicam_document);
    r.add("device", "genicam_read_mem", &dev::genicam_read_mem);
    r.add("device", "genicam_write_mem", &dev::genicam_write_mem);
    r.add("device", "get_DeviceUserID", &dev::get_DeviceUserID);
    r.add("device", "set_DeviceUserID", &dev::set_DeviceUserID);
    r.add("device", "send_write_auto_values_cmd", &dev::send_write_auto_values_cmd);
    r.add("device", "get_stream_channel_holder", &dev::get_stream_channel_holder);

    using stm = stream_channel_service;
    r.add("stream_channel", "get_stream_open_info", &stm::get_stream_open_info);
    r.add("stream_channel", "stream_close", &stm::stream_close);
    r.add("stream_channel", "queue_free_buffer", &stm::queue_free_buffer);
    r.add("stream_channel", "get_pending_buffers", &stm::get_pending_buffers);
}

} // namespace gds_ipc_interface
