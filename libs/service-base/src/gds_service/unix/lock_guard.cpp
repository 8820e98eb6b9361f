// Taking and releasing the single-instance lock file.
#include "gds_service/unix/lock_guard.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace unix {

namespace {

// A holder that leaves deletes the file before it unlocks; a taker that
// locked the old file then finds another (or no) file under the name and
// tries again. Each round needs another holder to leave, so a few suffice.
constexpr int max_attempts = 8;

std::string cannot_create(const std::filesystem::path& path, std::string_view message)
{
    return fmt::format("File '{}' cannot be created. Message: {}", path.string(), message);
}

std::string is_locked(const std::filesystem::path& path, int error)
{
    return fmt::format("File '{}' exists and is locked. Message: {}", path.string(), std::strerror(error));
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void write_process_id(int descriptor)
{
    const std::string text = std::to_string(::getpid());
    // What a later holder writes is all the file holds; the write's result
    // does not decide anything, the lock is held either way.
    if (::pwrite(descriptor, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()))
        (void)::ftruncate(descriptor, static_cast<off_t>(text.size()));
}

} // namespace

lock_guard::lock_guard(std::filesystem::path path, int descriptor) noexcept
    : path_(std::move(path)), descriptor_(descriptor)
{
}

lock_guard::~lock_guard()
{
    if (!path_.empty())
        (void)::unlink(path_.c_str()); // a file that is gone already is fine
    if (descriptor_ >= 0) {
        struct flock unlock{};
        unlock.l_type = F_UNLCK;
        unlock.l_whence = SEEK_SET;
        (void)::fcntl(descriptor_, F_OFD_SETLK, &unlock);
        ::close(descriptor_);
    }
}

std::filesystem::path lock_file_path(const std::filesystem::path& folder, std::string_view program_name)
{
    return folder / (std::string(program_name) + ".lock");
}

lock_result create_lock_file(const std::filesystem::path& folder, std::string_view program_name,
                             bool disable_check)
{
    if (disable_check)
        return std::shared_ptr<lock_guard>();
    return acquire_lock_file(lock_file_path(folder, program_name));
}

lock_result acquire_lock_file(const std::filesystem::path& path)
{
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (descriptor < 0)
            return std::unexpected(cannot_create(path, std::strerror(errno)));

        struct stat opened{};
        if (::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(descriptor);
            return std::unexpected(cannot_create(path, "not a regular file"));
        }

        struct flock lock{};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 0;
        if (::fcntl(descriptor, F_OFD_SETLK, &lock) != 0) {
            const int error = errno;
            ::close(descriptor);
            return std::unexpected(is_locked(path, error));
        }

        struct stat named{};
        if (::lstat(path.c_str(), &named) != 0 || !same_file(opened, named)) {
            ::close(descriptor); // the holder we waited for removed it: take the new one
            continue;
        }
        write_process_id(descriptor);
        return std::make_shared<lock_guard>(path, descriptor);
    }
    return std::unexpected(is_locked(path, EBUSY));
}

} // namespace unix
