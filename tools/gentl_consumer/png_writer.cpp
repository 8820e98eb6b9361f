// PNG output of a frame through libpng's simplified write interface.
#include "png_writer.h"

#include <png.h>

#include <limits>
#include <vector>

namespace gentl_consumer {
namespace {

// png_bit_depth and frame_bytes_per_pixel both choose by these values. A new format needs a case
// in the first, one in the second unless it takes one byte, and a branch in write_png unless it is
// 8-bit grey.
constexpr std::uint64_t mono8 = 0x01080001;
constexpr std::uint64_t mono16 = 0x01100007;
constexpr std::uint64_t bayer_gr8 = 0x01080008;
constexpr std::uint64_t bayer_rg8 = 0x01080009;
constexpr std::uint64_t bayer_gb8 = 0x0108000A;
constexpr std::uint64_t bayer_bg8 = 0x0108000B;
constexpr std::uint64_t bgra8 = 0x02200017;

/// Bytes one pixel of a writable format takes in the frame.
std::size_t frame_bytes_per_pixel(std::uint64_t pixel_format)
{
    switch (pixel_format) {
    case bgra8:
        return 4;
    case mono16:
        return 2;
    default:
        // Unknown formats land here too, but write_png has already turned them away through a
        // depth of 0.
        return 1;
    }
}

} // namespace

unsigned png_bit_depth(std::uint64_t pixel_format)
{
    switch (pixel_format) {
    case mono8:
    case bayer_gr8:
    case bayer_rg8:
    case bayer_gb8:
    case bayer_bg8:
    case bgra8:
        return 8;
    case mono16:
        return 16;
    default:
        return 0;
    }
}

std::string write_png(const std::filesystem::path& file, const frame_picture& image)
{
    const unsigned depth = png_bit_depth(image.pixel_format);
    if (depth == 0)
        return "pixel format not written as PNG";
    // Zero must be refused before the next check divides by the width.
    if (image.width == 0 || image.height == 0 || image.width > std::numeric_limits<png_uint_32>::max() / 2 ||
        image.height > std::numeric_limits<png_uint_32>::max())
        return "no image geometry";
    const std::size_t bytes_per_pixel = frame_bytes_per_pixel(image.pixel_format);
    // Dividing avoids the overflow that width * height could have. 614400 bytes of mono16 at width
    // 640 hold 614400 / 2 / 640 = 480 rows, so height 481 is refused. The loops below rely on this
    // bound for their indexes.
    if (image.height > image.data.size() / bytes_per_pixel / image.width)
        return "the frame holds fewer bytes than its geometry";

    ::png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = depth == 16 ? PNG_FORMAT_LINEAR_Y : image.pixel_format == bgra8 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    const std::string name = file.string();
    int written = 0;
    if (depth == 16) {
        // The camera sends 16-bit pixels little-endian; libpng takes them in host order.
        std::vector<png_uint_16> samples(image.width * image.height);
        // Low byte first: 0x34 then 0x12 gives 0x1234 on a host of either byte order.
        for (std::size_t index = 0; index < samples.size(); ++index)
            samples[index] = static_cast<png_uint_16>(image.data[2 * index] | image.data[2 * index + 1] << 8);
        written = png_image_write_to_file(&png, name.c_str(), 0, samples.data(), 0, nullptr);
    } else if (image.pixel_format == bgra8) {
        // The fourth byte carries no transparency worth keeping: a picture, not an overlay.
        std::vector<png_byte> rgb(image.width * image.height * 3);
        for (std::size_t pixel = 0; pixel < image.width * image.height; ++pixel) {
            // Blue, green, red becomes red, green, blue: pixel 1 takes bytes 6, 5 and 4 into 3, 4
            // and 5.
            rgb[3 * pixel] = image.data[4 * pixel + 2];
            rgb[3 * pixel + 1] = image.data[4 * pixel + 1];
            rgb[3 * pixel + 2] = image.data[4 * pixel];
        }
        written = png_image_write_to_file(&png, name.c_str(), 0, rgb.data(), 0, nullptr);
    } else {
        // Row stride 0 means rows without padding, here as in the two calls above.
        written = png_image_write_to_file(&png, name.c_str(), 0, image.data.data(), 0, nullptr);
    }
    if (written == 0) {
        // The message lives in png, so it is copied before png_image_free.
        std::string why = png.message;
        png_image_free(&png);
        return why.empty() ? "libpng failed" : why;
    }
    return {};
}

} // namespace gentl_consumer
