// A file whose close waits for as long as a test wants: a FUSE file system
// mounted by the test (root only) whose server answers everything but the
// flush every close of its file sends, until the test lets it go (then the
// connection is aborted and every waiting close returns). What a user with a
// file server of its own can hand the service.
#pragma once

#include "ipc_rpc/linux/unique_fd.h"

#include <filesystem>
#include <stop_token>
#include <thread>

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
    /// Aborts the connection: every waiting close returns.
    void release();

private:
    void serve(std::stop_token stop);

    std::filesystem::path folder_;
    ipc_rpc::impl_linux::unique_fd device_;
    bool mounted_ = false;
    std::jthread server_;
};

} // namespace ipc_rpc_test
