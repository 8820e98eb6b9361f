// Readable names of pixel formats and the short image labels used in
// overlay texts and profiler scope names.
#pragma once

#include "img_pipe/img_descriptor.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace img_pipe {

/// The format's name ("Mono8", "BGRA32", ...); empty when it has none.
std::string_view fourcc_name(uint32_t fourcc) noexcept;

/// "[name] (width/height)"; an unnamed format shows its four characters.
void format_label(std::string& out, const image_key& key);

/// format_label, then " [size]" with the descriptor's size field.
void describe_image(std::string& out, const img::img_descriptor& img);

} // namespace img_pipe
