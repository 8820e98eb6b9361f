// Creating and checking the service's run folder.
#include "gds_service/unix/run_folder.h"

#include "gds_helper/system_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace unix {
namespace {

constexpr mode_t run_folder_mode = 0755;

std::error_code last_error()
{
    return {errno, std::system_category()};
}

} // namespace

std::filesystem::path run_folder(std::string_view package_id)
{
    return gds_helper::system_path(std::filesystem::path("/run") / package_id);
}

std::error_code prepare_run_folder(const std::filesystem::path& folder)
{
    std::error_code error;
    if (folder.has_parent_path())
        std::filesystem::create_directories(folder.parent_path(), error);
    if (error)
        return error;
    if (::mkdir(folder.c_str(), run_folder_mode) != 0 && errno != EEXIST)
        return last_error();
    struct stat found {};
    if (::lstat(folder.c_str(), &found) != 0)
        return last_error();
    if (!S_ISDIR(found.st_mode))
        return std::make_error_code(std::errc::not_a_directory);
    if (found.st_uid != ::geteuid())
        return std::make_error_code(std::errc::operation_not_permitted);
    // mkdir's mode passes the umask; a folder of ours that others may write
    // (or a narrower one clients cannot enter) is set to what it must be.
    if ((found.st_mode & 07777) != run_folder_mode && ::chmod(folder.c_str(), run_folder_mode) != 0)
        return last_error();
    return {};
}

} // namespace unix
