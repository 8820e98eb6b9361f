// Writes a received frame as a PNG file (libpng), so a person can look at
// what the camera sent: Mono8 as 8-bit grey, Mono16 as 16-bit grey, BGRa8
// (the producer's processed colour format) as 8-bit RGB, and the 8-bit Bayer
// formats as their raw grey mosaic. Other formats are not written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace gentl_consumer {

struct frame_picture {
    std::size_t width = 0;
    std::size_t height = 0;
    /// PFNC value of the pixels.
    std::uint64_t pixel_format = 0;
    /// The frame's bytes; must hold width * height pixels.
    std::span<const std::uint8_t> data;
};

/// Bits per sample the PNG gets for a pixel format; 0 when it cannot be written.
unsigned png_bit_depth(std::uint64_t pixel_format);

/// An empty text on success, else why nothing (or no complete file) was written.
std::string write_png(const std::filesystem::path& file, const frame_picture& image);

} // namespace gentl_consumer
