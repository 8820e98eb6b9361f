// Start-up, per-client set-up and clean-up, and shutdown of the server.
#include "ipc_rpc/server/service_instance.h"

#include "gds_helper/error_code_format.h"
#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_helper/thread_name.h"
#include "ipc_rpc/impl/announce_packets.h"
#include "ipc_rpc/linux/result_file.h"
#include "ipc_rpc/linux/uds_server.h"
#include "ipc_rpc/server/descriptor_share.h"

#include <fmt/format.h>
#include <malloc.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

namespace ipc_rpc::server {
namespace {

namespace glog = gds_helper::log;

/// Ends the connections that are left when the service stops. Each end
/// joins its connection's threads and lets go of its rings and of the
/// replies it kept, which takes milliseconds under load, up to hundreds for
/// a connection that kept many large replies; one after the other, a few
/// dozen of them would hold the stop for seconds. So they end side by side
/// on a few threads (on this one alone when the system has no thread).
void end_side_by_side(std::vector<std::shared_ptr<connection_record>> records)
{
    constexpr std::size_t most_threads = 8;
    std::atomic<std::size_t> next{0};
    const auto end_some = [&records, &next] {
        for (std::size_t at = next++; at < records.size(); at = next++)
            records[at].reset();
    };
    {
        std::vector<std::jthread> helpers;
        const std::size_t wanted = std::min(records.size(), most_threads) - (records.empty() ? 0 : 1);
        for (std::size_t i = 0; i < wanted; ++i) {
            try {
                helpers.emplace_back([&end_some] {
                    gds_helper::set_thread_name("srv-conn-end");
                    end_some();
                });
            } catch (const std::system_error&) {
                break;
            }
        }
        end_some();
    } // joined
}

/// How long the stop waits for the connections' receive threads: all their
/// channels are closed, so each ends after the packet it handles, and the one
/// that destroys its connection after that connection's teardown (camera
/// transfers are interrupted at the stop, so a device closes at once).
constexpr std::chrono::milliseconds receive_thread_wait{1000};

/// From this size on, an allocation of the service is a mapping of its own.
constexpr std::size_t large_block_bytes = 256 * 1024;

/// Whether the client of `socket` has closed it or gone (by a call that never waits).
bool client_gone(impl_linux::uds_channel& socket)
{
    pollfd polled{socket.native_handle(), POLLRDHUP, 0};
    return ::poll(&polled, 1, 0) == 1 && (polled.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace

service::service_instance::service_instance(const resource_limits& limits)
    : limits_(fit_to_descriptor_limit(limits, present_descriptor_limit())),
      pacer_(limits_.connection_burst_per_uid, limits_.connection_interval_per_uid),
      pacing_timer_(loop_),
      executor_(std::make_shared<impl::executor_thread_pool>("srv-exec-", limits_.executor_threads,
                                                            limits_.max_executor_threads, limits_.executor_idle_end)),
      budget_(std::make_shared<impl::peer_byte_budget>(
          limits_.peer_bytes_per_uid, limits_.peer_bytes_total,
          impl::peer_byte_budget::newcomer_room{limits_.newcomer_heap_bytes, limits_.newcomer_file_bytes})),
      run_slots_(std::make_shared<impl::user_run_slots>(limits_.running_calls_per_uid))
{
    // Blocks held for clients are large and come and go with the clients.
    // With a fixed threshold each large allocation is a mapping of its own,
    // returned to the system when freed; the allocator's default raises the
    // threshold after the first such free and keeps later blocks in its
    // arenas, whose tops it never gives back (the service stayed hundreds of
    // megabytes big after a client let go of what it had made it hold).
    (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(large_block_bytes));
}

service::service_instance::~service_instance()
{
    // The acceptor thread first: its teardown closes every connection, so no
    // receive thread can hand a call to the pool once the pool stops.
    if (acceptor_.joinable()) {
        acceptor_.request_stop();
        acceptor_.join();
    }
    executor_->stop();
    if (!receive_threads_->wait_all(receive_thread_wait))
        GDS_LOG(glog::level::warn, glog::channel::ipc,
                "{} connection receive threads still ran {} ms after the server's stop; left to end on their own.",
                receive_threads_->running(), receive_thread_wait.count());
}

std::error_code service::service_instance::start(const service_id& id, const impl::function_table_set& tables)
{
    if (acceptor_.joinable())
        return std::make_error_code(std::errc::connection_already_in_progress);
    tables_ = tables;
    id_ = id;
    std::promise<std::error_code> started;
    std::future<std::error_code> result = started.get_future();
    acceptor_ = std::jthread([this, promise = std::move(started)](std::stop_token stop) mutable {
        comm_thread_main(std::move(stop), promise);
    });
    const std::error_code error = result.get();
    if (error) {
        acceptor_.join();
        acceptor_ = {};
        return error;
    }
    return std::error_code(0, std::system_category());
}

void service::service_instance::comm_thread_main(std::stop_token stop, std::promise<std::error_code>& started)
{
    gds_helper::set_thread_name("srv-acceptor");
    {
        std::stop_callback stop_loop(stop, [this] { loop_.stop(); });
        impl_linux::uds_server::thread_main(loop_, id_, started, [this](std::shared_ptr<impl_linux::uds_channel> socket) {
            open_connection(std::move(socket));
        });
        tear_down_all();
    }
}

bool service::service_instance::admit(const impl_linux::peer_credentials& peer, uid_t person)
{
    // Connections waiting for their set-up turn count as the user's own.
    const std::size_t open = connections_.size() + waiting_.size();
    const auto of_uid =
        static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(),
                                               [&](const std::shared_ptr<connection_record>& record) {
                                                   return record->person() == person;
                                               })) +
        static_cast<std::size_t>(std::count_if(waiting_.begin(), waiting_.end(), [&](const waiting_connection& waiting) {
            return waiting.person == person;
        }));
    // What other users hold never refuses root (its own bound alone counts),
    // nor a user who holds nothing here yet: such a user gets its session up
    // to twice the service's bound, which only as many users as that bound,
    // one connection each, could fill.
    const bool new_user = of_uid == 0;
    const std::size_t total_bound = new_user ? 2 * limits_.max_connections : limits_.max_connections;
    if (peer.uid != 0 && open >= total_bound) {
        if (const std::optional<uint64_t> skipped = total_limit_log_.admit())
            GDS_LOG(glog::level::warn, glog::channel::def,
                    "Client pid={}, uid={} refused: {} connections are open, the most the service keeps ({} more "
                    "refused before).",
                    peer.pid, peer.uid, open, *skipped);
        return false;
    }
    if (of_uid >= limits_.max_connections_per_uid) {
        if (const std::optional<uint64_t> skipped = uid_limit_log_.admit())
            GDS_LOG(glog::level::warn, glog::channel::def,
                    "Client pid={}, uid={} refused: its user (uid {}) holds {} connections, the most one user may "
                    "({} more refused before).",
                    peer.pid, peer.uid, person, of_uid, *skipped);
        return false;
    }
    return true;
}

void service::service_instance::open_connection(std::shared_ptr<impl_linux::uds_channel> socket)
{
    try {
        // Ownership of the connection's objects follows the kernel's view of
        // the peer, never a name the peer chooses.
        socket->refuse_descriptors();
        const auto peer = impl_linux::read_peer_credentials(socket->native_handle());
        if (!peer)
            throw std::system_error(peer.error(), "Failed to identify the connecting client");
        socket->set_peer_label(fmt::format("pid={}, uid={}", peer->pid, peer->uid));
        const uid_t person = persons_.person_of(peer->uid);
        if (!admit(*peer, person))
            return; // the socket closes with its last reference, here
        waiting_.push_back({std::move(socket), *peer, person});
        set_up_waiting();
    } catch (const std::exception& error) {
        GDS_LOG(glog::level::error, glog::channel::def, "Failed to create client-connection. Exception: '{}'.",
                error.what());
    }
}

void service::service_instance::set_up_waiting()
{
    const auto now = connection_pacer::clock::now();
    std::optional<connection_pacer::clock::time_point> next;
    for (auto waiting = waiting_.begin(); waiting != waiting_.end();) {
        const uid_t uid = waiting->person;
        const auto turn = pacer_.next_turn(uid, now);
        if (turn > now) {
            next = next ? std::min(*next, turn) : turn;
            ++waiting;
            continue;
        }
        // A client that left while it waited costs no turn and no set-up.
        waiting_connection ready = std::move(*waiting);
        waiting = waiting_.erase(waiting);
        if (client_gone(*ready.socket))
            continue;
        (void)pacer_.take(uid, now);
        set_up(std::move(ready.socket), ready.peer, ready.person);
    }
    if (!next || (pacing_armed_ && pacing_due_ <= *next))
        return;
    // The earliest turn of a waiting connection's user; a later one armed
    // before is replaced (its wait ends aborted and does nothing).
    pacing_armed_ = true;
    pacing_due_ = *next;
    pacing_timer_.expires_at(*next);
    pacing_timer_.async_wait([this](std::error_code error) {
        if (error)
            return;
        pacing_armed_ = false;
        set_up_waiting();
    });
}

void service::service_instance::set_up(std::shared_ptr<impl_linux::uds_channel> socket,
                                       const impl_linux::peer_credentials& peer, uid_t person)
{
    std::shared_ptr<connection_record> record;
    bool announced = false;
    try {
        GDS_LOG(glog::level::info, glog::channel::ipc, "Client connecting: pid={}, uid={}", peer.pid, peer.uid);
        record = std::make_shared<connection_record>(socket, peer, person, id_.name, loop_);
        connections_.push_back(record);
        socket->set_packet_callback([this, weak = std::weak_ptr<connection_record>(record)](
                                        std::error_code error, impl_linux::control_packet& packet) {
            return receive_packet(weak, error, packet);
        });
        socket->start_read();
        start_announce_timer(record);
        record->send_announce();
        announced = true;
    } catch (const std::system_error& error) {
        // A peer that connects only to see whether a service listens (a second
        // instance, a readiness check) is gone before the announce: no fault.
        // Any other peer that cannot be set up (one that takes no
        // descriptors refuses the announce, for example) is the peer's
        // doing, as often as it likes: limited.
        if (error.code() == std::errc::broken_pipe || error.code() == std::errc::connection_reset)
            GDS_LOG_LIMITED(glog::level::info, glog::channel::def,
                            "A client left before its connection was set up: '{}'.", error.what());
        else
            GDS_LOG_LIMITED(glog::level::error, glog::channel::def,
                            "Failed to create client-connection for pid={}, uid={}: '{}'.", peer.pid, peer.uid,
                            error.what());
    } catch (const std::exception& error) {
        GDS_LOG_LIMITED(glog::level::error, glog::channel::def,
                        "Failed to create client-connection for pid={}, uid={}: '{}'.", peer.pid, peer.uid,
                        error.what());
    }
    // A connection that was not set up ends now, with its shared memory,
    // rather than hold them until its announce would be overdue.
    if (record && !announced)
        drop(record);
}

void service::service_instance::start_announce_timer(const std::shared_ptr<connection_record>& record)
{
    record->announce_timer().expires_after(limits_.announce_timeout);
    record->announce_timer().async_wait([this, weak = std::weak_ptr<connection_record>(record)](std::error_code error) {
        const std::shared_ptr<connection_record> waited = weak.lock();
        if (error || !waited || waited->activated())
            return;
        const impl_linux::peer_credentials& peer = waited->peer();
        GDS_LOG_LIMITED(glog::level::warn, glog::channel::def,
                        "Client pid={}, uid={} sent no announce within {} ms; closed.", peer.pid, peer.uid,
                        limits_.announce_timeout.count());
        drop(waited);
    });
}

void service::service_instance::drop(const std::shared_ptr<connection_record>& record)
{
    // The client sees its socket end; the clean-up removes the record.
    record->socket().shutdown();
    notify_close_connection(record);
}

bool service::service_instance::receive_packet(const std::weak_ptr<connection_record>& weak_record,
                                               std::error_code error, impl_linux::control_packet& packet)
{
    const std::shared_ptr<connection_record> record = weak_record.lock();
    if (!record)
        return false;
    if (error) {
        if (error == std::errc::connection_aborted) {
            notify_close_connection(record);
            return false;
        }
        GDS_LOG_LIMITED(glog::level::error, glog::channel::def, "Packet-receive, error-code:{}", error);
        return true;
    }
    // The client sends its announce on this socket and nothing after it;
    // anything else (a short or malformed announce, a second one, any other
    // packet after it) ends the connection.
    if (!receive_client_announce(*record, packet)) {
        drop(record);
        return false;
    }
    return true;
}

bool service::service_instance::receive_client_announce(connection_record& record,
                                                        const impl_linux::control_packet& packet)
{
    const impl_linux::peer_credentials& peer = record.peer();
    if (record.activated()) {
        if (const std::optional<uint64_t> skipped = protocol_fault_log_.admit())
            GDS_LOG(glog::level::warn, glog::channel::ipc,
                    "Client '{}' sent a packet of {} bytes after its announce; closing its connection ({} more "
                    "clients' faults not logged before).",
                    record.peer_id(), packet.bytes.size(), *skipped);
        return false;
    }
    if (packet.bytes.size() != sizeof(impl::client_announce_packet) || packet.truncated ||
        !packet.descriptors.empty() ||
        static_cast<impl::rpc_packet_type>(packet.bytes[0]) != impl::rpc_packet_type::client_announce) {
        if (const std::optional<uint64_t> skipped = protocol_fault_log_.admit())
            GDS_LOG(glog::level::error, glog::channel::def,
                    "Failed to find call header. Client pid={}, uid={} sent {} bytes{} instead of its announce; "
                    "closing its connection ({} more clients' faults not logged before).",
                    peer.pid, peer.uid, packet.bytes.size(), packet.truncated ? " (truncated)" : "", *skipped);
        return false;
    }
    // The id is the client's own choice: it is shown only escaped and next to
    // the kernel's pid and uid, wherever it names the caller or an owner.
    std::string peer_id = fmt::format(
        "{} (pid={}, uid={})",
        impl::printable_peer_text(
            impl::announce_field_text(packet.bytes.subspan(offsetof(impl::client_announce_packet, client_id)))),
        peer.pid, peer.uid);
    GDS_LOG(glog::level::info, glog::channel::ipc, "Client '{}' connected", peer_id);
    record.announce_timer().cancel();
    try {
        record.activate(std::move(peer_id), executor_, tables_, limits_, budget_, run_slots_, receive_threads_);
    } catch (const std::exception& error) {
        GDS_LOG(glog::level::error, glog::channel::def, "Failed to create client-connection. Exception: '{}'.",
                error.what());
        return false; // the client sees its socket end and its calls fail with 42
    }
    return true;
}

void service::service_instance::notify_close_connection(const std::shared_ptr<connection_record>& record)
{
    asio::post(loop_, [this, weak = std::weak_ptr<connection_record>(record)] {
        if (const std::shared_ptr<connection_record> gone = weak.lock())
            clean_up(gone);
    });
}

void service::service_instance::clean_up(const std::shared_ptr<connection_record>& record)
{
    const auto found = std::find(connections_.begin(), connections_.end(), record);
    if (found == connections_.end())
        return;
    record->close();
    GDS_LOG(glog::level::info, glog::channel::ipc, "Client '{}' disconnected", record->peer_id());
    connections_.erase(found);
}

void service::service_instance::tear_down_all()
{
    pacing_timer_.cancel();
    waiting_.clear();
    for (const std::shared_ptr<connection_record>& record : connections_) {
        record->close();
        record->socket().shutdown();
    }
    end_side_by_side(std::move(connections_));
    connections_.clear();
}

} // namespace ipc_rpc::server
