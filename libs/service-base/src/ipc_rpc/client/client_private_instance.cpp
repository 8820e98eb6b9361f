// connect with its time limit, the connection thread, the handling of the
// service's announce and the teardown when the link ends.
#include "ipc_rpc/client/client_private_instance.h"

#include "gds_helper/error_code_format.h"
#include "gds_helper/log/log.h"
#include "gds_helper/thread_name.h"
#include "ipc_rpc/impl/announce_packets.h"
#include "ipc_rpc/impl/executor_thread_pool.h"
#include "ipc_rpc/impl/rpc_packet.h"
#include "ipc_rpc/linux/control_message.h"
#include "ipc_rpc/linux/shared_memory_impl.h"
#include "ipc_rpc/linux/uds_connect.h"
#include "ipc_rpc/rpc_error_category.h"
#include "ipc_rpc/service_id.h"

#include <fcntl.h>

#include <cstring>
#include <exception>

namespace ipc_rpc::client {
namespace {

namespace glog = gds_helper::log;

} // namespace

// The thread goes first because it reads and resets the members released below; after the join
// nothing on that thread can touch them.
client_instance::client_private_instance::~client_private_instance()
{
    stop_connection_thread();
    executor_.reset();
    connection_.reset();
    channel_.reset();
}

// The stop request fires the stop_callback in comm_thread_main, which stops the loop; the join
// then waits for the teardown to finish. It must not run on the connection thread, since a thread
// cannot join itself. For that reason on_end must neither destroy this client nor call connect on
// it.
void client_instance::client_private_instance::stop_connection_thread()
{
    if (!thread_.joinable())
        return;
    thread_.request_stop();
    thread_.join();
    thread_ = {};
}

client_instance::connect_result client_instance::client_private_instance::connect(
    std::string_view client_id, const service_id& id, const impl::function_table_set& tables,
    std::shared_ptr<executor_thread_pool_interface> executor, notification_callback on_notification,
    end_callback on_end)
{
    executor_ = executor ? std::move(executor)
                         : std::make_shared<impl::executor_thread_pool>("clt-exec-", executor_threads,
                                                                        max_executor_threads, executor_idle_end);
    // Made anew for each connect, so its promise is unused. It is shared with the thread's lambda
    // because the thread goes on using the tables, name and callbacks after connect has returned.
    auto init = std::make_shared<init_data>();
    init->client_id = std::string(client_id);
    init->socket_path = id.path;
    init->service_name = id.name;
    init->tables = tables;
    init->on_notification = std::move(on_notification);
    init->on_end = std::move(on_end);
    std::future<connect_result> result = init->result.get_future();

    // An earlier link ends before the next starts: both threads would write
    // the same fields.
    stop_connection_thread();
    thread_ = std::jthread([this, init](std::stop_token stop) { comm_thread_main(std::move(stop), init); });

    // The thread may still deliver a result just after the wait has run out. Stopping it tears
    // down whatever it had opened, so a late connection is not left behind, and the result stays
    // unread in the future.
    if (result.wait_for(connect_limit) != std::future_status::ready) {
        stop_connection_thread();
        return std::unexpected(std::make_error_code(std::errc::timed_out));
    }
    connect_result outcome = result.get();
    // A failed set-up does not always end the loop: after an announce whose memory could not be
    // opened, the thread goes on reading. It is stopped here so that nothing of the failed attempt
    // remains.
    if (!outcome)
        stop_connection_thread();
    return outcome;
}

// Several paths report an outcome, and a promise accepts only one value; a second set_value would
// throw. The first outcome wins, and later calls, such as the one when an established link closes,
// do nothing. The flag needs no lock because it is used on the connection thread only.
void client_instance::client_private_instance::deliver(init_data& init, connect_result result)
{
    if (init.result_delivered)
        return;
    init.result_delivered = true;
    init.result.set_value(std::move(result));
}

void client_instance::client_private_instance::comm_thread_main(std::stop_token stop,
                                                                const std::shared_ptr<init_data>& init)
{
    gds_helper::set_thread_name("clt-ipccon");
    // Declared before the socket so that it is destroyed after it.
    asio::io_context loop;
    auto connected = impl_linux::connect_uds_channel(loop, init->socket_path);
    if (!connected) {
        GDS_LOG(glog::level::error, glog::channel::def, "Failed to connect to Unix-Domain-Socket at id={}. Error: {}",
                init->socket_path, connected.error());
        deliver(*init, std::unexpected(connected.error()));
        return;
    }
    const std::shared_ptr<impl_linux::uds_channel> socket = std::move(*connected);
    {
        // If the stop was requested while the socket was still connecting, the constructor calls
        // loop.stop() at once, and run() below then returns without waiting. A stop is therefore
        // not lost between the two steps.
        std::stop_callback stop_loop(stop, [&loop] { loop.stop(); });
        // The callback belongs to the socket, so it refers to the socket
        // without owning it.
        socket->set_packet_callback([this, &loop, &init = *init, &channel = *socket](
                                        std::error_code error, impl_linux::control_packet& packet) {
            return receive_control_packet(loop, init, channel, error, packet);
        });
        // An exception that left the thread function would terminate the process. Caught here, it
        // leads into the same teardown as a normal end of the loop.
        try {
            socket->start_read();
            loop.run();
        } catch (const std::exception& error) {
            GDS_LOG(glog::level::error, glog::channel::def, "Connection thread ended with: {}", error.what());
        }

        socket->shutdown();
        // Noted before the reset, which would wipe it out. connection_ is set only when
        // open_connection succeeded, so a link that ended during set-up does not lead to on_end.
        const bool was_connected = connection_ != nullptr;
        connection_.reset();
        if (channel_) {
            channel_->handed_objects().close();
            channel_->close();
            channel_.reset();
        }
        // The service ended a connection in use: its owner learns it here,
        // once every pending call has returned.
        if (was_connected && !stop.stop_requested() && init->on_end)
            init->on_end();
    }
    // The lambda refers to the loop, init and the socket by reference, so it is taken out before
    // this function's locals go.
    socket->set_packet_callback(nullptr);
}

// Returns false only when the service has gone, and true after a packet was handled or dropped. A
// malformed packet or another receive error is logged and costs that packet only, not the link.
bool client_instance::client_private_instance::receive_control_packet(asio::io_context& loop, init_data& init,
                                                                      impl_linux::uds_channel& socket,
                                                                      std::error_code error,
                                                                      impl_linux::control_packet& packet)
{
    if (error) {
        if (error == std::errc::connection_aborted) {
            // The service has gone: the thread leaves its loop and tears down.
            // Before its announce, the service turned this client away (at a
            // limit, or while it stops): the connect ends now, with the
            // closed connection as its reason, not at its time limit.
            deliver(init, std::unexpected(make_error_code(status::connection_closed)));
            // This runs inside a handler of the loop, so run() returns after it, and the teardown
            // follows in comm_thread_main.
            loop.stop();
            return false;
        }
        GDS_LOG(glog::level::error, glog::channel::def, "Packet-receive, error-code: {}", error);
        return true;
    }
    if (packet.bytes.size() < sizeof(impl::rpc_packet_header) || packet.truncated) {
        GDS_LOG(glog::level::error, glog::channel::def, "Packet too small: {}", packet.bytes.size());
        return true;
    }
    // Copied out rather than cast, because the received bytes need not be aligned for the header.
    impl::rpc_packet_header header{};
    std::memcpy(&header, packet.bytes.data(), sizeof header);
    // A packet may hold more bytes than its header claims but not fewer: a claim of 64 with 48
    // received is dropped, a claim of 48 with 64 received passes.
    if (header.packet_size > packet.bytes.size()) {
        GDS_LOG(glog::level::error, glog::channel::def, "Invalid packet size of {} specified for packet of {}B",
                header.packet_size, packet.bytes.size());
        return true;
    }
    if (header.type() == impl::object_handover_type) {
        receive_object_handover(packet);
        return true;
    }
    if (header.type() != static_cast<uint8_t>(impl::rpc_packet_type::service_announce)) {
        GDS_LOG(glog::level::error, glog::channel::def, "Invalid packet received on the control socket.");
        return true;
    }
    // Together with the check above this proves that the received bytes cover a whole
    // service_announce_packet, on which the field offsets in parse_service_announce rely.
    if (header.packet_size < sizeof(impl::service_announce_packet)) {
        GDS_LOG(glog::level::error, glog::channel::def, "Packet too small: {}", header.packet_size);
        return true;
    }
    parse_service_announce(init, socket, packet);
    return true;
}

// Files the one descriptor of the packet under its token in the channel's handed_objects, which
// takes it over. Without a channel there is nowhere to keep it.
void client_instance::client_private_instance::receive_object_handover(impl_linux::control_packet& packet)
{
    if (packet.bytes.size() < sizeof(impl::object_handover_packet) || packet.descriptors.size() != 1 || !channel_) {
        GDS_LOG(glog::level::error, glog::channel::def,
                "Object handed over without its descriptor, or before the connection was made; dropped.");
        return;
    }
    uint64_t token = 0;
    std::memcpy(&token, packet.bytes.data() + offsetof(impl::object_handover_packet, token), sizeof token);
    channel_->handed_objects().put(token, std::move(packet.descriptors.front()));
}

void client_instance::client_private_instance::parse_service_announce(init_data& init,
                                                                      impl_linux::uds_channel& socket,
                                                                      impl_linux::control_packet& packet)
{
    // The flag is also set after a failed set-up, so a further announce cannot revive a link whose
    // connect has already returned an error.
    if (init.result_delivered) {
        // One connection per link: a repeated announce would replace the
        // channels of a connection that is in use.
        GDS_LOG(glog::level::error, glog::channel::def, "Repeated service announce ignored.");
        return;
    }
    // Both names serve the trace line only; the memory itself is opened from the descriptors that
    // came with the packet.
    const std::string to_client =
        impl::announce_field_text(packet.bytes.subspan(offsetof(impl::service_announce_packet, to_client)));
    const std::string from_client =
        impl::announce_field_text(packet.bytes.subspan(offsetof(impl::service_announce_packet, from_client)));
    GDS_LOG(glog::level::trace, glog::channel::def,
            "Service shared memory object name base: from_client={}, to_client={}", from_client, to_client);

    // A service that misses this packet closes the connection after its
    // announce time; the set-up goes on either way.
    const impl::client_announce_bytes announce = impl::make_client_announce(init.client_id);
    (void)socket.send(announce);

    // Exceptions are turned into connect's result here. A system_error passes on its own code, and
    // any other exception is reported as not_enough_memory.
    try {
        if (packet.descriptors.size() != 2)
            throw std::system_error(std::make_error_code(std::errc::bad_message),
                                    "Service announce without its two shared memory objects");
        // The order is fixed: the first descriptor is the memory towards the client, the second
        // the memory from it.
        connection_ =
            open_connection(init, std::move(packet.descriptors[0]), std::move(packet.descriptors[1]));
        // Delivered only after the channel has been started, so the connection is running when
        // connect returns it.
        deliver(init, connection_);
    } catch (const std::system_error& error) {
        GDS_LOG(glog::level::error, glog::channel::def, "Failed to open the connection: {}", error.what());
        // open_connection sets channel_ before its last steps, so a throw there leaves it filled.
        // Both members are cleared, so that the teardown does not treat the failed attempt as a
        // connection in use.
        connection_.reset();
        channel_.reset();
        deliver(init, std::unexpected(error.code()));
    } catch (const std::exception& error) {
        GDS_LOG(glog::level::error, glog::channel::def, "Failed to open the connection: {}", error.what());
        connection_.reset();
        channel_.reset();
        deliver(init, std::unexpected(std::make_error_code(std::errc::not_enough_memory)));
    }
}

// The parameters are named from the service's announce: from_client is what this side writes,
// hence outgoing, and to_client is what it reads.
std::shared_ptr<impl::client_rpc_connection_client> client_instance::client_private_instance::open_connection(
    init_data& init, impl_linux::unique_fd to_client, impl_linux::unique_fd from_client)
{
    std::shared_ptr<impl::shared_memory_impl> outgoing = impl::shared_memory_impl::open(std::move(from_client));
    std::shared_ptr<impl::shared_memory_impl> incoming = impl::shared_memory_impl::open(std::move(to_client));
    auto channel = std::make_shared<impl::client_ipc_instance>(init.client_id, executor_, std::move(outgoing),
                                                               std::move(incoming), init.tables);
    channel_ = channel;
    auto connection = std::make_shared<impl::client_rpc_connection_client>(channel);
    // The channel has to know its connection before start, because from then on the receive thread
    // may already be handling traffic.
    channel->set_connection(connection);
    channel->start("clt-ipc-recv", init.on_notification);
    return connection;
}

} // namespace ipc_rpc::client
