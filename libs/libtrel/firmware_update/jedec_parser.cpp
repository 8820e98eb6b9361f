// Line-by-line state machine over a JEDEC fuse file.
#include "libtrel/firmware_update/jedec_file.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

namespace libtrel::firmware_update {

namespace {

// Turns the text of a fuse file into configuration pages, feature bytes, a usercode and a device,
// in one pass. Each non-empty line is sorted by its first characters, and the state left by the
// line before decides what an unrecognised line continues. The device name has to come before the
// fuse rows, because its page count limits how many rows are stored. Malformed rows and feature
// lines are still stored, zero-filled where short, while the first one is noted as the defect that
// the programmer later refuses.
constexpr std::size_t fuse_row_characters = 128;
constexpr std::size_t feature_row_characters = 64;
constexpr std::size_t feature_bit_characters = 16;
constexpr char end_of_text = '\x03';

enum class parse_state { start, fuse_row, usercode, after_feature_row, feature_bits, field, fuse_count };

class jedec_parser {
public:
    explicit jedec_parser(std::span<const std::uint8_t> bytes)
        : text_(reinterpret_cast<const char*>(bytes.data()), bytes.size()) {}

    jedec_file parse() {
        std::size_t position = 0;
        while (position < text_.size()) {
            const auto end = text_.find_first_of("\r\n", position);
            const auto line = text_.substr(position, end == std::string_view::npos ? std::string_view::npos
                                                                                    : end - position);
            ++line_number_;
            // Anything from the end-of-text character on, such as a checksum behind it, is not
            // parsed.
            if (!line.empty() && line.front() == end_of_text) {
                break;
            }
            // An empty line carries nothing for any rule; counting it as a
            // fuse row would shift every page after it.
            if (!line.empty()) {
                handle(line);
            }
            if (end == std::string_view::npos) {
                break;
            }
            position = end + 1;
            // CR, LF and CR LF each end one line. Without skipping the LF of a pair, it would
            // count as an empty line of its own and the line numbers in defects would be too high.
            if (text_[end] == '\r' && position < text_.size() && text_[position] == '\n') {
                ++position;
            }
        }
        return std::move(file_);
    }

private:
    void handle(std::string_view line) {
        // This test has to come first: the line after the feature row starts with 0 or 1 as well,
        // and would otherwise be stored as a fuse row and shift the pages after it.
        if (state_ == parse_state::after_feature_row) {
            read_feature_bits(line);
            state_ = parse_state::feature_bits;
        } else if (line.front() == '0' || line.front() == '1') {
            read_fuse_row(line);
            state_ = parse_state::fuse_row;
        } else if (line.starts_with("NOTE")) {
            read_device_name(line);
            state_ = parse_state::start;
        } else if (std::string_view{"GLC*D"}.find(line.front()) != std::string_view::npos) {
            state_ = parse_state::field;
        } else if (line.front() == 'U') {
            read_usercode(line);
            state_ = parse_state::usercode;
        } else if (line.front() == 'E') {
            read_feature_row(line.substr(1));
            state_ = parse_state::after_feature_row;
        } else if (line.starts_with("QF")) {
            state_ = parse_state::fuse_count;
        } else {
            continue_in_state(line);
        }
    }

    void continue_in_state(std::string_view line) {
        switch (state_) {
        case parse_state::feature_bits:
            read_feature_bits(line);
            break;
        // A line that follows a fuse row but starts with another character is counted as a row
        // too. A damaged row thus becomes a defect instead of vanishing and moving later pages
        // forward.
        case parse_state::fuse_row:
            read_fuse_row(line);
            break;
        case parse_state::usercode:
            read_usercode(line);
            break;
        case parse_state::start:
            read_device_name(line);
            break;
        default:
            break;
        }
    }

    void read_device_name(std::string_view line) {
        // NOTE lines without a device name leave the device found earlier untouched.
        if (line.find("DEVICE NAME:") == std::string_view::npos) {
            return;
        }
        const auto device = lookup_device_by_name(line);
        file_.device_type = device.device_type;
        file_.config_pages = device.config_pages;
    }

    void read_fuse_row(std::string_view line) {
        ++rows_;
        // Rows are counted across the whole file, so with 575 configuration pages row 576 and
        // later are dropped. Before a device is known the limit is 0 and no row is kept.
        if (rows_ > file_.config_pages) {
            return; // user flash, not part of the configuration
        }
        std::array<std::uint8_t, fuse_row_characters / 8> row{};
        if (!read_bits(line, fuse_row_characters, false, row)) {
            note_defect(fmt::format("fuse row {} is not {} binary digits", rows_, fuse_row_characters));
        }
        // A malformed row is appended as well, so that page n stays at byte n * 16.
        file_.config_data.insert(file_.config_data.end(), row.begin(), row.end());
    }

    void read_feature_row(std::string_view digits) {
        if (!read_bits(digits, feature_row_characters, true, file_.feature_row)) {
            note_defect(fmt::format("feature row is not {} binary digits", feature_row_characters));
        }
    }

    void read_feature_bits(std::string_view line) {
        if (!read_bits(line, feature_bit_characters, true, file_.feature_bits)) {
            note_defect(fmt::format("feature bits are not {} binary digits", feature_bit_characters));
        }
    }

    // The first `count` characters as bytes, eight characters per byte, first
    // character most significant (after reversing them when asked). Never
    // reads past the line; false when it is too short or holds other digits.
    static bool read_bits(std::string_view line, std::size_t count, bool reversed, std::span<std::uint8_t> out) {
        bool valid = line.size() >= count;
        std::string digits{line.substr(0, std::min(count, line.size()))};
        // Short lines are padded before the reversal, so in a reversed field the padding ends up
        // in the leading bytes. The size test above has already marked such a line invalid.
        digits.resize(count, '0');
        if (reversed) {
            std::reverse(digits.begin(), digits.end());
        }
        for (std::size_t i = 0; i < count; ++i) {
            const char c = digits[i];
            valid = valid && (c == '0' || c == '1');
            // Eight shifts replace whatever the byte held before. Unreversed, "10000001" gives
            // 0x81; the feature bits "0000000000000001" are reversed first and give 0x80, 0x00.
            out[i / 8] = static_cast<std::uint8_t>((out[i / 8] << 1) | (c == '1' ? 1 : 0));
        }
        return valid;
    }

    void read_usercode(std::string_view line) {
        auto text = line.substr(1);
        if (text.ends_with('*')) {
            text.remove_suffix(1);
        }
        // An H marks hexadecimal digits: "UH0000001A*" gives 0x1A. Without it the digits are
        // binary, so "U101*" gives 5.
        if (text.starts_with('H')) {
            file_.usercode = read_hex_usercode(text.substr(1));
            return;
        }
        std::uint32_t value = 0;
        // 32 binary digits fill the 32-bit value exactly; further ones are ignored.
        for (const char c : text.substr(0, 32)) {
            value = value * 2 + static_cast<std::uint32_t>(c - '0');
        }
        file_.usercode = value;
    }

    // Up to eight hexadecimal digits; none gives 0.
    static std::uint32_t read_hex_usercode(std::string_view digits) {
        std::uint32_t value = 0;
        for (const char c : digits.substr(0, 8)) {
            int nibble = -1;
            if (c >= '0' && c <= '9') {
                nibble = c - '0';
            } else if (c >= 'A' && c <= 'F') {
                nibble = c - 'A' + 10;
            } else if (c >= 'a' && c <= 'f') {
                nibble = c - 'a' + 10;
            }
            if (nibble < 0) {
                break;
            }
            value = (value << 4) | static_cast<std::uint32_t>(nibble);
        }
        return value;
    }

    void note_defect(std::string text) {
        // Later defects are dropped, since one malformed line often causes more.
        if (!file_.defect) {
            file_.defect = fmt::format("line {}: {}", line_number_, text);
        }
    }

    std::string_view text_;
    jedec_file file_;
    parse_state state_ = parse_state::start;
    std::uint32_t rows_ = 0;
    std::size_t line_number_ = 0;
};

} // namespace

jedec_file parse_jedec(std::span<const std::uint8_t> bytes) { return jedec_parser{bytes}.parse(); }

} // namespace libtrel::firmware_update
