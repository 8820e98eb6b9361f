// Disposal by kind and the users' closing lanes.
#include "ipc_rpc/linux/descriptor_closer.h"

#include "gds_helper/log/log.h"
#include "gds_helper/thread_name.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace ipc_rpc::impl_linux {
namespace {

namespace glog = gds_helper::log;

// The most descriptors one message can carry (the kernel's SCM_MAX_FD): all
// of them are taken, else the kernel would release the rest here.
constexpr std::size_t most_per_message = 253;

/// Takes every descriptor of a received message into `found`.
void take_descriptors(msghdr& message, std::vector<unique_fd>& found, bool& stamped)
{
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_len < CMSG_LEN(0))
            continue;
        if (header->cmsg_type == SCM_TIMESTAMP) {
            stamped = true;
            continue;
        }
        if (header->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            found.emplace_back(fd);
        }
    }
}

/// Readies a unix socket to be emptied: shut down, so no peer queues more
/// (nor connects, to a listening one); data sent out of band read in line
/// (else reading past it would release its descriptors here); a datagram or
/// sequenced-packet message stamped when received, which tells an empty
/// message from the end of an empty queue.
bool ready_to_empty(int socket, bool& listening, bool& stamped)
{
    int accepting = 0;
    socklen_t size = sizeof accepting;
    int type = 0;
    socklen_t type_size = sizeof type;
    if (::getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) != 0 ||
        ::getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &type_size) != 0)
        return false;
    (void)::shutdown(socket, SHUT_RDWR);
    listening = accepting != 0;
    if (listening)
        return true; // its accept waits for nothing once it is shut down
    const int on = 1;
    stamped = type != SOCK_STREAM;
    return ::setsockopt(socket, SOL_SOCKET, stamped ? SO_TIMESTAMP : SO_OOBINLINE, &on, sizeof on) == 0;
}

enum class taken { message, end, no_room };

/// How the next message of a unix socket is taken when it may carry more
/// descriptors than there is room for.
enum class when_larger {
    /// Left in the queue (no_room): only copies of its descriptors enter
    /// the table, to be counted, and closing a copy releases nothing.
    leave,
    /// Taken with as many as there is room for; the kernel releases the
    /// others on the calling thread, which waits if a close of theirs must.
    release_rest,
};

/// Takes the next message of a readied unix socket without waiting, at
/// most `room` of its descriptors into `found` (see when_larger); `end` once
/// its queue is empty (its close then releases nothing). `stamped`: the
/// socket's messages carry their receive time (see ready_to_empty).
taken take_message(int socket, std::vector<unique_fd>& found, std::size_t room, bool stamped, when_larger larger)
{
    room = std::min(room, most_per_message);
    std::array<std::byte, 1024> bytes{};
    alignas(cmsghdr) std::array<unsigned char, CMSG_SPACE(sizeof(int) * most_per_message) +
                                                   CMSG_SPACE(sizeof(timeval))> control{};
    // Exactly `room` descriptors fit (the kernel counts what is left after
    // the time stamp, which comes first).
    const std::size_t room_space = (stamped ? CMSG_SPACE(sizeof(timeval)) : 0) + CMSG_LEN(sizeof(int) * room);
    const auto receive = [&](int flags, std::size_t space, std::vector<unique_fd>& into, bool& stamp,
                             bool& truncated) -> ssize_t {
        for (;;) {
            iovec part{bytes.data(), bytes.size()};
            msghdr message{};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control.data();
            message.msg_controllen = space;
            const ssize_t got = ::recvmsg(socket, &message, flags | MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
            if (got < 0 && errno == EINTR)
                continue;
            if (got >= 0) {
                take_descriptors(message, into, stamp);
                truncated = (message.msg_flags & MSG_CTRUNC) != 0;
            }
            return got;
        }
    };
    const std::size_t before = found.size();
    bool stamp = false;
    bool truncated = false;
    ssize_t got = 0;
    if (larger == when_larger::leave) {
        std::vector<unique_fd> copies;
        got = receive(MSG_PEEK, room_space, copies, stamp, truncated);
        if (got >= 0 && truncated)
            return taken::no_room;
        copies.clear();
        if (got >= 0) {
            stamp = false;
            got = receive(0, control.size(), found, stamp, truncated);
        }
    } else {
        got = receive(0, room_space, found, stamp, truncated);
    }
    if (got < 0)
        return taken::end; // EAGAIN: an empty datagram queue; else nothing is left to take
    return got == 0 && found.size() == before && !stamp && !truncated ? taken::end : taken::message;
}

/// One descriptor on the way out; a unix socket stays while it is emptied
/// of its messages, a listening one while its pending connections are taken.
struct disposal_step {
    enum class state { fresh, emptying, accepting };
    unique_fd descriptor;
    state at = state::fresh;
    bool stamped = false; // emptying: its messages carry their receive time
};

/// The most descriptors one disposal holds open at once: the ones still to
/// be looked at, the ones that may wait in their close and the ones left
/// for later, with what its caller holds besides. A unix socket's next
/// message is taken only while it leaves the disposal within its bound (see
/// take_message); what a socket still holds stays in its queue, outside the
/// service's descriptor table. A disposal's bound is its user's lane bound,
/// and never more than a whole message and 16 (so unix sockets nested deeper
/// than 16 are left for later). Were a disposal to take more, the table
/// could run full: every user's accept would fail, and the kernel would
/// release what it can no longer install on the disposing thread, where a
/// lingering socket's close waits.
constexpr std::size_t most_held = most_per_message + 16;

/// What one disposal leaves: what it did not get to (the budget ran out, or
/// unix sockets nested too deep), to be disposed of the same way later, and
/// what may wait in its close whatever is done first.
struct disposal_rest {
    std::vector<unique_fd> later;
    std::vector<unique_fd> waits;

    bool empty() const noexcept { return later.empty() && waits.empty(); }
};

/// Disposes of `descriptor` and of all it carries within `budget` steps:
/// closes at once what cannot wait (see the header); the rest goes to `rest`.
/// The disposal holds at most `bound` descriptors, `held_before` of them
/// held by the caller (see most_held). A unix socket whose next message has
/// no room goes to `rest.later`; where the caller `may_wait`, and the
/// socket is all this disposal holds (it would never find room), its
/// message is taken with what room there is and the kernel releases the
/// rest here.
void dispose(unique_fd descriptor, std::size_t budget, std::size_t bound, std::size_t held_before, bool may_wait,
             disposal_rest& rest)
{
    bound = std::min(bound, most_held);
    std::vector<disposal_step> steps;
    steps.push_back({std::move(descriptor), disposal_step::state::fresh});
    std::vector<unique_fd> found;
    while (!steps.empty()) {
        disposal_step& step = steps.back();
        const int fd = step.descriptor.get();
        if (budget == 0) {
            rest.later.push_back(std::move(step.descriptor));
            steps.pop_back();
            continue;
        }
        --budget;
        const std::size_t held = held_before + steps.size() + rest.waits.size() + rest.later.size();
        const std::size_t room = held < bound ? bound - held : 0;
        // Left for later, a socket finds room once what is held now is
        // closed; alone here, it never would.
        const bool alone = steps.size() == 1 && rest.waits.empty() && rest.later.empty();
        if (step.at == disposal_step::state::accepting) {
            if (room == 0) {
                // Alone where closes may wait, it is closed as it is: the
                // kernel releases its pending connections here.
                (may_wait && alone ? rest.waits : rest.later).push_back(std::move(step.descriptor));
                steps.pop_back();
                continue;
            }
            // Shut down, the accept of a listening socket returns at once.
            unique_fd pending(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!pending)
                steps.pop_back(); // closed: it holds no connection
            else
                steps.push_back({std::move(pending), disposal_step::state::fresh});
            continue;
        }
        if (step.at == disposal_step::state::emptying) {
            found.clear();
            const taken got = take_message(fd, found, room, step.stamped,
                                           may_wait && alone ? when_larger::release_rest : when_larger::leave);
            if (got == taken::no_room) {
                rest.later.push_back(std::move(step.descriptor));
                steps.pop_back();
                continue;
            }
            if (got == taken::end) {
                steps.pop_back(); // closed: it holds nothing
                continue;
            }
            for (unique_fd& carried : found)
                steps.push_back({std::move(carried), disposal_step::state::fresh});
            continue;
        }
        // Neither asks a file system: they answer for memory files and pipes only.
        if (::fcntl(fd, F_GET_SEALS) >= 0 || ::fcntl(fd, F_GETPIPE_SZ) >= 0) {
            steps.pop_back();
            continue;
        }
        int domain = 0;
        socklen_t size = sizeof domain;
        const bool socket = ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0;
        bool listening = false;
        bool stamped = false;
        if (socket && domain == AF_UNIX && ready_to_empty(fd, listening, stamped)) {
            step.at = listening ? disposal_step::state::accepting : disposal_step::state::emptying;
            step.stamped = stamped;
            continue;
        }
        const linger none{1, 0};
        if (socket && domain != AF_UNIX && ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &none, sizeof none) == 0) {
            steps.pop_back(); // resets instead of lingering
            continue;
        }
        // No socket (a file of some file system, a device), or one that
        // cannot be made to close at once.
        rest.waits.push_back(std::move(step.descriptor));
        steps.pop_back();
    }
}

} // namespace

struct descriptor_closer::lanes {
    struct lane {
        std::deque<unique_fd> queue;
        std::size_t count = 0; // queued, and the one being closed
        bool running = false;
        std::jthread thread; // finished (joinable) once running is false
    };

    explicit lanes(bound_set set) : bounds(set) {}

    /// A lane's thread: closes what its user's lane holds, waiting if it
    /// must, and ends when the lane is empty or the closer stops.
    static void serve(const std::shared_ptr<lanes>& shared, uid_t uid, const std::stop_token& stop)
    {
        gds_helper::set_thread_name("srv-fd-lane");
        std::unique_lock lock(shared->mutex);
        lane& mine = shared->by_uid.at(uid); // map nodes stay where they are
        for (;;) {
            if (mine.queue.empty() || stop.stop_requested()) {
                mine.running = false;
                --shared->running;
                shared->lane_ended.notify_all();
                return;
            }
            std::vector<unique_fd> pending;
            pending.push_back(std::move(mine.queue.front()));
            mine.queue.pop_front();
            lock.unlock();
            while (!pending.empty()) {
                unique_fd next = std::move(pending.back());
                pending.pop_back();
                disposal_rest rest;
                dispose(std::move(next), quick_budget, shared->bounds.per_uid, pending.size(), true, rest);
                rest.waits.clear(); // may wait: this thread serves this user only
                for (unique_fd& later : rest.later)
                    pending.push_back(std::move(later));
            }
            lock.lock();
            --mine.count;
            if (--shared->total == 0)
                shared->full_logged = false;
        }
    }

    const bound_set bounds;
    mutable std::mutex mutex;
    std::condition_variable lane_ended;
    std::map<uid_t, lane> by_uid;
    std::size_t total = 0;
    std::size_t running = 0;
    bool full_logged = false;
};

descriptor_closer::bound_set descriptor_closer::bounds_for_limit(rlim_t descriptor_limit) noexcept
{
    const auto limit = static_cast<std::size_t>(std::min<rlim_t>(descriptor_limit, 1u << 24));
    return bound_set{std::max<std::size_t>(limit / 32, 16)};
}

descriptor_closer::descriptor_closer(bound_set bounds) : lanes_(std::make_shared<lanes>(bounds)) {}

descriptor_closer::~descriptor_closer()
{
    std::unique_lock lock(lanes_->mutex);
    for (auto& [uid, lane] : lanes_->by_uid)
        lane.thread.request_stop();
    (void)lanes_->lane_ended.wait_for(lock, stop_grace, [&] { return lanes_->running == 0; });
    std::size_t left = 0;
    for (auto& [uid, lane] : lanes_->by_uid) {
        if (lane.running) {
            // In a close that waits: it ends on its own, holding only the lanes.
            lane.thread.detach();
            ++left;
        } else if (lane.thread.joinable()) {
            lane.thread.join(); // ended: returns at once
        }
        // What still waits is left to the end of the process, which closes
        // it without lingering; closing it here could wait.
        for (unique_fd& descriptor : lane.queue)
            (void)descriptor.release();
        lane.queue.clear();
    }
    if (left != 0)
        GDS_LOG(glog::level::warn, glog::channel::def,
                "Stopping while {} descriptors handed over by clients wait to be closed; the process's end closes "
                "them.",
                lanes_->total);
}

descriptor_closer::outcome descriptor_closer::close_later(unique_fd descriptor, uid_t uid)
{
    if (!descriptor)
        return outcome::taken;
    // A user whose lane is full already gets no message of a unix socket
    // taken here (none that it carries enters the service's table); the
    // socket goes to its lane as it is.
    const bool full = !admits(uid);
    disposal_rest rest;
    const std::size_t bound = lanes_->bounds.per_uid;
    dispose(std::move(descriptor), quick_budget, bound, full ? bound : 0, false, rest);
    if (rest.empty())
        return outcome::taken;
    // What only needs its close first, so that the lane holds no more than
    // it must while it empties what is left for later.
    std::vector<unique_fd> left = std::move(rest.waits);
    for (unique_fd& later : rest.later)
        left.push_back(std::move(later));
    bool over = false;
    std::lock_guard lock(lanes_->mutex);
    lanes::lane& lane = lanes_->by_uid[uid];
    over = lane.count >= lanes_->bounds.per_uid;
    lane.count += left.size();
    lanes_->total += left.size();
    for (unique_fd& waiting : left)
        lane.queue.push_back(std::move(waiting));
    if (over && !lanes_->full_logged) {
        lanes_->full_logged = true;
        GDS_LOG(glog::level::warn, glog::channel::def,
                "{} descriptors handed over by clients wait to be closed ({} of uid {}), more than the service "
                "keeps: a close waits (a file system that does not answer, say). The client that hands over more "
                "is closed, and its user's new connections are refused until they are closed.",
                lanes_->total, lane.count, uid);
    }
    if (!lane.running) {
        if (lane.thread.joinable())
            lane.thread.join(); // it has ended: returns at once
        lane.running = true;
        ++lanes_->running;
        lane.thread = std::jthread(
            [shared = lanes_, uid](std::stop_token stop) { lanes::serve(shared, uid, stop); });
    }
    return over ? outcome::over_bound : outcome::taken;
}

bool descriptor_closer::admits(uid_t uid) const
{
    std::lock_guard lock(lanes_->mutex);
    const auto found = lanes_->by_uid.find(uid);
    return found == lanes_->by_uid.end() || found->second.count < lanes_->bounds.per_uid;
}

std::size_t descriptor_closer::waiting() const
{
    std::lock_guard lock(lanes_->mutex);
    return lanes_->total;
}

std::size_t descriptor_closer::waiting(uid_t uid) const
{
    std::lock_guard lock(lanes_->mutex);
    const auto found = lanes_->by_uid.find(uid);
    return found == lanes_->by_uid.end() ? 0 : found->second.count;
}

} // namespace ipc_rpc::impl_linux
