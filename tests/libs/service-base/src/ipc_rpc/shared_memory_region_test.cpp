#include "gds_helper/shared_memory_region.h"

#include "gds_helper/uuid.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>

namespace {

using gds_helper::shared_memory_region;

std::string unique_name()
{
    return "orv_test_" + gds_helper::generate_uuid_string();
}

TEST(shared_memory_region, create_adds_the_slash_and_owns_the_name)
{
    const std::string name = unique_name();
    auto created = shared_memory_region::create(4096, name);
    ASSERT_TRUE(created);
    EXPECT_EQ(shared_memory_region::name(*created), "/" + name);
    EXPECT_TRUE((*created)->owner());
    EXPECT_EQ(shared_memory_region::span(*created).size(), 4096u);

    EXPECT_EQ(shared_memory_region::create(4096, name).error(), std::error_code(EEXIST, std::system_category()));

    auto opened = shared_memory_region::open("/" + name);
    ASSERT_TRUE(opened);
    EXPECT_FALSE((*opened)->owner());
    shared_memory_region::span(*created)[10] = std::byte{0x42};
    EXPECT_EQ(shared_memory_region::span(*opened)[10], std::byte{0x42});

    opened->reset(); // an opener leaves the name
    EXPECT_TRUE(shared_memory_region::open("/" + name));
    created->reset();
    EXPECT_EQ(shared_memory_region::open("/" + name).error(), std::error_code(ENOENT, std::system_category()));
}

TEST(shared_memory_region, move_assignment_releases_the_region_held_before)
{
    auto first = shared_memory_region::create_unique(4096);
    auto second = shared_memory_region::create_unique(4096);
    ASSERT_TRUE(first && second);
    const std::string first_name = shared_memory_region::name(*first);
    EXPECT_EQ(first_name.size(), 37u); // "/" and a 36-character UUID
    *first = std::move(*second);
    EXPECT_EQ(shared_memory_region::open(first_name).error(), std::error_code(ENOENT, std::system_category()));
}

TEST(shared_memory_region, empty_pointers_and_failures)
{
    const shared_memory_region::pointer empty;
    EXPECT_TRUE(shared_memory_region::span(empty).empty());
    EXPECT_EQ(shared_memory_region::span(empty).data(), nullptr);
    EXPECT_EQ(shared_memory_region::name(empty), "");
    EXPECT_EQ(shared_memory_region::open("/orv_test_absent").error(), std::error_code(ENOENT, std::system_category()));
    EXPECT_EQ(shared_memory_region::create(0, unique_name()).error(), std::error_code(EINVAL, std::system_category()));
}

TEST(shared_memory_region, regions_are_open_to_every_local_user)
{
    auto region = shared_memory_region::create_unique(4096);
    ASSERT_TRUE(region);
    struct stat info {};
    const std::string path = "/dev/shm" + shared_memory_region::name(*region);
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u);
}

} // namespace
