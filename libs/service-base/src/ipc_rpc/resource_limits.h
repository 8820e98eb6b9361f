// Every bound the RPC layer puts on what one peer may make it hold, in one
// place. The service serves every local user, so each of these keeps one
// client (or one user) from starving the others; each is logged when a peer
// runs into it (at warning level in the service's main log, once per peer
// and bound). The defaults are what the service runs with; tests pass
// smaller values.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace ipc_rpc {

struct resource_limits {
    /// Connections the service keeps at once, in all and per user; a client
    /// above either is closed at once (its connect fails). A user's
    /// descriptors waiting to be closed count as its connections. Root, and a
    /// user who holds no connection and no such descriptor, are refused only
    /// at twice the bound in all: what other users hold never keeps them
    /// from a session.
    std::size_t max_connections = 256;
    std::size_t max_connections_per_uid = 64;
    /// Connections one user may have set up at once (a burst), and after it
    /// one each interval. Setting a connection up and ending it costs every
    /// other user too (its rings are mapped, and unmapping them interrupts
    /// each processor that runs a thread of the service), so a connection
    /// beyond its user's turns waits, accepted but with no ring and no thread
    /// made for it, until the next turn of its user; it counts as one of
    /// the user's connections meanwhile, so the bounds above bound the
    /// waiting ones too (a descriptor each). One user's turns never depend
    /// on another's. 16 at once and then 25 a second: an application's
    /// handful of connections never waits, and one user's churn costs the
    /// others a few percent of a processor at most. The last connection a
    /// user may hold waits (64 - 16) x 40 ms = 1.92 s at most, within the
    /// 3 s a client waits for its announce, so none is refused for it.
    std::size_t connection_burst_per_uid = 16;
    std::chrono::microseconds connection_interval_per_uid{40000};
    /// A client that has not sent its announce by then is closed.
    std::chrono::milliseconds announce_timeout{5000};
    /// Bytes of half-received parameter blocks one connection may hold; a
    /// call that would go above is refused with "resource exhausted".
    uint64_t partial_call_bytes = 128ull << 20;
    /// A half-received parameter block that gains no byte for this long is
    /// dropped: its call is refused with "resource exhausted" and its bytes
    /// go back to the user's and the service's bounds.
    std::chrono::milliseconds partial_call_stall{5000};
    /// Bytes the service holds for all connections of one user, and for all
    /// its clients together: parameter blocks from their call start until
    /// the call has run, and replies waiting for the peer to take them. A
    /// call above either bound is refused with "resource exhausted"; a reply
    /// above it ends the connection. One user's bound is at most a third of
    /// the total (170 MiB of 512 MiB), so whatever any two users make the
    /// service hold (340 MiB at most), a third still finds its whole own
    /// bound free: a session, or the largest call (100 MiB), is never
    /// refused because of what others hold.
    uint64_t peer_bytes_per_uid = 170ull << 20;
    uint64_t peer_bytes_total = 512ull << 20;
    /// What a user may hold whatever other users hold, root whatever it
    /// holds (within its own bound): the total above refuses only users
    /// holding more, so that any number of users (one person can be many
    /// uids) filling it still leave root and a new user a session and an
    /// open of a camera. In heap bytes, eight objects (a session, an
    /// interface, a device and what their calls hold meanwhile); in memory
    /// files, one descriptor's worth (the property block handed over at an
    /// open). The service holds beyond the total at most this much per
    /// user with a connection: at most 2 x max_connections users.
    uint64_t newcomer_heap_bytes = 8 * (128ull << 10);
    uint64_t newcomer_file_bytes = 512ull << 10;
    /// Bytes of replies one connection may have waiting for its peer to take
    /// packets (one whole reply of the largest size fits); above, the
    /// connection ends at once.
    uint64_t queued_reply_bytes = 128ull << 20;
    /// Replies of one connection waiting for its peer to take packets, in
    /// number: a reply without block is charged to no user, and the receive
    /// thread answers every refused packet with one even while replies wait,
    /// so without this a peer that takes a packet now and then could keep
    /// tens of thousands of them per connection. The replies of a connection
    /// whose calls are paused are those of its running calls and the few its
    /// receive thread refuses; above, the connection ends at once.
    std::size_t queued_replies = 1024;
    /// Complete calls of one connection waiting for an executor thread. When
    /// they are this many, the connection's receive thread stops taking its
    /// packets until one has run (the peer's sends then wait for slots).
    std::size_t queued_calls = 64;
    /// The service's executor pool: `executor_threads` always run; while
    /// every one of them is busy (calls waiting on a camera, say) and calls
    /// wait, the pool adds threads up to `max_executor_threads`, and each
    /// added thread ends after `executor_idle_end` without a call.
    std::size_t executor_threads = 4;
    std::size_t max_executor_threads = 25;
    std::chrono::milliseconds executor_idle_end{5000};
    /// Calls of one connection running at once on the shared executor pool,
    /// so that one client cannot occupy every thread.
    std::size_t running_calls = 3;
    /// Calls of all connections of one user running at once on that pool (a
    /// user's further calls wait on no thread until one of its calls ends).
    /// With the pool's bound, up to (25 - 1) / 3 = 8 users can keep their
    /// every share running and a thread is still left for the next user's
    /// call, whatever those calls wait for: a new user's session set-up and
    /// first call wait for no call of theirs to end, only for the pool to
    /// start a thread. With more users than that, the first call of a user
    /// with none running still gets a thread, added past the pool's bound
    /// if it must (executor_thread_pool::post_first): at most one per user
    /// with a running call, whatever the number of users.
    std::size_t running_calls_per_uid = 3;
    /// Results of at least 128 KiB go to the client as memory files; until the
    /// client acknowledges one (or its connection ends) the file counts
    /// against these bounds of its connection and against the user's and the
    /// service's bytes (at least 1 MiB each: the service holds a descriptor
    /// for it). A large result above any of them is refused with "resource
    /// exhausted".
    std::size_t handed_result_files = 16;
    uint64_t handed_result_bytes = 128ull << 20;
    /// What each object a client makes the service create (a device object
    /// with its own GenICam document, say) is charged to its user's bytes
    /// until it goes; an object above the user's or the service's bound is
    /// refused with "resource exhausted". Its memory goes back to the system
    /// as any charged block's does.
    uint64_t object_bytes = 128ull << 10;
    /// How long a waiting reply may wait for a free slot before the
    /// connection is closed (a peer that stops taking packets). No executor
    /// thread waits for it: replies that find the peer's ring full wait in
    /// the connection's reply queue, and the connection's calls pause
    /// meanwhile.
    std::chrono::milliseconds reply_slot_wait{5000};
    /// How long closing a remote handle waits for its reply.
    std::chrono::milliseconds close_reply_wait{10000};
    /// The longest time a client may ask for one camera access (its own
    /// timeout): a call waits at most this long on a camera.
    std::chrono::milliseconds device_access_timeout{10000};
};

/// The longest the producer's call waits for the service's reply. The
/// service bounds every camera access by the link timeout it allows at most
/// (device_access_timeout, 10 s); a call may wait at the camera's gate behind
/// one other access and then make its own, and the service's own work adds
/// little: 2 x 10 s + 5 s. A service that answers later is frozen or
/// overloaded, and the call ends with 44 (reply_timeout).
inline constexpr std::chrono::milliseconds client_reply_limit =
    2 * resource_limits{}.device_access_timeout + std::chrono::seconds(5);

// Any two users together leave a third its whole bound.
static_assert(3 * resource_limits{}.peer_bytes_per_uid <= resource_limits{}.peer_bytes_total);
// Eight users holding their every share leave a thread for the next user's call.
static_assert((resource_limits{}.max_executor_threads - 1) / resource_limits{}.running_calls_per_uid >= 8);
// A user's share of the pool leaves threads for others even at its fixed size.
static_assert(resource_limits{}.running_calls_per_uid < resource_limits{}.executor_threads);

} // namespace ipc_rpc
