// A pipe whose lock a thread holds, for the tests of what the service asks of
// a descriptor a client hands over: the thread splices from a socket nobody
// writes to into the pipe, and the kernel holds the pipe's lock for as long
// as that splice waits. Asking the pipe its size (F_GETPIPE_SZ) or closing
// its last copy waits for the lock meanwhile.
#pragma once

#include "ipc_rpc/linux/unique_fd.h"

#include <thread>

namespace ipc_rpc_test {

class held_pipe {
public:
    /// Returns once the thread is inside the splice (a short pause after it
    /// starts); made() is false when a pipe or socket could not be made.
    held_pipe();
    /// Lets the splice end first.
    ~held_pipe();
    held_pipe(const held_pipe&) = delete;
    held_pipe& operator=(const held_pipe&) = delete;

    bool made() const noexcept { return splicer_.joinable(); }
    /// The read end, to hand over; once the caller closes its own copy, the
    /// receiver's is the last.
    int read_end() const noexcept { return read_end_.get(); }
    ipc_rpc::impl_linux::unique_fd take_read_end() noexcept { return std::move(read_end_); }
    /// Writes a byte to the socket: the splice takes it and ends, and the
    /// lock is free again.
    void let_go();

private:
    ipc_rpc::impl_linux::unique_fd read_end_;
    ipc_rpc::impl_linux::unique_fd write_end_;
    ipc_rpc::impl_linux::unique_fd idle_;
    ipc_rpc::impl_linux::unique_fd feeder_;
    std::thread splicer_;
};

} // namespace ipc_rpc_test
