// Assembly and teardown of one connection end, and the bounded reply wait.
#include "ipc_rpc/impl/connection_endpoint.h"

#include "gds_helper/log/log.h"

namespace ipc_rpc::impl {

connection_endpoint::connection_endpoint(std::string peer_id, std::shared_ptr<executor_thread_pool_interface> executor,
                                         std::shared_ptr<shared_memory_impl> outgoing,
                                         std::shared_ptr<shared_memory_impl> incoming,
                                         const function_table_set& tables, const resource_limits& limits)
    : peer_id_(std::move(peer_id)),
      executor_(std::move(executor)),
      outgoing_(std::move(outgoing)),
      incoming_(std::move(incoming)),
      limits_(limits),
      caller_(*this, limits.close_reply_wait),
      callee_(replies_, executor_, tables, [this] { return connection(); }, limits),
      receiver_(incoming_, caller_, callee_)
{
}

connection_endpoint::~connection_endpoint()
{
    {
        std::lock_guard lock(connection_mutex_);
        connection_.reset();
    }
    close();
}

std::span<std::byte> connection_endpoint::acquire_send_buffer()
{
    return outgoing_.acquire_send_slot();
}

bool connection_endpoint::send_packet(std::span<std::byte> slot)
{
    return outgoing_.push_packet(slot);
}

void connection_endpoint::set_connection(std::weak_ptr<rpc_connection_client> connection)
{
    std::lock_guard lock(connection_mutex_);
    connection_ = std::move(connection);
}

std::shared_ptr<rpc_connection_client> connection_endpoint::connection() const
{
    std::lock_guard lock(connection_mutex_);
    return connection_.lock();
}

void connection_endpoint::start(std::string thread_name, recv_queue_thread::notification_callback callback)
{
    receiver_.start(std::move(thread_name), std::move(callback), weak_from_this());
}

void connection_endpoint::close_channels() noexcept
{
    // Channels first: whoever a closed caller wakes finds the connection closed.
    outgoing_.close();
    incoming_.close();
    caller_.close();
}

void connection_endpoint::close()
{
    close_channels();
    // A receive thread waiting for room in the task queue must get out
    // before it can be joined.
    callee_.close_queue();
    receiver_.stop();
    callee_.close();
}

std::span<std::byte> connection_endpoint::reply_channel::acquire_send_buffer()
{
    std::span<std::byte> slot =
        owner_.outgoing_.acquire_send_slot_until(std::chrono::steady_clock::now() + owner_.limits_.reply_slot_wait);
    if (slot.empty() && !owner_.outgoing_.is_closed()) {
        GDS_LOG(gds_helper::log::level::error, gds_helper::log::channel::ipc,
                "Peer '{}' took no packet for {} ms; closing its connection.", owner_.peer_id_,
                owner_.limits_.reply_slot_wait.count());
        owner_.close_channels();
    }
    return slot;
}

} // namespace ipc_rpc::impl
