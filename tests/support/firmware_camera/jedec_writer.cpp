// Synthetic JEDEC fuse files.
#include "firmware_camera/jedec_writer.h"

namespace firmware_camera {

// Produces predictable fuse data and the JEDEC text that carries it, so a test can compare what
// was programmed with bytes computed from the same seed. Both the raw data and the text take their
// rows from this function, which keeps them in step.
std::vector<std::uint8_t> jedec_row_bytes(std::uint8_t seed, std::uint32_t row) {
    std::vector<std::uint8_t> bytes(16);
    for (std::uint32_t i = 0; i < 16; ++i) {
        // The sum is cut to a byte: seed 1, row 2, index 3 gives 31 + 14 + 39 = 84. The shifted
        // term keeps row 256 from repeating row 0, as 256 * 7 is 0 modulo 256.
        bytes[i] = static_cast<std::uint8_t>(seed * 31 + row * 7 + i * 13 + (row >> 8));
    }
    return bytes;
}

std::vector<std::uint8_t> jedec_config_data(std::uint8_t seed, std::uint32_t rows) {
    std::vector<std::uint8_t> data;
    for (std::uint32_t row = 0; row < rows; ++row) {
        const auto bytes = jedec_row_bytes(seed, row);
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    return data;
}

namespace {

std::string bits_of(const std::vector<std::uint8_t>& bytes) {
    std::string bits;
    for (const auto b : bytes) {
        // Highest bit first: 0x05 becomes 00000101.
        for (int bit = 7; bit >= 0; --bit) {
            bits.push_back(((b >> bit) & 1) != 0 ? '1' : '0');
        }
    }
    return bits;
}

} // namespace

std::string make_jedec(const jedec_layout& layout) {
    const auto& nl = layout.line_end;
    std::string rows;
    // User rows continue the numbering after the configuration rows.
    for (std::uint32_t row = 0; row < layout.config_rows + layout.user_rows; ++row) {
        rows += bits_of(jedec_row_bytes(layout.seed, row));
        rows += nl;
    }
    rows += "*" + nl;

    std::string text = "\x02" + nl + "NOTE Synthetic test file*" + nl;
    if (!layout.rows_before_device_line) {
        text += layout.device_line + nl;
    }
    // A row is 16 bytes, hence 128 fuses; three rows give QF384.
    text += "QP32*" + nl + "QF" + std::to_string((layout.config_rows + layout.user_rows) * 128) + "*" + nl + "G0*" + nl +
            "F0*" + nl + "L000000" + nl + rows;
    if (layout.rows_before_device_line) {
        text += layout.device_line + nl;
    }
    text += "C1234*" + nl;
    text += "E" + std::string(60, '0') + "1001" + nl + "0000010001100000*" + nl;
    text += layout.usercode_line + nl;
    if (layout.end_of_text) {
        // The literal is split because the hex escape would otherwise take ABCD as further digits.
        text += "\x03" "ABCD" + nl;
    }
    return text;
}

} // namespace firmware_camera
