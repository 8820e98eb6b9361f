// Owner of one mapped POSIX shared-memory object: its descriptor, mapping and
// name. The creator owns the name and removes it when it lets go; an opener
// never does. System failures are thrown as std::system_error (errno in the
// system category) with a text that says which step failed; the layers above
// turn them into error values.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace ipc_rpc::impl {

class shm_object {
public:
    shm_object() = default;
    ~shm_object();
    shm_object(shm_object&& other) noexcept;
    shm_object& operator=(shm_object&& other) noexcept;
    shm_object(const shm_object&) = delete;
    shm_object& operator=(const shm_object&) = delete;

    /// Exclusive creation (fails with EEXIST when the name exists) with the
    /// given mode, forced with fchmod so that the umask cannot change it; sized
    /// and mapped read-write and shared. The name is removed again when a
    /// later step fails.
    static shm_object create(const std::string& name, std::size_t length, mode_t mode);
    /// Opens an existing object read-write and maps all of it.
    static shm_object open(const std::string& name);
    /// A shared anonymous mapping with no name and no descriptor, for code
    /// that needs the memory without a second process (tests, fuzzing).
    static shm_object create_anonymous(std::size_t length);

    int fd() const noexcept { return fd_; }
    void* address() const noexcept { return address_; }
    std::size_t length() const noexcept { return length_; }
    const std::string& name() const noexcept { return name_; }
    bool owner() const noexcept { return owner_; }

    /// Unmaps, closes and, when owner, removes the name; the object is empty afterwards.
    void destroy() noexcept;

private:
    int fd_ = -1;
    void* address_ = nullptr;
    std::size_t length_ = 0;
    std::string name_;
    bool owner_ = false;
};

} // namespace ipc_rpc::impl
