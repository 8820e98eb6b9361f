// The access table of the remote methods and the transport-layer registers.
#include "gds_service/rpc/access_rules.h"

#include "ipc_rpc/rpc_connection_client.h"

#include <unistd.h>

#include <algorithm>
#include <array>

namespace gds_service::rpc {
namespace {

// Every method of the four remote interfaces. Reading needs no more than the
// object itself: a client reaches a device object only through an accepted
// open, so "read" holds for every device object it has. Methods that name a
// device by id on the interface object (device functions, firmware upload)
// ask that device for their access when they run: a reset needs write access
// to an opened camera, an upload takes the camera exclusively.
constexpr std::array method_table{
    method_rule{interface_name::system, "enum_interfaces", required_access::none},
    method_rule{interface_name::system, "open_interface", required_access::none},
    method_rule{interface_name::system, "get_interface_list_notification_id", required_access::none},
    method_rule{interface_name::system, "genicam_document", required_access::none},
    method_rule{interface_name::system, "genicam_read_mem", required_access::none},
    method_rule{interface_name::system, "genicam_write_mem", required_access::none}, // each register's row decides
    method_rule{interface_name::system, "property_store_read_int64", required_access::none},
    method_rule{interface_name::system, "property_store_read_string", required_access::none},
    method_rule{interface_name::system, "property_store_read_double", required_access::none},
    method_rule{interface_name::system, "property_store_has_entry", required_access::none},

    method_rule{interface_name::interface, "enum_devices", required_access::none},
    // The device grants the mode asked by its own rules.
    method_rule{interface_name::interface, "open_device", required_access::none},
    method_rule{interface_name::interface, "send_force_ip", required_access::root},
    method_rule{interface_name::interface, "send_action_cmd", required_access::root},
    method_rule{interface_name::interface, "get_device_dyn_info", required_access::none},
    method_rule{interface_name::interface, "get_event_messages", required_access::none},
    method_rule{interface_name::interface, "get_interface_service_info", required_access::none},
    method_rule{interface_name::interface, "genicam_document", required_access::none},
    method_rule{interface_name::interface, "genicam_read_mem", required_access::none},
    method_rule{interface_name::interface, "genicam_write_mem", required_access::none}, // each register's row decides
    method_rule{interface_name::interface, "execute_device_function", required_access::none},
    method_rule{interface_name::interface, "firmware_package_upload", required_access::none},
    method_rule{interface_name::interface, "firmware_package_upload_progress", required_access::none},
    method_rule{interface_name::interface, "firmware_package_upload_state_info", required_access::none},

    method_rule{interface_name::device, "get_url_info_list", required_access::read},
    method_rule{interface_name::device, "get_device_service_info", required_access::read},
    method_rule{interface_name::device, "get_remote_device_original_genicam", required_access::read},
    method_rule{interface_name::device, "read_mem", required_access::read},
    method_rule{interface_name::device, "write_mem", required_access::write},
    method_rule{interface_name::device, "gev_read_reg", required_access::read},
    method_rule{interface_name::device, "gev_write_reg", required_access::write},
    method_rule{interface_name::device, "acquire_stream_channel", required_access::write},
    method_rule{interface_name::device, "get_stream_channel_setup_info", required_access::read},
    method_rule{interface_name::device, "get_stream_channel_payload_size", required_access::read},
    method_rule{interface_name::device, "get_event_messages", required_access::read},
    method_rule{interface_name::device, "genicam_document", required_access::read},
    method_rule{interface_name::device, "genicam_read_mem", required_access::read},
    method_rule{interface_name::device, "genicam_write_mem", required_access::read}, // each register's row decides
    method_rule{interface_name::device, "get_DeviceUserID", required_access::read},
    method_rule{interface_name::device, "set_DeviceUserID", required_access::write},
    method_rule{interface_name::device, "send_write_auto_values_cmd", required_access::write},
    // Asked after a refused take: who may ask for the channel may learn who holds it.
    method_rule{interface_name::device, "get_stream_channel_holder", required_access::write},

    method_rule{interface_name::stream_channel, "get_stream_open_info", required_access::write},
    method_rule{interface_name::stream_channel, "stream_close", required_access::write},
    method_rule{interface_name::stream_channel, "queue_free_buffer", required_access::write},
    method_rule{interface_name::stream_channel, "get_pending_buffers", required_access::write},
};

// Every software register of the system, interface and device documents.
// The service's own settings (its log levels and tracing, the discovery of
// an adapter that every client shares) belong to the machine's owner; a
// camera's link settings belong to those who may change the camera.
constexpr std::array register_table{
    register_rule{document_name::system, "ServiceLogLevel_Register",
                  required_access::none, required_access::root},
    register_rule{document_name::system, "ServiceLogIPCTracing_Register",
                  required_access::none, required_access::root},
    register_rule{document_name::system, "ServiceLogDeviceCommunicationTracing_Register",
                  required_access::none, required_access::root},
    register_rule{document_name::interface, "DiscoverEnable_Register",
                  required_access::none, required_access::root},
    register_rule{document_name::device, "LinkCommandTimeoutRegister",
                  required_access::read, required_access::write},
};

} // namespace

std::string_view required_access_text(required_access access) noexcept
{
    switch (access) {
    case required_access::none:
        return "none";
    case required_access::read:
        return "read";
    case required_access::write:
        return "write";
    case required_access::exclusive:
        return "exclusive";
    case required_access::root:
        return "root";
    }
    return {};
}

bool permits(required_access need, const client_rights& rights) noexcept
{
    switch (need) {
    case required_access::none:
        return true;
    case required_access::read:
        return rights.mode >= access_mode::read;
    case required_access::write:
        return rights.mode >= access_mode::write;
    case required_access::exclusive:
        return rights.mode == access_mode::write_exclusive;
    case required_access::root:
        return rights.privileged;
    }
    return false;
}

std::span<const method_rule> method_rules() noexcept
{
    return method_table;
}

std::span<const register_rule> register_rules() noexcept
{
    return register_table;
}

std::optional<required_access> method_access(std::string_view interface, std::string_view method) noexcept
{
    const auto found = std::ranges::find_if(
        method_table, [&](const method_rule& rule) { return rule.interface == interface && rule.method == method; });
    if (found == method_table.end())
        return std::nullopt;
    return found->access;
}

const register_rule* find_register_rule(std::string_view document, std::string_view register_name) noexcept
{
    const auto found = std::ranges::find_if(register_table, [&](const register_rule& rule) {
        return rule.document == document && rule.register_name == register_name;
    });
    return found == register_table.end() ? nullptr : &*found;
}

bool is_privileged(const ipc_rpc::rpc_connection_client* connection) noexcept
{
    if (connection == nullptr)
        return false;
    const auto peer = connection->peer_credentials();
    return peer && (peer->uid == 0 || peer->uid == ::geteuid());
}

} // namespace gds_service::rpc
