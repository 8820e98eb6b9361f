// A pipe whose lock a splicing thread holds.
#include "support/ipc_rpc/held_pipe.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace ipc_rpc_test {

held_pipe::held_pipe()
{
    int pipe_ends[2] = {-1, -1};
    int socket_ends[2] = {-1, -1};
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
        return;
    read_end_ = ipc_rpc::impl_linux::unique_fd(pipe_ends[0]);
    write_end_ = ipc_rpc::impl_linux::unique_fd(pipe_ends[1]);
    // Returning here leaves splicer_ unstarted, which is what made() reports; the pipe ends close
    // with their members.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socket_ends) != 0)
        return;
    idle_ = ipc_rpc::impl_linux::unique_fd(socket_ends[0]);
    feeder_ = ipc_rpc::impl_linux::unique_fd(socket_ends[1]);
    std::atomic<bool> splicing{false};
    splicer_ = std::thread([&splicing, from = idle_.get(), into = write_end_.get()] {
        splicing = true;
        (void)::splice(from, nullptr, into, nullptr, 1, 0);
    });
    // The thread refers to the local splicing flag, so the constructor must not return before the
    // thread has set it, its last use of it.
    while (!splicing)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // inside the splice by now
}

held_pipe::~held_pipe()
{
    // Destroying a joinable std::thread would terminate the program, and the descriptors must stay
    // open until the splice has ended.
    let_go();
}

void held_pipe::let_go()
{
    // Makes a second call, or one after a failed constructor, do nothing.
    if (!splicer_.joinable())
        return;
    (void)::send(feeder_.get(), "x", 1, MSG_NOSIGNAL);
    splicer_.join();
}

} // namespace ipc_rpc_test
