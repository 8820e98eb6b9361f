// Owner of one mapped shared-memory object: a sealed memory file (memfd) that
// has no name in the file system. The creating process sizes and seals it
// against shrinking and growing, so no process can make a mapping of it
// shorter (an access past the end of a file raises SIGBUS); the other
// process receives its descriptor over the control socket and checks seals
// and size before it maps. Only a process that holds the descriptor can map
// it, so nobody else can reach the memory.
//
// System failures are thrown as std::system_error (errno in the system
// category) with a text that says which step failed; the layers above turn
// them into error values.
#pragma once

#include "ipc_rpc/linux/unique_fd.h"

#include <cstddef>
#include <string>

namespace ipc_rpc::impl {

class shm_object {
public:
    /// What a received object must carry: it can neither shrink nor grow,
    /// and its seals can no longer change.
    static constexpr int required_seals = 0x0002 | 0x0004 | 0x0001; // F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL

    shm_object() = default;
    ~shm_object();
    shm_object(shm_object&& other) noexcept;
    shm_object& operator=(shm_object&& other) noexcept;
    shm_object(const shm_object&) = delete;
    shm_object& operator=(const shm_object&) = delete;

    /// A new memory file of `length` zero bytes, sealed, mapped read-write
    /// and shared. `name` is only the label the kernel shows for it (at most
    /// 249 bytes are kept). The descriptor stays open for handing it over.
    static shm_object create(const std::string& name, std::size_t length);
    /// Maps a memory file received from the peer after checking it: EPERM
    /// when it lacks a required seal (or is no memory file at all), EINVAL
    /// when its size is not `expected_length`. A descriptor opened for
    /// reading only is mapped for reading only. The descriptor is closed once
    /// mapped.
    static shm_object adopt(impl_linux::unique_fd descriptor, std::size_t expected_length);
    /// A shared anonymous mapping with no descriptor, for code that needs the
    /// memory without a second process (tests, fuzzing).
    static shm_object create_anonymous(std::size_t length);

    /// -1 once the descriptor is closed (always for adopted objects).
    int fd() const noexcept { return fd_.get(); }
    void* address() const noexcept { return address_; }
    std::size_t length() const noexcept { return length_; }
    /// False for a mapping of a read-only descriptor: a write would fault.
    bool writable() const noexcept { return writable_; }
    const std::string& name() const noexcept { return name_; }

    /// Closes the descriptor and keeps the mapping: once the object has been
    /// handed over, the process needs no descriptor for it.
    void close_descriptor() noexcept { fd_.reset(); }
    /// The descriptor itself, which the object no longer holds (the mapping
    /// stays): for a process that hands the object over once.
    impl_linux::unique_fd take_descriptor() noexcept { return std::move(fd_); }
    /// Unmaps and closes; the object is empty afterwards.
    void destroy() noexcept;

private:
    impl_linux::unique_fd fd_;
    void* address_ = nullptr;
    std::size_t length_ = 0;
    bool writable_ = true;
    std::string name_;
};

} // namespace ipc_rpc::impl
