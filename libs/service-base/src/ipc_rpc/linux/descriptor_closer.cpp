// Disposal by kind and the users' closing lanes.
#include "ipc_rpc/linux/descriptor_closer.h"

#include "ipc_rpc/linux/closing_process.h"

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
#include <list>
#include <map>
#include <mutex>
#include <stop_token>
#include <system_error>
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
    // A look (MSG_PEEK) sees the message that is taken next: no peek offset
    // a peer set moves it further.
    const int from_start = -1;
    if (::setsockopt(socket, SOL_SOCKET, SO_PEEK_OFF, &from_start, sizeof from_start) != 0)
        return false;
    const int on = 1;
    stamped = type != SOCK_STREAM;
    return ::setsockopt(socket, SOL_SOCKET, stamped ? SO_TIMESTAMP : SO_OOBINLINE, &on, sizeof on) == 0;
}

enum class taken { message, end, no_room };

/// How the next message of a unix socket is taken when it may carry more
/// descriptors than there is room for.
enum class when_larger {
    /// Left in the queue (no_room): only copies of its first descriptors
    /// enter the table, to be counted; they are disposed of as any others
    /// (closing a copy releases nothing, but a file's every close asks its
    /// file system).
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
        got = receive(MSG_PEEK, room_space, found, stamp, truncated);
        if (got >= 0 && truncated)
            return taken::no_room;
        if (got >= 0) {
            // It fits: the copies are what it brings. Taken with no room
            // for descriptors, the kernel lets go of its own references,
            // never the last ones (the copies hold them): nothing is
            // released here.
            std::vector<unique_fd> none;
            bool ignored_stamp = false;
            bool ignored_truncated = false;
            (void)receive(0, 0, none, ignored_stamp, ignored_truncated);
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
    /// The service's own end of a connection: no other process reads it or
    /// sets its options, so a look at its next message sees the one taken.
    bool own = false;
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
/// rest here. Where the caller may not wait, only memory files are closed
/// and only the socket that is `own` is emptied: every other descriptor goes
/// to `rest.later` untouched.
void dispose(unique_fd descriptor, bool own, std::size_t budget, std::size_t bound, std::size_t held_before,
             bool may_wait, disposal_rest& rest)
{
    bound = std::min(bound, most_held);
    std::vector<disposal_step> steps;
    steps.push_back({std::move(descriptor), disposal_step::state::fresh, false, own});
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
                // The copies a look at it brought (within its room).
                for (unique_fd& copy : found)
                    steps.push_back({std::move(copy), disposal_step::state::fresh});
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
        // The one question asked of every descriptor: it takes no lock and
        // asks no file system, and answers for memory files alone, whose
        // close waits for nothing either.
        if (::fcntl(fd, F_GET_SEALS) >= 0) {
            steps.pop_back();
            continue;
        }
        if (!may_wait && !step.own) {
            // Anything else of a peer goes to its user's lane untouched: any
            // further call on it can wait on a client. A pipe's size and its
            // last close take the pipe's lock, which a splice from an idle
            // socket holds for as long as its caller likes; an option of a
            // TCP socket takes the socket's lock, which a send from a page
            // that cannot be read holds; a file asks its file system; a
            // unix socket the peer keeps a duplicate of can have the message
            // looked at taken, or its peek offset moved, so that the kernel
            // would release descriptors here.
            rest.later.push_back(std::move(step.descriptor));
            steps.pop_back();
            continue;
        }
        // Here only on a lane, or on the service's own socket.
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
        bool served = false;   // waits in `ready` for a thread, or one serves it
    };
    struct worker {
        std::jthread thread;
        bool running = true; // false: ended (joinable, its join returns at once)
    };

    // The maker is forked here, before any client's descriptor is taken.
    explicit lanes(bound_set set) : bounds(set), maker(closing_process_maker::start()) {}

    /// A lane thread: takes turns with the lanes that wait, one descriptor
    /// a turn, closing it and waiting if it must; ends when no lane waits or
    /// the closer stops. A lane is served by one thread at a time (it is
    /// out of `ready` meanwhile), so a lane whose close waits holds one
    /// thread only.
    static void serve(const std::shared_ptr<lanes>& shared, worker& self, const std::stop_token& stop)
    {
        gds_helper::set_thread_name("srv-fd-lane");
        closing_process closing; // started with the first close it is needed for
        std::unique_lock lock(shared->mutex);
        while (!stop.stop_requested() && !shared->ready.empty()) {
            const uid_t uid = shared->ready.front();
            shared->ready.pop_front();
            lane& mine = shared->by_uid.at(uid); // only its serving thread erases it
            if (mine.queue.empty()) {
                --shared->served;
                shared->by_uid.erase(uid);
                continue;
            }
            unique_fd next = std::move(mine.queue.front());
            mine.queue.pop_front();
            lock.unlock();
            close_on_lane(std::move(next), shared->maker, closing, stop, shared->bounds.per_uid);
            lock.lock();
            if (mine.queue.empty() && shared->ready.empty())
                closing = {}; // this thread ends: so does its closing process, once its closes returned
            --mine.count;
            if (--shared->total == 0)
                shared->full_logged = false;
            if (!mine.queue.empty()) {
                shared->ready.push_back(uid); // its next turn, after the other lanes'
            } else {
                --shared->served;
                shared->by_uid.erase(uid);
            }
        }
        self.running = false;
        --shared->running;
        shared->lane_ended.notify_all();
    }

    /// Closes a descriptor of a lane: a memory file here (its close waits
    /// for nothing), anything else in the thread's closing process, waiting
    /// for that close until it returns or the closer stops; here as before
    /// (emptying, resetting, closing, waiting if it must) only when the
    /// system gives no closing process.
    static void close_on_lane(unique_fd descriptor, closing_process_maker& maker, closing_process& closing,
                              const std::stop_token& stop, std::size_t bound)
    {
        if (::fcntl(descriptor.get(), F_GET_SEALS) >= 0)
            return;
        if (!closing.running())
            closing = maker.make();
        if (closing.close(descriptor, stop) != closing_process::result::not_taken)
            return; // a unix socket is emptied there, a socket of another family reset
        std::vector<unique_fd> pending;
        pending.push_back(std::move(descriptor));
        while (!pending.empty()) {
            unique_fd next = std::move(pending.back());
            pending.pop_back();
            disposal_rest rest;
            dispose(std::move(next), false, quick_budget, bound, pending.size(), true, rest);
            rest.waits.clear(); // may wait: this thread serves this lane only meanwhile
            for (unique_fd& later : rest.later)
                pending.push_back(std::move(later));
        }
    }

    /// How many descriptors a disposal for `uid` may take into the table
    /// before its lane, or all lanes together, would pass their bound. All
    /// lanes together bound only users who hold some of them: what others
    /// hold never refuses a user with nothing waiting, nor root.
    std::size_t room_for(uid_t uid) const
    {
        const auto found = by_uid.find(uid);
        const std::size_t count = found == by_uid.end() ? 0 : found->second.count;
        const std::size_t own = count < bounds.per_uid ? bounds.per_uid - count : 0;
        if (count == 0 || uid == 0)
            return own;
        const std::size_t all = total < bounds.total ? bounds.total - total : 0;
        return std::min(own, all);
    }

    /// Starts lane threads, one per lane with work and at most
    /// bounds.threads at once; joins the ones that have ended.
    void start_threads(const std::shared_ptr<lanes>& self)
    {
        std::erase_if(workers, [](worker& ended) {
            if (ended.running)
                return false;
            ended.thread.join(); // it has ended: returns at once
            return true;
        });
        while (running < std::min(bounds.threads, served)) {
            worker& started = workers.emplace_back();
            try {
                started.thread = std::jthread(
                    [shared = self, &started](std::stop_token stop) { lanes::serve(shared, started, stop); });
            } catch (const std::system_error&) {
                // No thread now: the lanes wait for the next call to start one.
                workers.pop_back();
                return;
            }
            ++running;
        }
    }

    const bound_set bounds;
    closing_process_maker maker;
    mutable std::mutex mutex;
    std::condition_variable lane_ended;
    std::map<uid_t, lane> by_uid; // users with descriptors waiting
    std::deque<uid_t> ready;      // lanes with work that no thread serves, in turn
    std::list<worker> workers;    // nodes stay where they are: each thread refers to its own
    std::size_t total = 0;
    std::size_t served = 0;  // lanes with work
    std::size_t running = 0; // lane threads
    bool full_logged = false;
};

descriptor_closer::bound_set descriptor_closer::bounds_for_limit(rlim_t descriptor_limit) noexcept
{
    const auto limit = static_cast<std::size_t>(std::min<rlim_t>(descriptor_limit, 1u << 24));
    const std::size_t per_uid = std::max<std::size_t>(limit / 32, 16);
    return bound_set{per_uid, 6 * per_uid};
}

descriptor_closer::descriptor_closer(bound_set bounds) : lanes_(std::make_shared<lanes>(bounds)) {}

descriptor_closer::~descriptor_closer()
{
    std::unique_lock lock(lanes_->mutex);
    for (lanes::worker& worker : lanes_->workers)
        worker.thread.request_stop();
    (void)lanes_->lane_ended.wait_for(lock, stop_grace, [&] { return lanes_->running == 0; });
    std::size_t left = 0;
    for (lanes::worker& worker : lanes_->workers) {
        if (worker.running) {
            // In a close that waits: it ends on its own, holding only the lanes.
            worker.thread.detach();
            ++left;
        } else {
            worker.thread.join(); // ended: returns at once
        }
    }
    // What still waits goes to a closing process, so that the kernel's
    // close at the process's end is not the last: it is handed over without
    // a close here (a close may ask a file system that never answers), and
    // the closing process closes its copies once this process is gone. What
    // finds no room there within the grace is left to that end as it is.
    const std::size_t total = lanes_->total;
    closing_process closing;
    std::size_t handed = 0;
    const auto give_up = std::chrono::steady_clock::now() + stop_grace;
    for (auto& [uid, lane] : lanes_->by_uid) {
        for (unique_fd& descriptor : lane.queue) {
            // A closing process keeps at most that many at once.
            if (handed++ % closing_process::most_kept_at_end == 0)
                closing = lanes_->maker.make();
            while (!closing.hand_over_at_end(descriptor) && closing.running() &&
                   std::chrono::steady_clock::now() < give_up)
                closing.wait_for_room(std::chrono::milliseconds(10));
            (void)descriptor.release();
        }
        lane.queue.clear();
    }
    if (left != 0)
        GDS_LOG(glog::level::warn, glog::channel::def,
                "Stopping while {} descriptors handed over by clients wait to be closed; the service's closing "
                "processes close them.",
                total);
}

descriptor_closer::outcome descriptor_closer::close_later(unique_fd descriptor, uid_t uid, origin from)
{
    if (!descriptor)
        return outcome::taken;
    // A disposal here takes no more into the table than the user's lane, and
    // all lanes together, have room for: none at all when either is full (a
    // unix socket then goes to its lane as it is).
    const std::size_t bound = std::min(lanes_->bounds.per_uid, most_held);
    std::size_t room = 0;
    {
        std::lock_guard lock(lanes_->mutex);
        room = lanes_->room_for(uid);
    }
    disposal_rest rest;
    dispose(std::move(descriptor), from == origin::own_socket, quick_budget, bound, bound - std::min(room, bound),
            false, rest);
    if (rest.empty())
        return outcome::taken;
    // What only needs its close first, so that the lane holds no more than
    // it must while it empties what is left for later.
    std::vector<unique_fd> left = std::move(rest.waits);
    for (unique_fd& later : rest.later)
        left.push_back(std::move(later));
    std::lock_guard lock(lanes_->mutex);
    const bool over = lanes_->room_for(uid) == 0;
    lanes::lane& lane = lanes_->by_uid[uid];
    lane.count += left.size();
    lanes_->total += left.size();
    for (unique_fd& waiting : left)
        lane.queue.push_back(std::move(waiting));
    if (over && !lanes_->full_logged) {
        lanes_->full_logged = true;
        GDS_LOG(glog::level::warn, glog::channel::def,
                "{} descriptors handed over by clients wait to be closed ({} of uid {}), more than the service "
                "keeps: a close waits (a file system that does not answer, say). The client that hands over more "
                "is closed, and that user's new connections are refused until they are closed.",
                lanes_->total, lane.count, uid);
    }
    if (!lane.served) {
        lane.served = true;
        ++lanes_->served;
        lanes_->ready.push_back(uid);
    }
    lanes_->start_threads(lanes_);
    return over ? outcome::over_bound : outcome::taken;
}

bool descriptor_closer::admits(uid_t uid) const
{
    std::lock_guard lock(lanes_->mutex);
    return lanes_->room_for(uid) != 0;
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

std::size_t descriptor_closer::users_kept() const
{
    std::lock_guard lock(lanes_->mutex);
    return lanes_->by_uid.size();
}

std::size_t descriptor_closer::lane_threads() const
{
    std::lock_guard lock(lanes_->mutex);
    return lanes_->running;
}

} // namespace ipc_rpc::impl_linux
