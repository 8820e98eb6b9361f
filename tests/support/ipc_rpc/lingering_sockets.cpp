// Loopback connections that linger on unread data.
#include "support/ipc_rpc/lingering_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <iterator>
#include <thread>

namespace ipc_rpc_test {

using ipc_rpc::impl_linux::unique_fd;

// Returns false at the first failing call, but pairs finished in earlier iterations stay in the
// vectors.
bool lingering_sockets::make(int count)
{
    unique_fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets the kernel pick a free port, and getsockname writes it back into address for the
    // connects below.
    if (!listener || ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), count) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    for (int i = 0; i < count; ++i) {
        unique_fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        const int small = 4096;
        (void)::setsockopt(client.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        // A non-blocking connect may report EINPROGRESS; the blocking accept4 below then waits for
        // the connection.
        if (!client || (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                        errno != EINPROGRESS))
            return false;
        unique_fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!peer)
            return false;
        (void)::setsockopt(peer.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        // With unsent data, close blocks for up to 30 seconds.
        const linger lingering{1, 30};
        if (::setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &lingering, sizeof lingering) != 0)
            return false;
        const std::vector<char> fill(65536, 'x');
        // Nobody reads from the peer, so sends continue, possibly partially, until the buffers are
        // full and the non-blocking call returns -1.
        while (::send(client.get(), fill.data(), fill.size(), MSG_NOSIGNAL) > 0) {
        }
        clients_.push_back(std::move(client));
        peers_.push_back(std::move(peer));
    }
    return true;
}

// The descriptors stay owned by clients_, and next_ marks how many were given out. With 3 clients
// and next_ at 2, take(5) returns one.
std::vector<int> lingering_sockets::take(std::size_t count)
{
    std::vector<int> taken;
    for (std::size_t i = 0; i < count && next_ < clients_.size(); ++i)
        taken.push_back(clients_[next_++].get());
    return taken;
}

void lingering_sockets::drop_queued()
{
    // Only the taken prefix goes, so next_ must restart at 0 to match the shifted vector.
    clients_.erase(clients_.begin(), clients_.begin() + static_cast<std::ptrdiff_t>(next_));
    next_ = 0;
}

void lingering_sockets::drop_handed()
{
    const auto end = clients_.begin() + static_cast<std::ptrdiff_t>(next_);
    std::vector<unique_fd> handed(std::make_move_iterator(clients_.begin()), std::make_move_iterator(end));
    clients_.erase(clients_.begin(), end);
    next_ = 0;
    // Destroying the owners on a detached thread keeps a lingering close from blocking the caller.
    std::thread([handed = std::move(handed)]() mutable { handed.clear(); }).detach();
}

// Drops the oldest peers: with 5 held and keep at 2, the first 3 go. Closing a peer with unread
// data resets the connection, which ends the client's linger.
void lingering_sockets::release_peers(std::size_t keep)
{
    if (peers_.size() > keep)
        peers_.erase(peers_.begin(), peers_.begin() + static_cast<std::ptrdiff_t>(peers_.size() - keep));
}

} // namespace ipc_rpc_test
