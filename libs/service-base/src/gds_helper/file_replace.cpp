// Write-to-temporary-then-rename. rename() within one folder is atomic, so the
// target holds either its old bytes or all of the new ones.
#include "gds_helper/file_replace.h"

#include "gds_helper/uuid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace gds_helper {

namespace {

std::error_code last_error()
{
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

std::error_code write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

void sync_folder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

std::error_code replace_file_contents(const std::filesystem::path& path, std::string_view bytes)
{
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // Built by appending: g++ 12 at -O2 warns (-Wrestrict) on the chained
    // string sum of a one-character literal.
    std::string name = ".";
    name += path.filename().string();
    name += '.';
    name += generate_uuid_string();
    name += ".tmp";
    const std::filesystem::path temporary = folder / name;

    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return last_error();

    std::error_code ec;
    struct stat old_file {};
    if (::stat(path.c_str(), &old_file) == 0 && ::fchmod(fd, old_file.st_mode & 07777) != 0)
        ec = last_error();
    if (!ec)
        ec = write_all(fd, bytes);
    if (!ec && ::fsync(fd) != 0)
        ec = last_error();
    if (::close(fd) != 0 && !ec)
        ec = last_error();
    if (!ec && ::rename(temporary.c_str(), path.c_str()) != 0)
        ec = last_error();
    if (ec) {
        ::unlink(temporary.c_str());
        return ec;
    }
    sync_folder(folder);
    return {};
}

} // namespace gds_helper
