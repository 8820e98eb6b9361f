// The software-property settings blob: entry ids, the exact bytes written,
// values refused one by one, blobs refused as a whole, the range section and
// resetting to defaults.
#include "gds_service/soft_prop_serialization/serializer_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "gds_helper/log_capture.h"
#include "gds_helper/logging_fixture.h"
#include "gds_service/image_setting_traits.h"
#include "gds_service/soft_prop_serialization/ser_header.h"

namespace {

using namespace gds_service::soft_prop_serialization;
using bytes = std::vector<std::byte>;

// Checks serializer_object against blobs built by hand with the put helpers, so that the format is
// pinned down independently of the code that writes it. A blob is an 8-byte header, then 16-byte
// fixed records of id and value, then an optional range section with its own 8-byte header and
// records of varying length. Settings are registered with a serializer by name; serializing calls
// their getters, and deserializing looks up the id and calls the setter. A bad value costs one
// record, a bad range section costs the ranges, and a bad header or count costs the whole blob.
struct small_int_traits {
    static constexpr int min = 0;
    static constexpr int max = 10;
    static constexpr int default_value = 0;
};

// std::byte takes no plain integers in an initializer list, so the values come in as unsigned and
// are cast one by one.
bytes make_bytes(std::initializer_list<unsigned> values)
{
    bytes out;
    for (const unsigned v : values)
        out.push_back(static_cast<std::byte>(v));
    return out;
}

// Appends sizeof(T) bytes, lowest first, by shifting and not by copying memory, so the result does
// not depend on the host's byte order. The argument's type sets the width: a uint16_t of 0x1A
// gives 1A 00, a uint32_t gives 1A 00 00 00.
template <typename T>
void put_le(bytes& out, T value)
{
    auto bits = static_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i, bits >>= 8)
        out.push_back(static_cast<std::byte>(bits & 0xFF));
}

// A blob as another writer (or a damaged file) may have made it.
bytes blob_header(std::uint16_t count, std::uint8_t range_flag = 1, std::uint32_t magic = ser_header::magic_value,
                  std::uint8_t version = 1)
{
    // The parameter types are the format: 4 bytes of magic, 1 of version, 1 of range flag and 2 of
    // record count make 8. Tests below rely on these offsets, with the flag at byte 5 and the
    // count at bytes 6 and 7.
    bytes out;
    put_le(out, magic);
    put_le(out, version);
    put_le(out, range_flag);
    put_le(out, count);
    return out;
}

// Adds one fixed record of 16 bytes, 8 for the id and 8 for the value. The count in the header is
// not touched, so the caller has to announce the record there.
void put_fixed(bytes& out, std::string_view name, const ser_entry_value& value)
{
    put_le(out, make_entry_id(name));
    out.insert(out.end(), value.bytes.begin(), value.bytes.end());
}

// The announced size is passed apart from the records so that a test can let the two disagree.
void put_range_section(bytes& out, const bytes& records, std::uint32_t announced)
{
    put_le(out, ser_header_range_entries::magic_value);
    put_le(out, announced);
    out.insert(out.end(), records.begin(), records.end());
}

// A record costs 10 bytes, 8 of id and 2 of length, plus its value. The length field has 16 bits,
// so a value above 65535 bytes would wrap here.
void put_range_record(bytes& out, std::string_view name, const bytes& value)
{
    put_le(out, make_entry_id(name));
    put_le(out, static_cast<std::uint16_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

// The settings of one camera, registered as its software features do.
struct settings {
    bool tone_mapping_auto = true;
    float gamma = 1.0f;
    int contrast = 0;
    float saturation = 100.0f;
    bytes state;
    // Counts setter calls, which tells a setter that was not called from one that was handed an
    // empty value.
    int state_writes = 0;

    // The serializer gets pointers and references to the members and lambdas holding this, and
    // reads them anew at each serialization. The object must therefore stay in place, neither
    // moved nor destroyed, for as long as the serializer is used.
    void register_with(serializer_object& serializer)
    {
        // The template argument is the default that reset_to_defaults puts back.
        serializer.add_bool<true>("ToneMappingAuto", &tone_mapping_auto);
        // The limits and defaults the service saves these settings with.
        serializer.add_checked<img_lib::gamma>("Gamma", std::atomic_ref(gamma));
        serializer.add_checked<img_lib::contrast>("Contrast", std::atomic_ref(contrast));
        // The lower-case spelling matters: ids are hashed from the exact characters, so a capital
        // S would give another id and stored records would no longer be found.
        serializer.add_checked<img_lib::saturation>("saturation", std::atomic_ref(saturation));
        serializer.add_range_entry(
            "TonemappingInternalState",
            [this](std::span<const std::byte> value) {
                state.assign(value.begin(), value.end());
                ++state_writes;
            },
            [this] { return state; }, [](std::string_view) {});
    }
};

class SerializerObjectTest : public ::testing::Test {
protected:
    // Logging is set up once for the whole suite at warn level; tests that look at messages open
    // their own log_capture around the call.
    static void SetUpTestSuite() { logging_ = set_up_quiet_logging(gds_helper::log::level::warn); }
    static void TearDownTestSuite() { logging_.reset(); }

    static inline std::shared_ptr<gds_helper::log::log_control> logging_;
};

// The hash starts at 5381 and for each byte multiplies by 33 and adds the byte. For Gamma the
// first step is 5381 * 33 + 71 = 177644, the second 177644 * 33 + 97 = 5862349, and after five
// steps it reaches 0x310D3ADAC8. Stored blobs carry these ids, so a changed hash would make their
// records unknown.
TEST(EntryIdTest, IsDjb2OfTheNameWrappingModulo2To64)
{
    // Holds the function to being usable at compile time, as well as to its result.
    static_assert(make_entry_id("Gamma") == 0x310D3ADAC8);
    struct row {
        std::string name;
        std::uint64_t id;
    };
    const row rows[] = {
        {"", 5381},
        {"Gamma", 0x310D3ADAC8},
        {"ColorTransformation_Idx_8", 0x0C54AC87D1530536},
        // Bytes above 0x7F count as 0..255, never as negative chars.
        {std::string(20, '\xFF'), 0xE85205F78BACE5B1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(make_entry_id(r.name), r.id);
    }
    // The two names differ in the case of one letter, M against m, and must stay two entries.
    EXPECT_NE(make_entry_id("ToneMappingGlobalBrightness"), make_entry_id("TonemappingGlobalBrightness"));
}

TEST(EntryValueTest, EncodesLittleEndian)
{
    // -5 is 0xFFFFFFFFFFFFFFFB in two's complement, so the low byte FB comes first.
    EXPECT_EQ(ser_entry_value::from_int64(-5).bytes, (std::array<std::byte, 8>{
        std::byte{0xFB}, std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF},
        std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF}}));
    // A double travels as its IEEE 754 bit pattern and is not converted to a number: 1.0 reads as
    // 0x3FF0000000000000, not as 1.
    EXPECT_EQ(ser_entry_value::from_double(1.0).as_int64(), 0x3FF0000000000000);
    EXPECT_EQ(ser_entry_value::from_bool(true).as_int64(), 1);
    EXPECT_EQ(ser_entry_value::from_int64(std::numeric_limits<std::int64_t>::min()).as_int64(),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(ser_entry_value::from_double(-0.25).as_double(), -0.25);
}

TEST_F(SerializerObjectTest, WritesTheExactBytes)
{
    serializer_object empty;
    // Without entries the blob is the bare header: magic, version 1, range flag 1 and count 0. The
    // flag is set even though no range section follows, so a reader has to accept the flag at the
    // end of the data.
    EXPECT_EQ(empty.serialize_to_blob(), make_bytes({0xA7, 0x5B, 0x44, 0xEF, 0x01, 0x01, 0x00, 0x00}));

    serializer_object serializer;
    bool enabled = true;
    bytes state = make_bytes({0xAA, 0xBB});
    serializer.add_bool<false>("ToneMappingEnable", &enabled);
    serializer.add_range_entry(
        "TonemappingInternalState", [](std::span<const std::byte>) {}, [&] { return state; },
        [](std::string_view) {});
    bytes expected = blob_header(1);
    put_fixed(expected, "ToneMappingEnable", ser_entry_value::from_int64(1));
    bytes records;
    put_range_record(records, "TonemappingInternalState", state);
    // The announced size covers the records and not the section's own header. Here it is 8 + 2 + 2
    // = 12, and the whole blob has 8 + 16 + 8 + 12 = 44 bytes.
    put_range_section(expected, records, static_cast<std::uint32_t>(records.size()));
    EXPECT_EQ(serializer.serialize_to_blob(), expected);

    // Range entries that are all empty still get their header.
    state.clear();
    // An empty value gets no record at all, not one of length 0, so the section announces 0 bytes
    // and the blob ends after 8 + 16 + 8 = 32.
    bytes header_only = blob_header(1);
    put_fixed(header_only, "ToneMappingEnable", ser_entry_value::from_int64(1));
    put_range_section(header_only, {}, 0);
    EXPECT_EQ(serializer.serialize_to_blob(), header_only);
}

TEST_F(SerializerObjectTest, ValuesSurviveARoundTrip)
{
    serializer_object saved;
    settings before;
    before.register_with(saved);
    // Changed after registration, so the blob shows that getters run when it is written. The new
    // values all differ from the defaults in the second settings object, so a value that was not
    // loaded would be noticed.
    before.tone_mapping_auto = false;
    before.gamma = 2.5f;
    before.contrast = -5;
    before.saturation = 0.0f;
    before.state = bytes(16, std::byte{0x5A});
    const bytes blob = saved.serialize_to_blob();

    serializer_object loaded;
    settings after;
    after.register_with(loaded);
    ASSERT_TRUE(loaded.deserialize_from_blob(blob));
    EXPECT_FALSE(after.tone_mapping_auto);
    EXPECT_EQ(after.gamma, 2.5f);
    EXPECT_EQ(after.contrast, -5);
    EXPECT_EQ(after.saturation, 0.0f);
    EXPECT_EQ(after.state, before.state);
}

TEST_F(SerializerObjectTest, RefusedValuesLeaveTheirTargetAlone)
{
    struct row {
        const char* name;
        std::string_view entry;
        ser_entry_value value;
    };
    const row rows[] = {
        {"contrast above the range", "Contrast", ser_entry_value::from_int64(300)},
        {"contrast below the range", "Contrast", ser_entry_value::from_int64(-65)},
        // 2^32 + 5 would be 5 once narrowed to 32 bits.
        {"contrast that would wrap into the range", "Contrast", ser_entry_value::from_int64((std::int64_t{1} << 32) + 5)},
        {"gamma above the range", "Gamma", ser_entry_value::from_double(4.0001)},
        {"gamma below the range", "Gamma", ser_entry_value::from_double(0.0)},
        {"gamma NaN", "Gamma", ser_entry_value::from_double(std::nan(""))},
        {"gamma infinite", "Gamma", ser_entry_value::from_double(std::numeric_limits<double>::infinity())},
        {"gamma far beyond float", "Gamma", ser_entry_value::from_double(1e300)},
        {"unknown entry", "NoSuchFeature", ser_entry_value::from_int64(1)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        serializer_object serializer;
        settings values;
        // Both start values are admissible but not defaults, so a refused record that reset its
        // target would fail here as well as one that was applied.
        values.gamma = 2.0f;
        values.contrast = 7;
        values.register_with(serializer);
        bytes blob = blob_header(2);
        put_fixed(blob, r.entry, r.value);
        // A good record after the refused one is still applied.
        put_fixed(blob, "saturation", ser_entry_value::from_double(50.0));
        // A refused or unknown record does not make the call fail; true means that the blob as a
        // whole could be read.
        EXPECT_TRUE(serializer.deserialize_from_blob(blob));
        EXPECT_EQ(values.gamma, 2.0f);
        EXPECT_EQ(values.contrast, 7);
        EXPECT_EQ(values.saturation, 50.0f);
    }
}

TEST_F(SerializerObjectTest, RangeEdgesAreAccepted)
{
    serializer_object serializer;
    settings values;
    values.register_with(serializer);
    bytes blob = blob_header(3, 0);
    // The range ends belong to the range: -64 is taken where -65 is refused, and gamma 4.0 where
    // 4.0001 is refused.
    put_fixed(blob, "Contrast", ser_entry_value::from_int64(-64));
    put_fixed(blob, "Gamma", ser_entry_value::from_double(4.0));
    put_fixed(blob, "ToneMappingAuto", ser_entry_value::from_int64(-7));
    ASSERT_TRUE(serializer.deserialize_from_blob(blob));
    EXPECT_EQ(values.contrast, -64);
    EXPECT_EQ(values.gamma, 4.0f);
    EXPECT_TRUE(values.tone_mapping_auto);
}

TEST_F(SerializerObjectTest, BlobsThatAreNotOursAreRefusedWhole)
{
    // Two records are announced, which needs 8 + 32 = 40 bytes, but only 24 are there.
    bytes short_of_records = blob_header(2);
    put_fixed(short_of_records, "Contrast", ser_entry_value::from_int64(9));
    // The count 0xFFFF calls for 8 + 65535 * 16 = 1048568 bytes, so the size has to be checked
    // before records are read.
    bytes huge_count = blob_header(0xFFFF);
    put_fixed(huge_count, "Contrast", ser_entry_value::from_int64(9));
    // One above the header's own magic 0xEF445BA7.
    bytes wrong_magic = blob_header(1, 1, 0xEF445BA8);
    put_fixed(wrong_magic, "Contrast", ser_entry_value::from_int64(9));
    bytes wrong_version = blob_header(1, 1, ser_header::magic_value, 2);
    put_fixed(wrong_version, "Contrast", ser_entry_value::from_int64(9));

    struct row {
        const char* name;
        bytes blob;
    };
    const row rows[] = {
        {"empty", {}},
        {"seven bytes", make_bytes({0xA7, 0x5B, 0x44, 0xEF, 0x01, 0x01, 0x00})},
        {"wrong magic", wrong_magic},
        {"wrong version", wrong_version},
        {"short of its records", short_of_records},
        {"count far beyond the data", huge_count},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        serializer_object serializer;
        settings values;
        values.register_with(serializer);
        EXPECT_FALSE(serializer.deserialize_from_blob(r.blob));
        // A contrast of 9 is admissible, so the 0 shows that header and size are checked before
        // the first record is applied, even where that record is complete.
        EXPECT_EQ(values.contrast, 0);
    }
}

TEST_F(SerializerObjectTest, RangeOnlyBlobIsReadForItsRanges)
{
    serializer_object saved;
    bytes state = bytes(16, std::byte{0x11});
    saved.add_range_entry(
        "TonemappingInternalState", [](std::span<const std::byte>) {}, [&] { return state; },
        [](std::string_view) {});
    const bytes blob = saved.serialize_to_blob();
    ASSERT_GE(blob.size(), 8u);
    // Bytes 6 and 7 are the count of fixed records. At 0 the range section begins directly behind
    // the header, at byte 8.
    EXPECT_EQ(blob[6], std::byte{0});
    EXPECT_EQ(blob[7], std::byte{0});

    serializer_object loaded;
    bytes applied;
    loaded.add_range_entry(
        "TonemappingInternalState", [&](std::span<const std::byte> v) { applied.assign(v.begin(), v.end()); },
        [] { return bytes(); }, [](std::string_view) {});
    EXPECT_TRUE(loaded.deserialize_from_blob(blob));
    EXPECT_EQ(applied, state);
}

TEST_F(SerializerObjectTest, RangeSectionsThatDoNotHoldTogetherApplyNothing)
{
    bytes good_record;
    // This record has 8 + 2 + 16 = 26 bytes, 0x1A in hex, which is the size the sections below
    // vary.
    put_range_record(good_record, "TonemappingInternalState", bytes(16, std::byte{0x22}));

    struct row {
        const char* name;
        bytes section;
        // A warning is expected where the announced size exceeds what follows; the other rows are
        // dropped in silence.
        bool warns;
    };
    bytes over_announced;
    put_range_section(over_announced, good_record, static_cast<std::uint32_t>(good_record.size() + 1));
    bytes huge_announced;
    put_range_section(huge_announced, good_record, 0xFFFFFFFF);
    // Six of the header's eight bytes: the magic is whole, but the size breaks off after its
    // second byte.
    bytes truncated_header = make_bytes({0xA8, 0x5B, 0x44, 0xEF, 0x1A, 0x00});
    bytes wrong_magic;
    put_le(wrong_magic, std::uint32_t{0xEF445BA7});
    put_le(wrong_magic, static_cast<std::uint32_t>(good_record.size()));
    wrong_magic.insert(wrong_magic.end(), good_record.begin(), good_record.end());
    // A record whose length runs past the announced size ends the walk.
    bytes long_record;
    put_le(long_record, make_entry_id("TonemappingInternalState"));
    // The length claims 17 bytes where 16 follow. The section's announced size is right, so the
    // fault shows up when the record itself is walked, not in the size check.
    put_le(long_record, std::uint16_t{17});
    long_record.resize(long_record.size() + 16, std::byte{0x33});
    bytes overlong;
    put_range_section(overlong, long_record, static_cast<std::uint32_t>(long_record.size()));

    const row rows[] = {
        {"size above what follows", over_announced, true},
        {"size of 4 GiB", huge_announced, true},
        {"truncated range header", truncated_header, false},
        {"wrong range magic", wrong_magic, false},
        {"record longer than the section", overlong, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        serializer_object serializer;
        settings values;
        values.register_with(serializer);
        bytes blob = blob_header(1);
        put_fixed(blob, "Contrast", ser_entry_value::from_int64(12));
        blob.insert(blob.end(), r.section.begin(), r.section.end());
        log_capture log;
        EXPECT_TRUE(serializer.deserialize_from_blob(blob));
        EXPECT_EQ(values.contrast, 12) << "fixed records are applied first";
        EXPECT_EQ(values.state_writes, 0);
        // The message is compared word for word, so a change to its wording in the service has to
        // be made here too.
        EXPECT_EQ(log.text().find("Serialized span to small for specified ser_header_range_entries::size=") !=
                      std::string::npos,
                  r.warns)
            << log.text();
    }
}

TEST_F(SerializerObjectTest, RangeRecordsOfUnknownEntriesAreSkipped)
{
    bytes records;
    // To reach the second record the reader must step over this one by its length, 10 + 3 = 13
    // bytes.
    put_range_record(records, "Unknown", make_bytes({1, 2, 3}));
    put_range_record(records, "TonemappingInternalState", bytes(16, std::byte{0x44}));
    bytes blob = blob_header(0);
    put_range_section(blob, records, static_cast<std::uint32_t>(records.size()));
    serializer_object serializer;
    settings values;
    values.register_with(serializer);
    EXPECT_TRUE(serializer.deserialize_from_blob(blob));
    EXPECT_EQ(values.state, bytes(16, std::byte{0x44}));

    // Without the range flag the section is not looked at.
    blob[5] = std::byte{0};
    values.state.clear();
    EXPECT_TRUE(serializer.deserialize_from_blob(blob));
    // Still 1 from the first pass; a second setter call would make it 2.
    EXPECT_EQ(values.state_writes, 1);
}

TEST_F(SerializerObjectTest, OverlongRangeValuesAreLeftOut)
{
    struct row {
        std::size_t size;
        bool written;
    };
    // 10000 bytes is the longest value that gets written; one byte more leaves the record out.
    for (const row r : {row{10000, true}, row{10001, false}}) {
        SCOPED_TRACE(r.size);
        serializer_object serializer;
        const bytes value(r.size, std::byte{0x7E});
        serializer.add_range_entry(
            "Big", [](std::span<const std::byte>) {}, [&] { return value; }, [](std::string_view) {});
        log_capture log;
        const bytes blob = serializer.serialize_to_blob();
        const std::size_t expected_records = r.written ? 10 + r.size : 0;
        // The 16 bytes are the blob header and the range header, which stay in both rows. The
        // totals are 10026 and 16.
        ASSERT_EQ(blob.size(), 16 + expected_records);
        EXPECT_EQ(log.text().find(fmt::format("Invalid size of serialized item id={}, size={}.",
                                              make_entry_id("Big"), r.size)) != std::string::npos,
                  !r.written)
            << log.text();

        bytes applied;
        serializer_object loaded;
        loaded.add_range_entry(
            "Big", [&](std::span<const std::byte> v) { applied.assign(v.begin(), v.end()); },
            [] { return bytes(); }, [](std::string_view) {});
        EXPECT_TRUE(loaded.deserialize_from_blob(blob));
        EXPECT_EQ(applied, r.written ? value : bytes());
    }
}

TEST_F(SerializerObjectTest, ResetSetsEveryDefaultInOrder)
{
    serializer_object serializer;
    settings values;
    values.register_with(serializer);
    std::vector<std::string> calls;
    // The arguments are the name, the setter, the getter and the reset callback, which is handed
    // the name of the user set.
    serializer.add_entry(
        "Spy", [](const ser_entry_value&) {}, [] { return std::optional<ser_entry_value>(); },
        [&](std::string_view user_set) { calls.push_back("fixed " + std::string(user_set)); });
    serializer.add_range_entry(
        "RangeSpy", [](std::span<const std::byte>) {}, [] { return bytes(); },
        [&](std::string_view user_set) { calls.push_back("range " + std::string(user_set)); });
    values.tone_mapping_auto = false;
    values.gamma = 3.0f;
    values.contrast = 100;
    values.saturation = 5.0f;

    serializer.reset_to_defaults("Default");
    EXPECT_TRUE(values.tone_mapping_auto);
    EXPECT_EQ(values.gamma, 1.0f);
    EXPECT_EQ(values.contrast, 0);
    EXPECT_EQ(values.saturation, 100.0f);
    EXPECT_EQ(calls, (std::vector<std::string>{"fixed Default", "range Default"}));

    // An entry whose getter yields nothing is not written.
    serializer_object spy_only;
    spy_only.add_entry(
        "Spy", [](const ser_entry_value&) {}, [] { return std::optional<ser_entry_value>(); },
        [](std::string_view) {});
    // With its one entry skipped the blob is the bare 8-byte header, so the skipped entry must not
    // be counted either.
    EXPECT_EQ(spy_only.serialize_to_blob().size(), 8u);
}

TEST_F(SerializerObjectTest, MoreFixedValuesThanTheCountHoldsAreLeftOut)
{
    serializer_object serializer;
    constexpr std::size_t registered = serializer_object::max_fixed_record_count + 2;
    // Sized once and not grown afterwards: the serializer holds an atomic_ref to each element, and
    // a reallocation would leave those dangling.
    std::vector<int> values(registered, 1);
    for (std::size_t i = 0; i < registered; ++i)
        serializer.add_checked<small_int_traits>(fmt::format("v{}", i), std::atomic_ref(values[i]));
    const bytes blob = serializer.serialize_to_blob();
    EXPECT_EQ(blob.size(), 8 + 16 * serializer_object::max_fixed_record_count);
    // Both count bytes are 0xFF, that is 65535 records. A count of the 65537 registered values
    // would wrap to 1 in 16 bits.
    EXPECT_EQ(blob[6], std::byte{0xFF});
    EXPECT_EQ(blob[7], std::byte{0xFF});
    // The records written are the first ones registered.
    const std::size_t last = 8 + 16 * (serializer_object::max_fixed_record_count - 1);
    std::uint64_t last_id = 0;
    // Rebuilds the id from the little-endian bytes, from byte 7 down to byte 0. The decrement sits
    // in the condition because an unsigned index cannot go below 0.
    for (std::size_t i = 8; i-- > 0;)
        last_id = (last_id << 8) | static_cast<std::uint64_t>(blob[last + i]);
    EXPECT_EQ(last_id, make_entry_id(fmt::format("v{}", serializer_object::max_fixed_record_count - 1)));
}

} // namespace
