// The service's run folder: made when missing, taken when it is this user's
// own directory (a mode that lets others in is narrowed), refused when it is
// anything another user could have planted.
#include "gds_service/unix/run_folder.h"

#include "gds_helper/scoped_env.h"
#include "gds_helper/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

mode_t mode_of(const std::filesystem::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(run_folder, is_below_run_and_relocated_by_the_test_root)
{
    scoped_env env;
    env.unset("ORV_GENTL_TEST_ROOT");
    EXPECT_EQ(unix::run_folder("orv-gentl-u3v"), "/run/orv-gentl-u3v");
    env.set("ORV_GENTL_TEST_ROOT", "/tmp/sandbox");
    EXPECT_EQ(unix::run_folder("orv-gentl-u3v"), "/tmp/sandbox/run/orv-gentl-u3v");
}

TEST(run_folder, a_missing_or_own_folder_is_used_with_mode_0755)
{
    temp_folder root;
    const std::filesystem::path folder = root / "run/orv-test";
    const mode_t old_mask = ::umask(0077); // the mode does not hang on the umask
    EXPECT_FALSE(unix::prepare_run_folder(folder));
    ::umask(old_mask);
    EXPECT_EQ(mode_of(folder), 0755u);

    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0); // opened to everyone, as /tmp is
    EXPECT_FALSE(unix::prepare_run_folder(folder));
    EXPECT_EQ(mode_of(folder), 0755u);
}

TEST(run_folder, what_is_not_this_users_directory_is_refused)
{
    temp_folder root;
    std::filesystem::create_directories(root / "run/elsewhere");
    std::ofstream(root / "run/file") << "planted";
    std::filesystem::create_symlink(root / "run/elsewhere", root / "run/link");
    std::filesystem::create_symlink(root / "run/nowhere", root / "run/dangling");
    EXPECT_EQ(unix::prepare_run_folder(root / "run/file"), std::errc::not_a_directory);
    EXPECT_EQ(unix::prepare_run_folder(root / "run/link"), std::errc::not_a_directory);
    EXPECT_EQ(unix::prepare_run_folder(root / "run/dangling"), std::errc::not_a_directory);

    if (::geteuid() != 0)
        return; // only root can give a folder to another user
    std::filesystem::create_directories(root / "run/theirs");
    ASSERT_EQ(::chown((root / "run/theirs").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((root / "run/theirs").c_str(), 0755), 0);
    EXPECT_EQ(unix::prepare_run_folder(root / "run/theirs"), std::errc::operation_not_permitted);
}

} // namespace
