#include "ipc_rpc/linux/shm_object.h"

#include "gds_helper/uuid.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

using ipc_rpc::impl::shm_object;

std::string unique_name()
{
    return "/orv_test_" + gds_helper::generate_uuid_string();
}

template <class Action>
std::system_error thrown_by(Action action)
{
    try {
        action();
    } catch (const std::system_error& error) {
        return error;
    }
    ADD_FAILURE() << "nothing thrown";
    return std::system_error(std::error_code());
}

mode_t mode_of(const shm_object& object)
{
    struct stat info {};
    EXPECT_EQ(fstat(object.fd(), &info), 0);
    return info.st_mode & 0777;
}

TEST(shm_object, mode_is_forced_whatever_the_umask)
{
    const mode_t old_mask = umask(0);
    const shm_object wide = shm_object::create(unique_name(), 4096, 0600);
    umask(0077);
    const shm_object narrow = shm_object::create(unique_name(), 4096, 0666);
    umask(old_mask);
    EXPECT_EQ(mode_of(wide), 0600u);
    EXPECT_EQ(mode_of(narrow), 0666u);
}

TEST(shm_object, creator_owns_the_name_and_opener_does_not)
{
    const std::string name = unique_name();
    {
        shm_object created = shm_object::create(name, 8192, 0600);
        EXPECT_TRUE(created.owner());
        EXPECT_EQ(created.length(), 8192u);
        static_cast<unsigned char*>(created.address())[8191] = 0x5a;

        const auto exists = thrown_by([&] { shm_object::create(name, 4096, 0600); });
        EXPECT_EQ(exists.code(), std::error_code(EEXIST, std::system_category()));
        EXPECT_STREQ(exists.what(), ("Failed to create shm via shm_open: " + exists.code().message()).c_str());
        {
            shm_object opened = shm_object::open(name);
            EXPECT_FALSE(opened.owner());
            EXPECT_EQ(opened.length(), 8192u); // the whole object, from fstat
            EXPECT_EQ(static_cast<unsigned char*>(opened.address())[8191], 0x5a);
        }
        EXPECT_NO_THROW(shm_object::open(name)); // the opener left the name
        shm_object moved = std::move(created);
        EXPECT_EQ(created.fd(), -1);
        EXPECT_EQ(moved.name(), name);
    }
    const auto gone = thrown_by([&] { shm_object::open(name); });
    EXPECT_EQ(gone.code(), std::error_code(ENOENT, std::system_category()));
    EXPECT_EQ(std::string(gone.what()).rfind("Failed to open shm via shm_open", 0), 0u);
}

TEST(shm_object, failed_steps_clean_up_and_say_which_step_failed)
{
    // Creation fails at the mapping (length 0) and removes the name again.
    const std::string name = unique_name();
    const auto create_error = thrown_by([&] { shm_object::create(name, 0, 0600); });
    EXPECT_EQ(std::string(create_error.what()).rfind("Failed to map the shm memory via shmat", 0), 0u);
    EXPECT_EQ(thrown_by([&] { shm_object::open(name); }).code(), std::error_code(ENOENT, std::system_category()));

    // An object of size 0 made by someone else cannot be opened either.
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    const auto open_error = thrown_by([&] { shm_object::open(name); });
    EXPECT_EQ(std::string(open_error.what()).rfind("Failed to map the shared memory object via shmat", 0), 0u);
    close(fd);
    shm_unlink(name.c_str());
}

} // namespace
