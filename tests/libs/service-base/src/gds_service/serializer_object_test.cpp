// The blob of a device's software-feature settings: ids, the written bytes,
// what a blob applies (ranges checked value by value), malformed and
// truncated blobs, and the size limit of range values.
#include "gds_service/soft_prop_serialization/serializer_object.h"

#include "gds_helper/log_capture.h"
#include "gds_helper/logging_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>

namespace {

using namespace gds_service::soft_prop_serialization;

// Builds settings blobs through a serializer bound to plain fields, or by hand, and checks which
// values reach those fields. A blob has an 8-byte header ending in a 16-bit record count, then
// that many 16-byte records of id and value, then optionally a range section with its own 8-byte
// header and records of id, 16-bit length and bytes. Serializing reads the registered fields and
// deserializing writes them. Failures differ by part: broken fixed records refuse the whole blob,
// an unacceptable value skips just its record, and a damaged range section leaves the fixed values
// applied.
std::vector<std::byte> bytes(std::initializer_list<int> values)
{
    std::vector<std::byte> out;
    for (const int value : values)
        out.push_back(static_cast<std::byte>(value));
    return out;
}

// Copies the value's own memory, so the type sets the width: callers spell out std::uint16_t for a
// count, because a plain 2 would be an int and normally add four bytes. The byte order is the
// host's, which matches the expected blobs on a little-endian machine.
template <class T>
void append(std::vector<std::byte>& out, T value)
{
    const auto* raw = reinterpret_cast<const std::byte*>(&value);
    out.insert(out.end(), raw, raw + sizeof value);
}

// The settings of one device as the software features register them.
struct device_settings {
    // The starting values differ from the registered defaults and lie within their ranges, so a
    // test can tell an untouched field from a reset one, such as contrast 10 against its default
    // 0.
    bool tone_mapping_auto = false;
    float gamma = 2.0F;
    std::int32_t contrast = 10;
    float saturation = 50.0F;
    std::vector<std::byte> state;
    serializer_object serializer;

    // The serializer keeps the addresses of these members, and the lambdas capture this, so a
    // copied or moved device_settings would still read and write the original object.
    device_settings()
    {
        serializer.add_bool("ToneMappingAuto", &tone_mapping_auto, true);
        serializer.add_checked<float>("Gamma", &gamma, 0.01F, 4.0F, 1.0F);
        serializer.add_checked<std::int32_t>("Contrast", &contrast, -64, 255, 0);
        serializer.add_checked<float>("saturation", &saturation, 0.0F, 400.0F, 100.0F);
        serializer.add_range_entry(
            "TonemappingInternalState",
            [this](std::span<const std::byte> value) {
                // Any other length is dropped here, in the callback, and the state stays as it
                // was.
                if (value.size() == 16)
                    state.assign(value.begin(), value.end());
            },
            [this] { return state; }, [](std::string_view) {});
    }
};

class serializer_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Logging is set up before the capture starts, and the capture, being the later member, is
        // destroyed first.
        logging_ = set_up_quiet_logging(gds_helper::log::level::info);
        log_.emplace();
    }
    std::shared_ptr<gds_helper::log::log_control> logging_;
    std::optional<log_capture> log_;
};

TEST(serializer_ids, djb2_of_the_name_bytes)
{
    // The hash starts at 5381 and takes hash * 33 + byte per character: 'G' (71) gives 177644, the
    // next 'a' (97) gives 5862349, and so on. Saved blobs carry these ids instead of names, so a
    // changed hash would orphan their records.
    EXPECT_EQ(entry_id("Gamma"), 0x310D3ADAC8u);
    EXPECT_EQ(entry_id(""), 5381u);
    // Long names wrap modulo 2^64 instead of overflowing into anything else.
    std::uint64_t expected = 5381;
    // Unsigned arithmetic wraps by definition, and with this start value the eleventh character is
    // the first to pass 64 bits.
    for (int i = 0; i < 40; ++i)
        expected = expected * 33 + 'x';
    EXPECT_EQ(entry_id(std::string(40, 'x')), expected);
}

TEST_F(serializer_test, empty_and_range_only_serializers)
{
    serializer_object empty;
    EXPECT_EQ(empty.serialize_to_blob(), bytes({0xA7, 0x5B, 0x44, 0xEF, 0x01, 0x01, 0x00, 0x00}));

    // Range entries only: count 0, and the header is there even with nothing to save.
    serializer_object ranges_only;
    std::vector<std::byte> state;
    ranges_only.add_range_entry(
        "TonemappingInternalState", [&](std::span<const std::byte> value) { state.assign(value.begin(), value.end()); },
        [&] { return state; }, {});
    // The state is still empty, and an empty value gets no record, so the announced section size
    // is 0.
    EXPECT_EQ(ranges_only.serialize_to_blob(),
              bytes({0xA7, 0x5B, 0x44, 0xEF, 0x01, 0x01, 0x00, 0x00, 0xA8, 0x5B, 0x44, 0xEF, 0, 0, 0, 0}));

    // A blob of range values alone is applied too.
    state.assign(16, std::byte{7});
    const auto blob = ranges_only.serialize_to_blob();
    state.clear();
    EXPECT_TRUE(ranges_only.deserialize_from_blob(blob));
    EXPECT_EQ(state, std::vector<std::byte>(16, std::byte{7}));
}

TEST_F(serializer_test, written_blob_is_read_back_and_reset_restores_defaults)
{
    device_settings saved;
    saved.tone_mapping_auto = false;
    saved.gamma = 0.5F;
    saved.contrast = -5;
    saved.state.assign(16, std::byte{0x3C});
    const std::vector<std::byte> blob = saved.serializer.serialize_to_blob();
    // Header 8, four fixed records of 16, range header 8, then one range record with 10 bytes of
    // id and length and 16 of state: 106 bytes.
    ASSERT_EQ(blob.size(), 8u + 4 * 16 + 8 + 10 + 16);
    std::uint64_t first_id = 0;
    // Offset 8 is the first record's id, and records follow registration order. The copy avoids
    // reading a 64-bit value through a byte pointer that may not be aligned for it.
    std::memcpy(&first_id, blob.data() + 8, 8);
    EXPECT_EQ(first_id, entry_id("ToneMappingAuto"));

    device_settings loaded;
    ASSERT_TRUE(loaded.serializer.deserialize_from_blob(blob));
    EXPECT_FALSE(loaded.tone_mapping_auto);
    EXPECT_EQ(loaded.gamma, 0.5F);
    EXPECT_EQ(loaded.contrast, -5);
    EXPECT_EQ(loaded.state, saved.state);

    loaded.serializer.reset_to_defaults("Default");
    EXPECT_TRUE(loaded.tone_mapping_auto);
    EXPECT_EQ(loaded.gamma, 1.0F);
    EXPECT_EQ(loaded.contrast, 0);
    EXPECT_EQ(loaded.saturation, 100.0F);
}

TEST_F(serializer_test, values_out_of_range_nan_and_unknown_ids_are_ignored_one_by_one)
{
    struct row {
        const char* name;
        const char* entry;
        ser_entry_value value;
    };
    // A record carries no type, only an id and eight bytes, so each row must fill the member that
    // its entry reads.
    auto integer = [](std::int64_t v) { ser_entry_value value{}; value.integer = v; return value; };
    auto floating = [](double v) { ser_entry_value value{}; value.floating = v; return value; };
    // Contrast accepts -64 to 255 and gamma 0.01 to 4. NaN needs its own row because it compares
    // false with both limits, so a check that only asks "below or above" would let it through.
    const row rows[] = {
        {"contrast_300", "Contrast", integer(300)},
        {"contrast_-65", "Contrast", integer(-65)},
        {"gamma_nan", "Gamma", floating(std::numeric_limits<double>::quiet_NaN())},
        {"gamma_5", "Gamma", floating(5.0)},
        {"gamma_infinity", "Gamma", floating(std::numeric_limits<double>::infinity())},
        {"unknown_name", "NoSuchFeature", integer(1)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The sixth byte is 0 here where the serializer writes 1, and the blob is still accepted.
        std::vector<std::byte> blob = bytes({0xA7, 0x5B, 0x44, 0xEF, 0x01, 0x00});
        append<std::uint16_t>(blob, 2);
        append(blob, entry_id(r.entry));
        append(blob, r.value);
        append(blob, entry_id("saturation"));
        append(blob, floating(150.0));
        device_settings settings;
        EXPECT_TRUE(settings.serializer.deserialize_from_blob(blob));
        EXPECT_EQ(settings.contrast, 10);
        EXPECT_EQ(settings.gamma, 2.0F);
        EXPECT_EQ(settings.saturation, 150.0F); // the record after it still applies
    }
}

TEST_F(serializer_test, malformed_blobs_are_refused_whole)
{
    device_settings settings;
    struct row {
        const char* name;
        std::vector<std::byte> blob;
    };
    // The header announces two records, 40 bytes in all, but only 24 are there. The one present
    // holds a valid contrast of 3, so a reader that applied records before checking the length
    // would change the field from 10.
    std::vector<std::byte> short_records = bytes({0xA7, 0x5B, 0x44, 0xEF, 0x01, 0x00, 0x02, 0x00});
    append(short_records, entry_id("Contrast"));
    append<std::int64_t>(short_records, 3); // one record of the two announced
    // Seven bytes is one short of a header, and a count of 65535 would need 1048560 bytes of
    // records.
    const row rows[] = {
        {"empty", {}},
        {"seven_bytes", bytes({0xA7, 0x5B, 0x44, 0xEF, 0x01, 0x01, 0x00})},
        {"wrong_magic", bytes({0xA8, 0x5B, 0x44, 0xEF, 0x01, 0x01, 0x00, 0x00})},
        {"version_2", bytes({0xA7, 0x5B, 0x44, 0xEF, 0x02, 0x01, 0x00, 0x00})},
        {"records_cut_short", short_records},
        {"count_65535_with_nothing", bytes({0xA7, 0x5B, 0x44, 0xEF, 0x01, 0x01, 0xFF, 0xFF})},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(settings.serializer.deserialize_from_blob(r.blob));
        EXPECT_EQ(settings.contrast, 10);
    }
}

TEST_F(serializer_test, truncated_range_sections_apply_no_range_record)
{
    device_settings saved;
    saved.state.assign(16, std::byte{1});
    const std::vector<std::byte> whole = saved.serializer.serialize_to_blob();

    struct row {
        const char* name;
        std::size_t cut; // bytes taken off the end
        bool warned;
    };
    // Of the 106 bytes, the first 72 are the fixed part. Cutting 1 leaves 15 of the 16 value
    // bytes; cutting 30 leaves half a range header, which passes as no section and logs nothing;
    // cutting 16 leaves a record header with no value behind it.
    for (const row& r : {row{"last_byte_missing", 1, true}, row{"header_cut", 10 + 16 + 4, false},
                         row{"record_header_only", 16, true}}) {
        SCOPED_TRACE(r.name);
        log_->clear();
        device_settings loaded;
        const std::span<const std::byte> blob(whole.data(), whole.size() - r.cut);
        EXPECT_TRUE(loaded.serializer.deserialize_from_blob(blob));
        EXPECT_TRUE(loaded.state.empty());
        EXPECT_EQ(loaded.gamma, saved.gamma); // the fixed records were applied
        // The text is matched literally, spelling included, so it must change together with the
        // logged message.
        EXPECT_EQ(log_->text().find("Serialized span to small") != std::string::npos, r.warned) << log_->text();
    }

    // A record whose length runs past the announced size ends the walk.
    std::vector<std::byte> section = bytes({0xA8, 0x5B, 0x44, 0xEF, 12, 0, 0, 0});
    append(section, entry_id("TonemappingInternalState"));
    append<std::uint16_t>(section, 16);
    section.insert(section.end(), 16, std::byte{9});
    device_settings loaded;
    loaded.serializer.deserialize_range_entries_blob_from_span(section);
    EXPECT_TRUE(loaded.state.empty());
}

TEST_F(serializer_test, range_values_above_10000_bytes_are_left_out)
{
    // The two sizes sit on either side of the limit: 10000 is still written, 10001 is not.
    for (const std::size_t size : {std::size_t{10000}, std::size_t{10001}}) {
        SCOPED_TRACE(size);
        log_->clear();
        serializer_object serializer;
        std::vector<std::byte> value(size, std::byte{5});
        serializer.add_range_entry("Big", [](std::span<const std::byte>) {}, [&] { return value; }, {});
        const auto blob = serializer.serialize_to_blob();
        const bool written = size <= 10000;
        // Both headers, 16 bytes, are written either way. The accepted value adds its 10-byte
        // record header and itself, 10026 in all.
        EXPECT_EQ(blob.size(), 16u + (written ? 10 + size : 0));
        EXPECT_EQ(log_->text().find("error|Invalid size of serialized item id=" + std::to_string(entry_id("Big")) +
                                    ", size=10001.") != std::string::npos,
                  !written)
            << log_->text();
    }
}

} // namespace
