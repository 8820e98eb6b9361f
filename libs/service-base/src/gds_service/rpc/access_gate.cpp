// Admitting or refusing a remote call by the access table.
#include "gds_service/rpc/access_gate.h"

#include "gds_helper/log/log_limited.h"
#include "gds_service/log_channel.h"
#include "gds_service/rpc/access_rules.h"
#include "gds_service/rpc/client_access_source.h"
#include "gds_shared/gds_ipc_interface/device_service.h"
#include "gds_shared/gds_ipc_interface/interface_service.h"
#include "gds_shared/gds_ipc_interface/stream_channel_service.h"
#include "gds_shared/gds_ipc_interface/system_service.h"
#include "ipc_rpc/current_caller.h"
#include "ipc_rpc/rpc_call_context.h"

namespace gds_service::rpc {
namespace {

// The refusals logged are remembered per client and method; past this many
// the memory of them starts again, so no client can grow it without bound.
constexpr std::size_t remembered_refusals = 4096;

// Recovers the access mode from an untyped object pointer. The cast back to Interface must name
// the type the pointer was made from; only then can dynamic_cast cross over to the
// client_access_source base beside it. An object without that base counts as holding no access.
template <class Interface>
access_mode mode_of(const void* object)
{
    const auto* source = dynamic_cast<const client_access_source*>(static_cast<const Interface*>(object));
    return source != nullptr ? source->client_access_mode() : access_mode::none;
}

access_mode client_mode(std::string_view interface, const void* object)
{
    // No object still yields rights: rows that need none or root can pass, while read and write
    // rows are refused.
    if (object == nullptr)
        return access_mode::none;
    if (interface == interface_name::device)
        return mode_of<gds_ipc_interface::device_service>(object);
    if (interface == interface_name::stream_channel)
        return mode_of<gds_ipc_interface::stream_channel_service>(object);
    if (interface == interface_name::interface)
        return mode_of<gds_ipc_interface::interface_service>(object);
    if (interface == interface_name::system)
        return mode_of<gds_ipc_interface::system_service>(object);
    // An interface name outside these four has no row in the access table either, so admit()
    // refuses the call whatever the mode.
    return access_mode::none;
}

} // namespace

std::error_code access_gate::admit(std::string_view interface, std::string_view method, const void* object,
                                   const ipc_rpc::rpc_call_context& context) const
{
    const std::optional<required_access> need = method_access(interface, method);
    const client_rights rights{client_mode(interface, object), is_privileged(context.connection.get())};
    // Both an absent row and insufficient rights fall through to the refusal. For example,
    // write_mem on a device needs write, so a client holding read is turned away.
    if (need && permits(*need, rights))
        return {};
    const std::string_view caller = ipc_rpc::get_current_caller_id();
    // Only the log line depends on this; a repeated refusal returns the same error silently.
    if (first_refusal(caller, method))
        GDS_LOG_LIMITED(gds_helper::log::level::warn, log_channel,
                        "Refused '{}' on the {} object to client '{}': it needs {} access and the client holds '{}'{}.",
                        method, interface, caller, need ? required_access_text(*need) : "a row in the access table",
                        access_mode_text(rights.mode), rights.privileged ? " (privileged)" : "");
    return std::make_error_code(std::errc::permission_denied);
}

bool access_gate::first_refusal(std::string_view caller, std::string_view method) const
{
    std::lock_guard lock(logged_mutex_);
    // Checked before the insert, so the set never exceeds 4096 pairs. After a clear, a refusal
    // already logged is logged once more.
    if (logged_.size() >= remembered_refusals)
        logged_.clear();
    return logged_.emplace(std::string(caller), std::string(method)).second;
}

} // namespace gds_service::rpc
