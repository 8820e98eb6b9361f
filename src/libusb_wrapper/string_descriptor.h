// Decoding of USB string descriptors (UTF-16LE code units) into text.
// Latin-1 units keep their character, the full-width forms 0xFF00..0xFFFF
// fold to their low byte, every other unit becomes '?'; characters above
// 0x7F are written as UTF-8 so that the text is always valid UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "libusb_wrapper/usb_expected.h"

namespace libusb_wrapper {

// The language id asked for, and the reply buffer of one string request.
inline constexpr std::uint16_t string_descriptor_language_id = 0x0409;
inline constexpr std::uint16_t string_descriptor_request_length = 255;

// The reply as received (2-byte header first). Replies of 2 bytes or less
// fail with invalid_argument. Decoding stops at the first unit 0.
expected<std::string> decode_string_descriptor(std::span<const std::uint8_t> reply);

} // namespace libusb_wrapper
