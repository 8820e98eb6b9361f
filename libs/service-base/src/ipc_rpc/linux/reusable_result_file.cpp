// Creation, filling and release of reusable result files.
#include "ipc_rpc/linux/reusable_result_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

namespace ipc_rpc::impl_linux {

std::expected<reusable_result_file, std::error_code> reusable_result_file::create(std::size_t size) noexcept
{
    if (size == 0)
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    reusable_result_file file;
    try {
        file.memory_ = ipc_rpc::impl::shm_object::create("orv-rpc-result", size);
    } catch (const std::system_error& error) {
        return std::unexpected(error.code());
    } catch (const std::exception&) {
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
    // A descriptor of its own, opened for reading: the peer cannot write
    // through it, and (a peer of another user) cannot reopen the file for
    // writing either once its mode says read-only.
    (void)::fchmod(file.memory_.fd(), S_IRUSR);
    const std::string path = "/proc/self/fd/" + std::to_string(file.memory_.fd());
    file.for_peer_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.for_peer_)
        return std::unexpected(std::error_code(errno, std::system_category()));
    return file;
}

reusable_result_file& reusable_result_file::operator=(reusable_result_file&& other) noexcept
{
    if (this != &other) {
        punch();
        memory_ = std::move(other.memory_);
        for_peer_ = std::move(other.for_peer_);
    }
    return *this;
}

reusable_result_file::~reusable_result_file()
{
    punch();
}

bool reusable_result_file::fill(std::span<const std::byte> block) noexcept
{
    if (memory_.address() == nullptr || block.size() != size())
        return false;
    std::memcpy(memory_.address(), block.data(), block.size());
    return true;
}

void reusable_result_file::abandon() noexcept
{
    memory_.destroy();
    for_peer_.reset();
}

void reusable_result_file::punch() noexcept
{
    if (memory_.fd() >= 0 && size() > 0)
        (void)::fallocate(memory_.fd(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0,
                          static_cast<off_t>(size()));
}

} // namespace ipc_rpc::impl_linux
