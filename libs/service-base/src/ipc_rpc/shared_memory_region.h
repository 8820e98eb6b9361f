// A mapped shared-memory region that the service creates and hands to the
// clients entitled to it (a device's property block, stream buffers): a
// sealed memory file with no name in the file system, so only a process the
// service gives its descriptor to can map it, and none can shrink it under
// another's mapping. The client adopts the descriptor it received after
// checking seals and size. Always held through shared_memory_region::pointer,
// whose deleter unmaps and closes. Failures come back as error codes.
#pragma once

#include "ipc_rpc/linux/shm_object.h"
#include "ipc_rpc/linux/unique_fd.h"

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace gds_helper {

class shared_memory_region {
public:
    struct deleter {
        void operator()(shared_memory_region* region) const noexcept;
    };
    using pointer = std::unique_ptr<shared_memory_region, deleter>;

    /// A new region of `size` zero bytes labelled "/" + name; its memory file
    /// has mode 0600, so no other user can open it again by its /proc path.
    static std::expected<pointer, std::error_code> create(std::size_t size, std::string_view name);
    /// create with a new random UUID text as name.
    static std::expected<pointer, std::error_code> create_unique(std::size_t size);
    /// Maps a region received from the service: EPERM when it is not sealed
    /// against shrinking and growing, EINVAL when it is not `size` bytes.
    static std::expected<pointer, std::error_code> adopt(ipc_rpc::impl_linux::unique_fd descriptor, std::size_t size);

    /// (address, length); empty for an empty pointer.
    static std::span<std::byte> span(const pointer& region) noexcept;
    /// The region's label; empty for an empty pointer or an adopted region.
    static std::string name(const pointer& region);
    /// The descriptor to hand to a client (rpc_connection_client::
    /// hand_over_object); -1 for an empty pointer or an adopted region.
    static int descriptor(const pointer& region) noexcept;
    /// The descriptor itself, which the region no longer holds (its mapping
    /// stays, and descriptor() is -1 from then on): for a region handed to
    /// one client only, so that the process keeps no descriptor for it.
    static ipc_rpc::impl_linux::unique_fd take_descriptor(const pointer& region) noexcept;
    /// A new descriptor of the region that allows reading only, for a client
    /// that may read it but not change it (the mapping it makes from it
    /// cannot be made writable); the error of the reopen otherwise.
    static std::expected<ipc_rpc::impl_linux::unique_fd, std::error_code> read_only_descriptor(const pointer& region);
    /// False for a region adopted from a read-only descriptor.
    static bool writable(const pointer& region) noexcept;

private:
    explicit shared_memory_region(ipc_rpc::impl::shm_object object) noexcept : object_(std::move(object)) {}

    ipc_rpc::impl::shm_object object_;
};

} // namespace gds_helper
