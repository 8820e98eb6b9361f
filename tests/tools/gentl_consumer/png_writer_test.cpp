// The test consumer's PNG output read back through libpng: grey formats stay
// grey, the processed BGRa8 colour format becomes RGB with its channels in
// the right places, and frames too short for their geometry are refused.
#include "png_writer.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace {

/// The file's pixels as 8-bit RGB, empty when libpng cannot read it.
std::vector<std::uint8_t> read_rgb(const std::filesystem::path& file, png_uint_32& width, png_uint_32& height)
{
    ::png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, file.c_str()) == 0)
        return {};
    png.format = PNG_FORMAT_RGB;
    width = png.width;
    height = png.height;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr) == 0)
        return {};
    return pixels;
}

class png_writer : public ::testing::Test {
protected:
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path file(const char* name)
    {
        std::filesystem::create_directories(folder_);
        return folder_ / name;
    }

private:
    std::filesystem::path folder_ = std::filesystem::temp_directory_path() /
                                    ("png-writer-" + std::to_string(::getpid()));
};

TEST_F(png_writer, bgra8_becomes_rgb_with_each_channel_in_its_place)
{
    constexpr std::uint64_t bgra8 = 0x02200017;
    // Pure blue, pure green, pure red, then a mixed pixel whose alpha is 0.
    const std::array<std::uint8_t, 16> frame{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 0};
    const auto path = file("colour.png");
    ASSERT_EQ(gentl_consumer::write_png(path, {2, 2, bgra8, frame}), "");
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    const std::vector<std::uint8_t> rgb = read_rgb(path, width, height);
    EXPECT_EQ(width, 2u);
    EXPECT_EQ(height, 2u);
    EXPECT_EQ(rgb, (std::vector<std::uint8_t>{0, 0, 255, 0, 255, 0, 255, 0, 0, 30, 20, 10}));
}

TEST_F(png_writer, grey_formats_are_written_and_short_or_unknown_frames_are_refused)
{
    constexpr std::uint64_t mono8 = 0x01080001;
    const std::array<std::uint8_t, 4> grey{0, 85, 170, 255};
    const auto path = file("grey.png");
    ASSERT_EQ(gentl_consumer::write_png(path, {2, 2, mono8, grey}), "");
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    EXPECT_EQ(read_rgb(path, width, height),
              (std::vector<std::uint8_t>{0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}));

    struct row {
        const char* name;
        gentl_consumer::frame_picture picture;
        const char* why;
    };
    const std::array<std::uint8_t, 15> short_colour{};
    for (const row& r :
         {row{"a BGRa8 frame one byte short", {2, 2, 0x02200017, short_colour}, "fewer bytes than its geometry"},
          row{"a format without a picture form", {2, 2, 0x0110000F, grey}, "pixel format not written as PNG"},
          row{"no geometry", {0, 2, mono8, grey}, "no image geometry"}}) {
        const std::string why = gentl_consumer::write_png(file("refused.png"), r.picture);
        EXPECT_NE(why.find(r.why), std::string::npos) << r.name << ": " << why;
    }
}

} // namespace
