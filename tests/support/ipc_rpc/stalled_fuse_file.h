// A file whose close waits for as long as a test wants: a FUSE file system
// mounted by the test (root only) whose server answers everything but the
// flush every close of its file sends, until the test lets it go (then the
// connection is aborted and every waiting close returns). What a user with a
// file server of its own can hand the service.
//
// The server is a process of its own, the only holder of the connection's
// device, outside the test's process tree and group, and it watches the
// test's process: when that process is killed or ends (a test that runs out
// of time, a crash), the server aborts the connection and removes the mount. A test process that served its own
// stalled file could never finish dying: its exit closes its descriptors,
// and a close of the stalled file would wait for the server thread that
// died first.
#pragma once

#include "ipc_rpc/linux/unique_fd.h"

#include <sys/types.h>

#include <filesystem>

namespace ipc_rpc_test {

class stalled_fuse_file {
public:
    /// Mounts a file system of one file in a new folder; check mounted().
    stalled_fuse_file();
    /// release(), then unmounts.
    ~stalled_fuse_file();
    stalled_fuse_file(const stalled_fuse_file&) = delete;
    stalled_fuse_file& operator=(const stalled_fuse_file&) = delete;

    /// False when the mount failed (not root, no FUSE).
    bool mounted() const noexcept { return mounted_; }
    /// A new descriptor of the file: its every close waits until release().
    ipc_rpc::impl_linux::unique_fd open() const;
    /// Ends the server, which aborts the connection: every waiting close
    /// returns. Only the process that made the file does so.
    void release();

private:
    std::filesystem::path folder_;
    pid_t owner_ = -1;
    ipc_rpc::impl_linux::unique_fd server_; // the server process (a pidfd)
    bool mounted_ = false;
};

} // namespace ipc_rpc_test
