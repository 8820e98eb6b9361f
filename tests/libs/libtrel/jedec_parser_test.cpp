// JEDEC fuse files, written by the tests' own generator, through the parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware_camera/jedec_writer.h"
#include "libtrel/firmware_update/jedec_file.h"

namespace {

using firmware_camera::jedec_config_data;
using firmware_camera::jedec_layout;
using firmware_camera::make_jedec;
using libtrel::firmware_update::jedec_file;
using libtrel::firmware_update::parse_jedec;

// Hands the characters to the parser as bytes without copying them, with the length given
// explicitly, so zero bytes in the text would not cut it short.
jedec_file parse(const std::string& text) {
    return parse_jedec({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// A row of 128 fuses makes a page of 16 bytes, so 2175 rows give 34800 bytes. The 512 user rows
// that follow go beyond the page count of the part and are left out.
TEST(ParseJedec, ConfigurationRowsBecomePagesAndUserFlashIsDropped) {
    jedec_layout layout;
    layout.device_line = "NOTE DEVICE NAME:\tLCMXO2-1200HC-4TG100C*";
    layout.config_rows = 2175;
    layout.user_rows = 512;
    const auto file = parse(make_jedec(layout));
    EXPECT_EQ(file.device_type, 3);
    EXPECT_EQ(file.config_pages, 2175u);
    EXPECT_EQ(file.config_data.size(), 34800u);
    EXPECT_EQ(file.config_data, jedec_config_data(layout.seed, 2175));
    EXPECT_EQ(file.usercode, 31u);
    // The dereference is evaluated only if the check fails, which is exactly when the optional
    // holds a value.
    EXPECT_FALSE(file.defect) << *file.defect;
}

// Each variant has to give the result of the default file, including those without the end-of-text
// character, where parsing ends with the input.
TEST(ParseJedec, LineEndsAndEndOfTextGiveTheSameResult) {
    const auto reference = parse(make_jedec({}));
    struct row {
        const char* name;
        std::string line_end;
        bool end_of_text;
    };
    for (const auto& r : {row{"CR LF", "\r\n", true}, row{"LF", "\n", true}, row{"CR", "\r", true},
                          row{"no end-of-text", "\r\n", false}, row{"LF, no end-of-text", "\n", false}}) {
        jedec_layout layout;
        layout.line_end = r.line_end;
        layout.end_of_text = r.end_of_text;
        const auto file = parse(make_jedec(layout));
        EXPECT_EQ(file.device_type, 0) << r.name;
        EXPECT_EQ(file.config_data, reference.config_data) << r.name;
        EXPECT_EQ(file.config_data.size(), 575u * 16) << r.name;
        EXPECT_EQ(file.usercode, reference.usercode) << r.name;
        EXPECT_EQ(file.feature_row, reference.feature_row) << r.name;
        EXPECT_EQ(file.feature_bits, reference.feature_bits) << r.name;
    }
}

// The page count comes from the device line, so rows that arrive before it have no limit to be
// measured against and are dropped. The part itself is still recognised.
TEST(ParseJedec, RowsBeforeTheDeviceLineAreNotConfiguration) {
    jedec_layout layout;
    layout.rows_before_device_line = true;
    const auto file = parse(make_jedec(layout));
    EXPECT_EQ(file.device_type, 0);
    EXPECT_TRUE(file.config_data.empty());
}

// An H after the U announces hexadecimal digits, otherwise the digits are binary: 29 zeros and
// "101" make 32 bits with the value 5. The closing asterisk may be absent, and unreadable or empty
// digits give 0.
TEST(ParseJedec, UsercodeLines) {
    struct row {
        std::string line;
        std::uint32_t expected;
    };
    const std::vector<row> rows = {
        {"UH0000001F*", 31},
        {"UHDEADBEEF*", 0xDEADBEEF},
        {"UH0000001F", 31},
        {"U" + std::string(29, '0') + "101*", 5},
        {"U" + std::string(32, '1') + "*", 0xFFFFFFFF},
        {"UHXYZ*", 0},
        {"U*", 0},
    };
    for (const auto& r : rows) {
        jedec_layout layout;
        layout.usercode_line = r.line;
        EXPECT_EQ(parse(make_jedec(layout)).usercode, r.expected) << r.line;
    }
}

// The whole line is reversed first and then packed with the highest bit first, so the leading
// "1001" becomes 0x90.
TEST(ParseJedec, FeatureRowAndBitsAreReversed) {
    const auto file = parse(make_jedec({}));
    // "E" + 60 zeros + "1001", reversed: "1001" + 60 zeros.
    EXPECT_EQ(file.feature_row, (std::array<std::uint8_t, 8>{0x90, 0, 0, 0, 0, 0, 0, 0}));
    // "0000010001100000" reversed: "0000011000100000".
    EXPECT_EQ(file.feature_bits, (std::array<std::uint8_t, 2>{0x06, 0x20}));
}

TEST(ParseJedec, EndOfTextStopsParsing) {
    auto text = make_jedec({});
    // This line stands after the end-of-text character. If it were read, the usercode would become
    // 0xAA instead of 31.
    text += "UH000000AA*\r\n";
    EXPECT_EQ(parse(text).usercode, 31u);
}

// A bad line sets the defect, but the file is still returned. A short or unreadable fuse row keeps
// its place as a page of 16 bytes, so two rows give 32 bytes even if the second is short. Feature
// lines add nothing to config_data.
TEST(ParseJedec, MalformedLinesAreRecordedAndNeverReadPast) {
    const std::string row(128, '1');
    struct row_case {
        const char* name;
        std::string body;
        bool defect;
        std::size_t bytes;
    };
    const std::string head = "NOTE DEVICE NAME: LCMXO2-256*\nL000000\n";
    const std::vector<row_case> rows = {
        {"short fuse row", head + row + "\n0101\n", true, 32},
        {"other digit in a fuse row", head + row.substr(0, 100) + "2" + row.substr(101) + "\n", true, 16},
        {"short feature row", head + row + "\nE0101\n0000010001100000*\n", true, 16},
        {"short feature bits", head + row + "\nE" + std::string(64, '0') + "\n01*\n", true, 16},
        {"well-formed", head + row + "\n" + row + "\n*\n", false, 32},
        {"empty lines between rows are skipped", head + row + "\n\n\n" + row + "\n", false, 32},
    };
    for (const auto& r : rows) {
        const auto file = parse(r.body);
        EXPECT_EQ(file.defect.has_value(), r.defect) << r.name;
        EXPECT_EQ(file.config_data.size(), r.bytes) << r.name;
    }
}

// The 575 full rows use up all pages of the 256 part. The short row after them belongs to user
// flash and would be a defect only inside the configuration.
TEST(ParseJedec, ShortRowsInUserFlashDoNotMatter) {
    std::string text = "NOTE DEVICE NAME: LCMXO2-256*\nL000000\n";
    for (int i = 0; i < 575; ++i) {
        text += std::string(128, '0') + "\n";
    }
    text += "01\n";
    const auto file = parse(text);
    EXPECT_FALSE(file.defect);
    EXPECT_EQ(file.config_data.size(), 575u * 16);
}

// Type 10 is the value for a part that was not recognised. The last input is the end-of-text
// character on its own.
TEST(ParseJedec, EmptyAndUnrelatedInputGiveAnEmptyFile) {
    for (const std::string& text : std::vector<std::string>{"", "\r\n\r\n", "hello\nworld", std::string(1, '\x03')}) {
        const auto file = parse(text);
        EXPECT_EQ(file.device_type, 10);
        EXPECT_TRUE(file.config_data.empty());
        EXPECT_EQ(file.usercode, 0u);
    }
}

} // namespace
