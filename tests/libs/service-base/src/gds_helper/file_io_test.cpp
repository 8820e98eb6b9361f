// Whole-file reads and writes, and the errors of missing folders, directories and full devices.
#include "gds_helper/file_io.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class file_io : public ::testing::Test {
protected:
    temp_folder folder_;
    const fs::path& dir_ = folder_.path();
};

TEST_F(file_io, write_then_read_round_trip)
{
    const std::string text("binary\0data\xFF", 12);
    ASSERT_TRUE(gds_helper::write_file(dir_ / "f", text.data(), text.size()));
    auto bytes = gds_helper::read_file(dir_ / "f");
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), text.size());
    EXPECT_EQ(std::memcmp(bytes->data(), text.data(), text.size()), 0);
}

TEST_F(file_io, write_truncates_and_zero_bytes_make_an_empty_file)
{
    ASSERT_TRUE(gds_helper::write_file(dir_ / "f", "long content", 12));
    ASSERT_TRUE(gds_helper::write_file(dir_ / "f", "", 0));
    auto bytes = gds_helper::read_file(dir_ / "f");
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->empty());
}

TEST_F(file_io, read_of_missing_file_reports_enoent)
{
    auto bytes = gds_helper::read_file(dir_ / "missing");
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), ENOENT);
}

TEST_F(file_io, read_of_a_directory_is_an_error_not_an_empty_file)
{
    // fopen succeeds on a directory and its end lies at LONG_MAX.
    auto bytes = gds_helper::read_file(dir_);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), EISDIR);
}

TEST_F(file_io, write_into_missing_folder_reports_enoent)
{
    auto result = gds_helper::write_file(dir_ / "no" / "f", "x", 1);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::error_code(ENOENT, std::generic_category()));
}

TEST_F(file_io, write_to_a_full_device_is_an_error)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // The data sits in the stdio buffer until close: the failure shows there.
    auto result = gds_helper::write_file("/dev/full", "x", 1);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::error_code(ENOSPC, std::generic_category()));
}

} // namespace
