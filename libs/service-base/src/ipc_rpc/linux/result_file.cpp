// Checked reading of block files.
#include "ipc_rpc/linux/result_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace ipc_rpc::impl_linux {
namespace {

static_assert(result_file_seals == (F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW));

std::error_code last_error() noexcept
{
    return {errno, std::system_category()};
}

} // namespace

std::expected<uint64_t, std::error_code> sealed_file_size(int descriptor) noexcept
{
    // Seals first: once they hold, the size checked next cannot change.
    // F_GET_SEALS fails on anything but a memory file, without asking any
    // file system; only then is fstat sure not to wait.
    const int seals = ::fcntl(descriptor, F_GET_SEALS);
    if (seals < 0 || (seals & result_file_seals) != result_file_seals)
        return std::unexpected(std::error_code(EPERM, std::system_category()));
    struct stat info {};
    if (::fstat(descriptor, &info) != 0)
        return std::unexpected(last_error());
    if (!S_ISREG(info.st_mode) || info.st_size < 0)
        return std::unexpected(std::error_code(EINVAL, std::system_category()));
    return static_cast<uint64_t>(info.st_size);
}

std::error_code read_result_file(int descriptor, uint64_t size, std::vector<std::byte>& out) noexcept
{
    const auto checked = sealed_file_size(descriptor);
    if (!checked || *checked != size) {
        out.clear();
        return checked ? std::error_code(EINVAL, std::system_category()) : checked.error();
    }
    try {
        // Every byte is overwritten: the memory a caller's vector already
        // has is neither freed nor cleared first.
        out.resize(static_cast<std::size_t>(size));
    } catch (const std::exception&) {
        out.clear();
        return std::make_error_code(std::errc::not_enough_memory);
    }
    std::size_t read = 0;
    while (read < out.size()) {
        const ssize_t done = ::pread(descriptor, out.data() + read, out.size() - read, static_cast<off_t>(read));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            out.clear();
            return {EIO, std::system_category()};
        }
        read += static_cast<std::size_t>(done);
    }
    return {};
}

} // namespace ipc_rpc::impl_linux
