// Per-client set-up and clean-up of the service.
#include "ipc_rpc/server/connection_record.h"

#include "ipc_rpc/impl/announce_packets.h"

namespace ipc_rpc::server {

// Carries one client from accept to close. The constructor creates the two shared-memory channels,
// send_announce passes their descriptors over the control socket, and activate builds the entry
// that serves calls over the same channels, which record and entry share. send_announce works
// once, as it gives up the descriptors it sends. close also works on a record that was never
// activated.
connection_record::connection_record(std::shared_ptr<impl_linux::uds_channel> socket,
                                     impl_linux::peer_credentials peer, uid_t person, std::string_view base_name,
                                     asio::io_context& loop)
    : socket_(std::move(socket)),
      peer_(peer),
      person_(person),
      outgoing_(impl::shared_memory_impl::create_send(base_name)),
      incoming_(impl::shared_memory_impl::create_recv(base_name)),
      announce_timer_(loop)
{
}

void connection_record::send_announce()
{
    const impl::service_announce_bytes packet = impl::make_service_announce(outgoing_->name(), incoming_->name());
    // Same order as the names in the packet: outgoing first, then incoming.
    const int descriptors[] = {outgoing_->descriptor(), incoming_->descriptor()};
    if (std::error_code failed = socket_->send(packet, descriptors))
        throw std::system_error(failed, "Failed to send first packet");
    // The client holds its own references now; the service keeps only the
    // mappings, so an idle connection costs the service one descriptor.
    outgoing_->close_descriptor();
    incoming_->close_descriptor();
}

void connection_record::activate(std::string peer_id, std::shared_ptr<executor_thread_pool_interface> executor,
                                 const impl::function_table_set& tables, const resource_limits& limits,
                                 std::shared_ptr<impl::peer_byte_budget> budget,
                                 std::shared_ptr<impl::user_run_slots> run_slots,
                                 std::shared_ptr<impl::thread_reaper> reaper)
{
    auto entry = std::make_shared<impl::client_connection_entry>(std::move(peer_id), std::move(executor), outgoing_,
                                                                 incoming_, tables, limits,
                                                                 impl::peer_account{std::move(budget), person_,
                                                                                   std::move(run_slots)});
    // The connection object is built from the entry, so the entry has to exist first and is told
    // of its connection afterwards.
    auto connection = std::make_shared<impl::rpc_connection_client_server>(entry);
    entry->set_connection(connection);
    // Objects handed over later go the way of the announce; the entry does
    // not keep the socket alive.
    entry->set_control_sender([weak = std::weak_ptr<impl_linux::uds_channel>(socket_)](
                                  std::span<const std::byte> bytes, std::span<const int> descriptors,
                                  std::chrono::milliseconds limit) {
        // The locked pointer keeps the socket alive for the whole send, even if the record drops
        // it meanwhile.
        const std::shared_ptr<impl_linux::uds_channel> socket = weak.lock();
        if (!socket)
            return std::make_error_code(std::errc::connection_aborted);
        return socket->send(bytes, descriptors, limit);
    });
    // Unlike the sender above, which borrows its spans for the length of the call, the poster
    // takes over the bytes, the descriptor and the charge, so the packet can outlive the caller.
    // The charge is held as long as the packet holds it.
    entry->set_control_poster([weak = std::weak_ptr<impl_linux::uds_channel>(socket_)](
                                  std::vector<std::byte> bytes, impl_linux::unique_fd descriptor,
                                  std::shared_ptr<void> charge) {
        const std::shared_ptr<impl_linux::uds_channel> socket = weak.lock();
        if (!socket)
            return std::make_error_code(std::errc::connection_aborted);
        return socket->post({std::move(bytes), std::move(descriptor), std::move(charge)});
    });
    entry->set_peer_credentials(peer_);
    // Started only after the connection, both control functions and the credentials are set:
    // requests may already wait in the ring, and the receive thread can begin on them at once.
    entry->start("srv-ipc-recv", {}, std::move(reaper));
    // Stored last, so that if a step above throws, activated() stays false and close() finds no
    // half-built entry.
    entry_ = std::move(entry);
    connection_ = std::move(connection);
}

void connection_record::close()
{
    announce_timer_.cancel();
    // A client that never announced itself has no entry, so the channels are also closed directly
    // below.
    if (entry_)
        entry_->shut_down();
    outgoing_->close();
    incoming_->close();
}

std::string_view connection_record::peer_id() const noexcept
{
    return entry_ ? entry_->peer_id() : std::string_view{};
}

} // namespace ipc_rpc::server
