// The single-instance lock: conflicts, a dead holder's file, the file's
// mode and content, and what release leaves behind.
#include "gds_service/unix/lock_guard.h"

#include "gds_helper/scoped_env.h"
#include "gds_helper/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace {

// Takes lock files in a fresh temporary folder for each test and checks the answer, the file and
// what is left behind. A result carries either a holder or the error as text. The lock lasts as
// long as its holder, so the scopes of the variables in these tests decide when it is released.
// While it is held, the file contains the process id of the taker.
TEST(lock_guard, second_taker_is_refused_while_the_first_holds_it)
{
    temp_folder folder;
    const auto path = folder / "service.lock";
    auto first = unix::acquire_lock_file(path);
    ASSERT_TRUE(first.has_value()) << first.error();

    // Both attempts come from one process, so the lock has to conflict between two opens of the
    // file. A lock owned by the process, as fcntl's F_SETLK takes, would let the second one
    // through.
    const auto second = unix::acquire_lock_file(path);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "File '" + path.string() + "' exists and is locked. Message: " +
                                  std::strerror(EAGAIN));
    // The refused taker leaves the holder's file alone.
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(temp_folder::read(path), std::to_string(::getpid()));
}

TEST(lock_guard, release_deletes_the_file_and_frees_the_lock)
{
    temp_folder folder;
    const auto path = folder / "service.lock";
    {
        // The inner block ends the holder's life, and its destructor does the release checked
        // below.
        auto held = unix::acquire_lock_file(path);
        ASSERT_TRUE(held.has_value());
        EXPECT_EQ((*held)->path(), path);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(unix::acquire_lock_file(path).has_value());
}

TEST(lock_guard, file_of_a_dead_holder_is_taken_over)
{
    temp_folder folder;
    const auto path = folder / "service.lock";
    // A holder that dies without release: the kernel drops its lock, the file stays.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child leaves through _exit, which runs no destructors, so the holder never gets to
        // delete the file.
        auto held = unix::acquire_lock_file(path);
        ::_exit(held.has_value() ? 0 : 1);
    }
    int status = 0;
    // Once the child has been waited for, its descriptors are closed and its lock is gone, so the
    // takeover below cannot race with it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(std::filesystem::exists(path));

    // A longer id than ours was left behind: only our id remains.
    temp_folder::write(path, "12345678901234567890");
    auto taken = unix::acquire_lock_file(path);
    ASSERT_TRUE(taken.has_value()) << taken.error();
    // Writing over the old text without cutting it would show here: an id of 4321 would read
    // 43215678901234567890.
    EXPECT_EQ(temp_folder::read(path), std::to_string(::getpid()));
}

TEST(lock_guard, file_is_created_0644_whatever_the_umask)
{
    temp_folder folder;
    const auto path = folder / "service.lock";
    // With no mask, the mode asked for at creation arrives whole, so a request for 0666 would
    // show. The old mask returns before the first assertion, which could leave the test early.
    const mode_t old_mask = ::umask(0);
    auto held = unix::acquire_lock_file(path);
    ::umask(old_mask);
    ASSERT_TRUE(held.has_value());
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST(lock_guard, refuses_what_is_not_a_plain_file)
{
    temp_folder folder;
    const auto target = folder / "target";
    temp_folder::write(target, "precious");
    const auto link = folder / "link.lock";
    // The target exists and can be written, so following the link would succeed and replace its
    // content, which the last check would notice.
    std::filesystem::create_symlink(target, link);
    const auto directory = folder / "dir.lock";
    std::filesystem::create_directory(directory);
    const auto missing_folder = folder / "no/such/folder/x.lock";

    for (const auto& path : {link, directory, missing_folder}) {
        SCOPED_TRACE(path.string());
        const auto result = unix::acquire_lock_file(path);
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().starts_with("File '" + path.string() + "' cannot be created. Message: "))
            << result.error();
        // It becomes part of one line on standard error.
        EXPECT_EQ(result.error().find('\n'), std::string::npos);
    }
    EXPECT_EQ(temp_folder::read(target), "precious");
}

TEST(lock_guard, disabled_check_touches_no_file)
{
    temp_folder folder;
    const std::filesystem::path run = folder / "run/orv-test";
    std::filesystem::create_directories(run);

    auto disabled = unix::create_lock_file(run, "orv-test-service", true);
    ASSERT_TRUE(disabled.has_value());
    // Success with a null holder means that no lock was wanted; callers have to tell it from an
    // error.
    EXPECT_EQ(*disabled, nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(run));

    auto enabled = unix::create_lock_file(run, "orv-test-service", false);
    ASSERT_TRUE(enabled.has_value());
    EXPECT_EQ((*enabled)->path(), run / "orv-test-service.lock");
    EXPECT_TRUE(std::filesystem::exists(run / "orv-test-service.lock"));
}

TEST(lock_guard, the_lock_lives_in_the_run_folder)
{
    EXPECT_EQ(unix::lock_file_path("/run/orv-gentl-u3v", "orv-gentl-u3v-service"),
              "/run/orv-gentl-u3v/orv-gentl-u3v-service.lock");
}

} // namespace
