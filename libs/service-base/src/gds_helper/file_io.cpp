// Whole-file reads and writes through C stdio, with errno kept as the error.
#include "gds_helper/file_io.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include <sys/stat.h>

namespace gds_helper {

namespace {
struct file_closer {
    void operator()(FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

int errno_or(int fallback)
{
    return errno != 0 ? errno : fallback;
}
} // namespace

std::expected<std::vector<std::byte>, int> read_file(const std::filesystem::path& path)
{
    errno = 0;
    file_ptr file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return std::unexpected(errno_or(EIO));
    // A directory opens fine and "seeks" to LONG_MAX: refuse it before that
    // position sizes an allocation.
    struct stat info {};
    if (::fstat(::fileno(file.get()), &info) != 0)
        return std::unexpected(errno_or(EIO));
    if (S_ISDIR(info.st_mode))
        return std::unexpected(EISDIR);
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        return std::unexpected(errno_or(EIO));
    const long size = std::ftell(file.get());
    if (size < 0)
        return std::unexpected(errno_or(EIO));
    if (std::fseek(file.get(), 0, SEEK_SET) != 0)
        return std::unexpected(errno_or(EIO));

    std::vector<std::byte> bytes;
    if (static_cast<unsigned long>(size) > bytes.max_size())
        return std::unexpected(EFBIG);
    bytes.resize(static_cast<size_t>(size));
    const size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file.get());
    // A file that shrank since the size was taken reads short without error;
    // an I/O error must not pass for a shorter file.
    if (std::ferror(file.get()))
        return std::unexpected(errno_or(EIO));
    bytes.resize(got);
    return bytes;
}

std::expected<void, std::error_code> write_file(const std::filesystem::path& path, const void* data, size_t length)
{
    auto failure = [] { return std::unexpected(std::error_code(errno_or(EIO), std::generic_category())); };
    errno = 0;
    FILE* raw = std::fopen(path.c_str(), "wb");
    if (raw == nullptr)
        return failure();
    file_ptr file(raw);
    if (length > 0 && std::fwrite(data, length, 1, file.get()) != 1)
        return failure();
    // Buffered bytes reach the file only at close: a failed close is a failed write.
    if (std::fclose(file.release()) != 0)
        return failure();
    return {};
}

} // namespace gds_helper
