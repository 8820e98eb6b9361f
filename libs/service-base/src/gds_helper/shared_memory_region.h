// A named, mapped POSIX shared-memory region that one program creates and
// another maps by the name the creator reports (a device's property block,
// stream buffers). The creator owns the name and removes it on release; an
// opener leaves it. Always held through shared_memory_region::pointer, whose
// deleter unmaps and closes. Failures come back as error codes.
#pragma once

#include "ipc_rpc/linux/shm_object.h"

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

    /// Mode of created regions: programs of every local user map them.
    static constexpr mode_t region_mode = 0666;

    /// Creates "/" + name exclusively (EEXIST when it exists).
    static std::expected<pointer, std::error_code> create(std::size_t size, std::string_view name);
    /// create with a new random UUID text as name.
    static std::expected<pointer, std::error_code> create_unique(std::size_t size);
    /// Opens the name exactly as given (the creator's `name`).
    static std::expected<pointer, std::error_code> open(std::string_view name);

    /// (address, length); empty for an empty pointer.
    static std::span<std::byte> span(const pointer& region) noexcept;
    /// The object's name; empty for an empty pointer.
    static std::string name(const pointer& region);

    bool owner() const noexcept { return object_.owner(); }

private:
    explicit shared_memory_region(ipc_rpc::impl::shm_object object) noexcept : object_(std::move(object)) {}

    ipc_rpc::impl::shm_object object_;
};

} // namespace gds_helper
