// String descriptor decoding.
#include "libusb_wrapper/string_descriptor.h"

namespace libusb_wrapper {

namespace {

void append_latin1_as_utf8(std::string& text, std::uint8_t byte)
{
    // ASCII stays one byte; the rest take two, so 0xE9 becomes 0xC3 0xA9.
    if (byte < 0x80) {
        text.push_back(static_cast<char>(byte));
        return;
    }
    text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
    text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
}

} // namespace

expected<std::string> decode_string_descriptor(std::span<const std::uint8_t> reply)
{
    // A bare header is an error, but a header followed by a zero unit gives an empty text and
    // succeeds.
    if (reply.size() <= 2)
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));

    // An odd last byte is dropped: 255 bytes make 127 units, 126 of them text.
    const std::size_t unit_count = reply.size() / 2;
    std::string text;
    text.reserve(unit_count);
    // Unit 0 holds the descriptor's length and type.
    for (std::size_t i = 1; i < unit_count; ++i) {
        // The low byte comes first: 0x41 0x00 is 0x0041.
        const auto unit = static_cast<std::uint16_t>(reply[2 * i] | (reply[2 * i + 1] << 8));
        if (unit == 0)
            break;
        if (unit <= 0x00FF || unit >= 0xFF00)
            append_latin1_as_utf8(text, static_cast<std::uint8_t>(unit & 0xFF));
        else
            text.push_back('?');
    }
    return text;
}

} // namespace libusb_wrapper
