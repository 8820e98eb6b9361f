// Shared-memory regions over the RPC layer's sealed memory files.
#include "ipc_rpc/shared_memory_region.h"

#include "gds_helper/uuid.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <string>

namespace gds_helper {
namespace {

template <class Make>
std::expected<shared_memory_region::pointer, std::error_code> make_region(Make make)
{
    try {
        return make();
    } catch (const std::system_error& error) {
        return std::unexpected(error.code());
    } catch (...) {
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
}

} // namespace

void shared_memory_region::deleter::operator()(shared_memory_region* region) const noexcept
{
    delete region; // the object unmaps and closes
}

std::expected<shared_memory_region::pointer, std::error_code> shared_memory_region::create(std::size_t size,
                                                                                         std::string_view name)
{
    return make_region([&] {
        std::string label = "/";
        label.append(name);
        ipc_rpc::impl::shm_object object = ipc_rpc::impl::shm_object::create(label, size);
        // Only the creator's user may open the file again by its /proc path,
        // so a client handed a read-only descriptor cannot reopen it for writing.
        if (::fchmod(object.fd(), S_IRUSR | S_IWUSR) != 0)
            throw std::system_error(errno, std::system_category(), "Failed to restrict the shared memory file");
        return pointer(new shared_memory_region(std::move(object)));
    });
}

std::expected<shared_memory_region::pointer, std::error_code> shared_memory_region::create_unique(std::size_t size)
{
    return create(size, generate_uuid_string());
}

std::expected<shared_memory_region::pointer, std::error_code>
shared_memory_region::adopt(ipc_rpc::impl_linux::unique_fd descriptor, std::size_t size)
{
    return make_region([&] {
        return pointer(new shared_memory_region(ipc_rpc::impl::shm_object::adopt(std::move(descriptor), size)));
    });
}

std::span<std::byte> shared_memory_region::span(const pointer& region) noexcept
{
    if (!region)
        return {};
    return {static_cast<std::byte*>(region->object_.address()), region->object_.length()};
}

std::string shared_memory_region::name(const pointer& region)
{
    return region ? region->object_.name() : std::string();
}

int shared_memory_region::descriptor(const pointer& region) noexcept
{
    return region ? region->object_.fd() : -1;
}

ipc_rpc::impl_linux::unique_fd shared_memory_region::take_descriptor(const pointer& region) noexcept
{
    return region ? region->object_.take_descriptor() : ipc_rpc::impl_linux::unique_fd();
}

std::expected<ipc_rpc::impl_linux::unique_fd, std::error_code> shared_memory_region::read_only_descriptor(
    const pointer& region)
{
    const int source = descriptor(region);
    if (source < 0)
        return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    // The memory file has no path of its own; its /proc entry opens the same
    // file anew with the access asked for.
    const std::string path = "/proc/self/fd/" + std::to_string(source);
    ipc_rpc::impl_linux::unique_fd reopened(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!reopened)
        return std::unexpected(std::error_code(errno, std::system_category()));
    return reopened;
}

bool shared_memory_region::writable(const pointer& region) noexcept
{
    return region && region->object_.writable();
}

} // namespace gds_helper
