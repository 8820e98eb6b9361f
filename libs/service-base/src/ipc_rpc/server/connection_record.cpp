// Per-client set-up and clean-up of the service.
#include "ipc_rpc/server/connection_record.h"

#include "gds_helper/error_code_format.h"
#include "gds_helper/log/log.h"
#include "ipc_rpc/impl/announce_packets.h"

#include <unistd.h>

namespace ipc_rpc::server {
namespace {

namespace glog = gds_helper::log;

/// The object becomes the client's; a service that runs as another user than
/// root cannot give it away, and then only a client of its own uid (or root)
/// can open it.
void hand_over(const impl::shared_memory_impl& direction, const impl_linux::peer_credentials& peer)
{
    if (std::error_code refused = impl_linux::hand_shared_memory_to(direction.name(), peer.uid))
        GDS_LOG(glog::level::warn, glog::channel::ipc,
                "Shared memory '{}' cannot be handed to uid {} (pid {}): {}", direction.name(), peer.uid, peer.pid,
                refused);
}

} // namespace

connection_record::connection_record(std::shared_ptr<impl_linux::uds_channel> socket,
                                     impl_linux::peer_credentials peer, std::string_view base_name)
    : socket_(std::move(socket)),
      peer_(peer),
      outgoing_(impl::shared_memory_impl::create_send(base_name)),
      incoming_(impl::shared_memory_impl::create_recv(base_name))
{
    hand_over(*outgoing_, peer_);
    hand_over(*incoming_, peer_);
}

void connection_record::send_announce()
{
    const impl::service_announce_bytes packet = impl::make_service_announce(outgoing_->name(), incoming_->name());
    if (std::error_code failed = impl::send_control_packet(socket_->native_handle(), packet))
        throw std::system_error(failed, "Failed to send first packet");
}

void connection_record::activate(std::string peer_id, std::shared_ptr<executor_thread_pool_interface> executor,
                                 const impl::function_table_set& tables)
{
    auto entry = std::make_shared<impl::client_connection_entry>(std::move(peer_id), std::move(executor), outgoing_,
                                                                 incoming_, tables);
    auto connection = std::make_shared<impl::rpc_connection_client_server>(entry);
    entry->set_connection(connection);
    entry->start("srv-ipc-recv", {});
    entry_ = std::move(entry);
    connection_ = std::move(connection);
}

void connection_record::close()
{
    if (entry_)
        entry_->close();
    outgoing_->close();
    incoming_->close();
}

std::string_view connection_record::peer_id() const noexcept
{
    return entry_ ? entry_->peer_id() : std::string_view{};
}

} // namespace ipc_rpc::server
