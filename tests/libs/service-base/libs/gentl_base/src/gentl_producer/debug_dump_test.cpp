// The argument and result forms of the call trace and the enumeration names.
#include "gentl_producer/DebugDump.h"
#include "gentl_producer/DebugEnumNames.h"
#include "gentl_producer/ProducerInfoIds.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using namespace GenTL::Producer::Debug;

// Bytes 1, 2, 3 and so on, so that a dump shows at once which positions were printed and in what
// order. The value wraps to 0 at the 256th byte, far beyond the sizes used here.
std::vector<unsigned char> counting_bytes(size_t count)
{
    std::vector<unsigned char> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>(i + 1);
    return bytes;
}

// `label` is the source text of a dump call, from which the function has to cut the argument's
// name, and `expected` is the complete output.
struct buffer_case {
    const char* name;
    const char* label;
    size_t size;
    std::string expected;
};

class buffer_dump : public ::testing::TestWithParam<buffer_case> {};

TEST_P(buffer_dump, shows_sixteen_bytes_at_most_and_small_values)
{
    // One spare byte: a buffer of no bytes still has an address.
    const auto bytes = counting_bytes(GetParam().size + 1);
    // The size passed leaves out the spare byte, so the byte must not show up in the output.
    EXPECT_EQ(dump_buffer(GetParam().label, bytes.data(), GetParam().size), GetParam().expected);
}

// Sizes 4 and 8 also get a number, read in little-endian order: 01 02 03 04 becomes 0x4030201,
// without a leading zero. Size 3 shows that other lengths get none. Sizes 16 and 20 lie on both
// sides of the limit: sixteen bytes print in full, while twenty print the first sixteen and an
// ellipsis. The name runs from the opening bracket to the last comma, which drops the whole size
// expression, and a label without brackets is itself the name.
INSTANTIATE_TEST_SUITE_P(
    table, buffer_dump,
    ::testing::Values(
        buffer_case{"four_bytes", "Debug::dump_buffer(pBuffer, *piSize)", 4,
                    "pBuffer = <01020304> Bytes (u32 0x4030201)"},
        buffer_case{"eight_bytes", "Debug::dump_buffer(pBuffer, *piSize)", 8,
                    "pBuffer = <0102030405060708> Bytes (u64 0x807060504030201)"},
        buffer_case{"twenty_bytes", "Debug::dump_buffer(pBuffer, *piSize)", 20,
                    "pBuffer = <0102030405060708090a0b0c0d0e0f10... > Bytes"},
        buffer_case{"sixteen_bytes", "Debug::dump_buffer(pBuffer, *piSize)", 16,
                    "pBuffer = <0102030405060708090a0b0c0d0e0f10> Bytes"},
        buffer_case{"three_bytes", "Debug::dump_buffer(pBuffer, *piSize)", 3, "pBuffer = <010203> Bytes"},
        buffer_case{"no_bytes", "Debug::dump_buffer(pBuffer, *piSize)", 0, "pBuffer = <> Bytes"},
        buffer_case{"name_up_to_the_last_comma",
                    "Debug::dump_buffer(pInfoStacked, iNumInfos * sizeof(DS_BUFFER_INFO_STACKED))", 2,
                    "pInfoStacked = <0102> Bytes"},
        buffer_case{"label_without_brackets", "pData", 1, "pData = <01> Bytes"}),
    [](const auto& param_info) { return param_info.param.name; });

// The size of 4 is deliberate: it would call for a read and a u32 value if the pointer were not
// tested first. The suite name does not clash with the table above, whose tests run under
// "table/buffer_dump".
TEST(buffer_dump, a_null_buffer_is_not_read)
{
    EXPECT_EQ(dump_buffer("Debug::dump_buffer(pBuffer, *piSize)", nullptr, 4), "pBuffer = <null>");
}

// `value` holds the raw bytes the pointer will refer to. "ADDR" in `expected` stands for their
// address, which is known only when the test runs.
struct void_ptr_case {
    const char* name;
    INFO_DATATYPE type;
    std::vector<unsigned char> value;
    std::string expected;
};

// Copies the value's bytes in the machine's own order, as a GetInfo call would leave them in a
// caller's buffer. T must be trivially copyable.
template <typename T>
std::vector<unsigned char> bytes_of(T value)
{
    std::vector<unsigned char> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

class void_ptr_dump : public ::testing::TestWithParam<void_ptr_case> {};

TEST_P(void_ptr_dump, shows_the_value_by_its_type)
{
    // A copy, because the parameter is const and a byte is appended.
    auto bytes = GetParam().value;
    bytes.push_back(0); // a string ends here
    const INFO_DATATYPE type = GetParam().type;
    std::string expected = GetParam().expected;
    // Taken only after push_back, which may move the bytes to another address.
    const std::string address = fmt::format("{:#x}", reinterpret_cast<uintptr_t>(bytes.data()));
    // Only the rows whose type has no printed value form contain the marker; the others compare as
    // they stand.
    if (const size_t at = expected.find("ADDR"); at != std::string::npos)
        expected.replace(at, 4, address);
    EXPECT_EQ(dump_void_ptr("Debug::dump_void_ptr(pBuffer, piType)", bytes.data(), &type), expected);
}

// The values are picked so that a wrong width or sign would show: 4000000000 would print as a
// negative number if read as int32, and 1 << 40 would be lost in 32 bits. The bool8 value 3 shows
// that true is not limited to 1. Unknown, string list and buffer types print the address alone,
// and type ids without a known form, here 15 and 1000, put the id in front of it.
INSTANTIATE_TEST_SUITE_P(
    table, void_ptr_dump,
    ::testing::Values(
        void_ptr_case{"string", INFO_DATATYPE_STRING, {'a', 'b', 'c'}, "(char*)pBuffer = \"abc\""},
        void_ptr_case{"int16", INFO_DATATYPE_INT16, bytes_of<int16_t>(-2), "*(int16_t*) pBuffer = -2"},
        void_ptr_case{"uint16", INFO_DATATYPE_UINT16, bytes_of<uint16_t>(65535), "*(uint16_t*) pBuffer = 65535"},
        void_ptr_case{"int32", INFO_DATATYPE_INT32, bytes_of<int32_t>(-70000), "*(int32_t*) pBuffer = -70000"},
        void_ptr_case{"uint32", INFO_DATATYPE_UINT32, bytes_of<uint32_t>(4000000000u),
                      "*(uint32_t*) pBuffer = 4000000000"},
        void_ptr_case{"int64", INFO_DATATYPE_INT64, bytes_of<int64_t>(-5), "*(int64_t*) pBuffer = -5"},
        void_ptr_case{"uint64", INFO_DATATYPE_UINT64, bytes_of<uint64_t>(1ull << 40),
                      "*(uint64_t*) pBuffer = 1099511627776"},
        void_ptr_case{"float64", INFO_DATATYPE_FLOAT64, bytes_of<double>(2.5), "*(double*) pBuffer = 2.5"},
        void_ptr_case{"ptr", INFO_DATATYPE_PTR, bytes_of<uintptr_t>(0x1234), "*(void**) pBuffer = 0x1234"},
        void_ptr_case{"bool8_true", INFO_DATATYPE_BOOL8, bytes_of<bool8_t>(3), "*(bool*) pBuffer = true"},
        void_ptr_case{"bool8_false", INFO_DATATYPE_BOOL8, bytes_of<bool8_t>(0), "*(bool*) pBuffer = false"},
        void_ptr_case{"sizet", INFO_DATATYPE_SIZET, bytes_of<size_t>(77), "*(size_t*) pBuffer = 77"},
        void_ptr_case{"ptrdiff", INFO_DATATYPE_PTRDIFF, bytes_of<ptrdiff_t>(-9), "*(ptrdiff_t*) pBuffer = -9"},
        void_ptr_case{"unknown", INFO_DATATYPE_UNKNOWN, {1}, "pBuffer = ADDR"},
        void_ptr_case{"stringlist", INFO_DATATYPE_STRINGLIST, {1}, "pBuffer = ADDR"},
        void_ptr_case{"buffer", INFO_DATATYPE_BUFFER, {1}, "pBuffer = ADDR"},
        void_ptr_case{"three_sizes", INFO_DATATYPE_VLM_SIZET3,
                      [] {
                          // Lays the three size_t values end to end, as the three-size type is
                          // read.
                          std::vector<unsigned char> all;
                          for (size_t value : {size_t{1}, size_t{22}, size_t{333}}) {
                              const auto one = bytes_of(value);
                              all.insert(all.end(), one.begin(), one.end());
                          }
                          return all;
                      }(),
                      "pBuffer = [0]: 1, [1]: 22 [2]: 333"},
        void_ptr_case{"type_above_the_standard", 15, {1}, "(unknown type id=15)pBuffer = ADDR"},
        void_ptr_case{"custom_type", 1000, {1}, "(unknown type id=1000)pBuffer = ADDR"}),
    [](const auto& param_info) { return param_info.param.name; });

// A missing type is reported even though the value is there, since without it the bytes cannot be
// interpreted. With a null value, the string type keeps its "(char*)" prefix, while int32 falls
// back to the bare name.
TEST(void_ptr_dump, null_pointers)
{
    const INFO_DATATYPE string_type = INFO_DATATYPE_STRING;
    const INFO_DATATYPE int_type = INFO_DATATYPE_INT32;
    int value = 1;
    EXPECT_EQ(dump_void_ptr("Debug::dump_void_ptr(pBuffer, piType)", &value, nullptr), "pBuffer = <no type>");
    EXPECT_EQ(dump_void_ptr("Debug::dump_void_ptr(pBuffer, piType)", nullptr, &string_type),
              "(char*)pBuffer = <nullptr>");
    EXPECT_EQ(dump_void_ptr("Debug::dump_void_ptr(pBuffer, piType)", nullptr, &int_type), "pBuffer = <null>");
}

// The blank after the bracket stays in the name, which is why two blanks follow the cast in the
// result. Cutting at the first comma differs from dump_buffer, which cuts at the last one.
TEST(void_ptr_dump, the_name_ends_at_the_first_comma_and_keeps_blanks)
{
    const INFO_DATATYPE type = INFO_DATATYPE_INT32;
    const int32_t value = 4;
    EXPECT_EQ(dump_void_ptr("Debug::dump_void_ptr( pBuffer, piType )", &value, &type),
              "*(int32_t*)  pBuffer = 4");
}

// With blanks kept, " iAddress " followed by " = " puts two blanks before the equals sign. A label
// without braces is used whole. 0xF0000000 has its top bit set in 32 bits and must still print as
// a positive number.
TEST(hex_dump, takes_the_name_between_the_braces_blanks_included)
{
    EXPECT_EQ(dump_hex("Debug::dump_hex{ iAddress }", 0xF0000000), " iAddress  = 0xf0000000");
    EXPECT_EQ(dump_hex("Debug::dump_hex{iAddress}", 0), "iAddress = 0x0");
    EXPECT_EQ(dump_hex("iAddress", 16), "iAddress = 0x10");
}

// `text` may be null, which has to give a different result from an empty string.
struct string_case {
    const char* name;
    const char* text;
    std::string expected;
};

class string_dump : public ::testing::TestWithParam<string_case> {};

// The label here is a plain name, so nothing is cut from it.
TEST_P(string_dump, cuts_at_the_first_line_end)
{
    EXPECT_EQ(dump_string("sIfaceID", GetParam().text), GetParam().expected);
}

// A carriage return takes precedence over a line feed, even one that comes earlier: "a\nb\rc" is
// cut at the \r and keeps its line feed, while "ab\ncd", having no \r, is cut at the \n. Text that
// was cut ends in " (...)" inside the quotes. An empty string still shows its quotes, and null
// shows none.
INSTANTIATE_TEST_SUITE_P(
    table, string_dump,
    ::testing::Values(string_case{"plain", "if0", "sIfaceID = \"if0\""},
                      string_case{"empty", "", "sIfaceID = \"\""},
                      string_case{"cr_lf", "ab\r\ncd", "sIfaceID = \"ab (...)\""},
                      string_case{"lf_only", "ab\ncd", "sIfaceID = \"ab (...)\""},
                      string_case{"lf_before_cr_cut_at_cr", "a\nb\rc", "sIfaceID = \"a\nb (...)\""},
                      string_case{"null", nullptr, "sIfaceID = <null>"}),
    [](const auto& param_info) { return param_info.param.name; });

// `value` is signed because the error codes are negative.
struct enum_case {
    const char* name;
    EnumKind kind;
    int32_t value;
    const char* expected; // null: the value has no name
};

class enum_names : public ::testing::TestWithParam<enum_case> {};

TEST_P(enum_names, name_standard_custom_and_producer_values)
{
    const char* name = enum_name(GetParam().kind, GetParam().value);
    // A value without a name gives a null pointer, not an empty string, so callers must test the
    // result before printing it.
    if (GetParam().expected == nullptr) {
        EXPECT_EQ(name, nullptr);
    } else {
        // Compares the characters, not the pointers, and fails cleanly if the name is null.
        EXPECT_STREQ(name, GetParam().expected);
    }
}

// The rows probe the ends of each range and the values just outside, where a table that is one
// entry short or long would show. TlInfoCmd ends at 10, so 11 and -1 have no name, yet 1000 has
// one again. For StreamInfoCmd, 1000 to 1002 carry the producer's own names, so 1000 is not a
// custom id there as it is for the other kinds. Error codes count downwards, from -1001 to -1023
// with the custom id at -10000, so a positive 1000 has no name.
INSTANTIATE_TEST_SUITE_P(
    table, enum_names,
    ::testing::Values(
        enum_case{"tl_first", EnumKind::TlInfoCmd, 0, "TL_INFO_ID"},
        enum_case{"tl_last", EnumKind::TlInfoCmd, 10, "TL_INFO_GENTL_VER_MINOR"},
        enum_case{"tl_gap", EnumKind::TlInfoCmd, 11, nullptr},
        enum_case{"tl_custom", EnumKind::TlInfoCmd, 1000, "TL_INFO_CUSTOM_ID"},
        enum_case{"tl_negative", EnumKind::TlInfoCmd, -1, nullptr},
        enum_case{"interface_last", EnumKind::InterfaceInfoCmd, 2, "INTERFACE_INFO_TLTYPE"},
        enum_case{"device_last", EnumKind::DeviceInfoCmd, 9, "DEVICE_INFO_TIMESTAMP_FREQUENCY"},
        enum_case{"access_status_last", EnumKind::DeviceAccessStatus, 6, "DEVICE_ACCESS_STATUS_OPEN_READONLY"},
        enum_case{"access_flags_last", EnumKind::DeviceAccessFlags, 4, "DEVICE_ACCESS_EXCLUSIVE"},
        enum_case{"access_flags_custom", EnumKind::DeviceAccessFlags, 1000, "DEVICE_ACCESS_CUSTOM_ID"},
        enum_case{"stream_last", EnumKind::StreamInfoCmd, 15, "STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR"},
        enum_case{"stream_1000_is_the_producers", EnumKind::StreamInfoCmd, 1000,
                  "STREAM_INFO_VLM_NUM_TRANSMISSION_DROP"},
        enum_case{"stream_1001", EnumKind::StreamInfoCmd, 1001, "STREAM_INFO_VLM_NUM_ANNOUNCED_QUEUED_AWAITDELIVERY"},
        enum_case{"stream_1002", EnumKind::StreamInfoCmd, 1002, "STREAM_INFO_VLM_NUM_TRANSFORM_QUEUE_OVERRUN"},
        enum_case{"stream_1003", EnumKind::StreamInfoCmd, 1003, nullptr},
        enum_case{"buffer_last", EnumKind::BufferInfoCmd, 31, "BUFFER_INFO_IS_COMPOSITE"},
        enum_case{"buffer_middle", EnumKind::BufferInfoCmd, 21, "BUFFER_INFO_PIXELFORMAT_NAMESPACE"},
        enum_case{"datatype_last", EnumKind::InfoDatatype, 14, "INFO_DATATYPE_PTRDIFF"},
        enum_case{"datatype_custom", EnumKind::InfoDatatype, 1000, "INFO_DATATYPE_CUSTOM_ID"},
        enum_case{"datatype_three_sizes", EnumKind::InfoDatatype, 1001, "INFO_DATATYPE_VLM_SIZET3"},
        enum_case{"url_last", EnumKind::UrlInfoCmd, 10, "URL_INFO_FILENAME"},
        enum_case{"port_last", EnumKind::PortInfoCmd, 12, "PORT_INFO_PORTNAME"},
        enum_case{"event_type_last", EnumKind::EventType, 5, "EVENT_MODULE"},
        enum_case{"event_type_custom", EnumKind::EventType, 1000, "EVENT_CUSTOM_ID"},
        enum_case{"event_info_last", EnumKind::EventInfoCmd, 4, "EVENT_INFO_DATA_SIZE_MAX"},
        enum_case{"event_data_last", EnumKind::EventDataInfoCmd, 2, "EVENT_DATA_NUMID"},
        enum_case{"start_flags", EnumKind::AcqStartFlags, 0, "ACQ_START_FLAGS_DEFAULT"},
        enum_case{"start_flags_one", EnumKind::AcqStartFlags, 1, nullptr},
        enum_case{"stop_kill", EnumKind::AcqStopFlags, 1, "ACQ_STOP_FLAGS_KILL"},
        enum_case{"queue_last", EnumKind::AcqQueueType, 4, "ACQ_QUEUE_ALL_DISCARD"},
        enum_case{"error_success", EnumKind::GcError, 0, "GC_ERR_SUCCESS"},
        enum_case{"error_first", EnumKind::GcError, -1001, "GC_ERR_ERROR"},
        enum_case{"error_last", EnumKind::GcError, -1023, "GC_ERR_AMBIGUOUS"},
        enum_case{"error_custom", EnumKind::GcError, -10000, "GC_ERR_CUSTOM_ID"},
        enum_case{"error_1000_has_none", EnumKind::GcError, 1000, nullptr},
        enum_case{"error_beyond", EnumKind::GcError, -1024, nullptr}),
    [](const auto& param_info) { return param_info.param.name; });

// 42 has no name in this enumeration, so the number is printed and the trace still shows what was
// passed.
TEST(enum_dump, uses_the_name_or_the_plain_number)
{
    EXPECT_EQ(dump_enum("iInfoCmd", EnumKind::TlInfoCmd, 4), "iInfoCmd = TL_INFO_TLTYPE");
    EXPECT_EQ(dump_enum("iInfoCmd", EnumKind::TlInfoCmd, 42), "iInfoCmd = 42");
}

// The type and the size arrive as pointers and are shown with a star and the value they refer to.
// When a pointer is null, the star goes and "<null>" takes the place of the value. An unnamed
// command such as 77 appears as its number.
TEST(get_info_args_dump, shows_command_type_buffer_address_and_size)
{
    const INFO_DATATYPE type = INFO_DATATYPE_STRING;
    const size_t size = 64;
    // Left uninitialised, because only its address goes into the text and its contents are not
    // part of the expected output.
    char buffer[64];
    EXPECT_EQ(dump_get_info_args(EnumKind::TlInfoCmd, TL_INFO_ID, &type, buffer, &size),
              fmt::format("iInfoCmd = TL_INFO_ID, *piType = INFO_DATATYPE_STRING, pBuffer = {:#x}, *piSize = 64",
                          reinterpret_cast<uintptr_t>(buffer)));
    EXPECT_EQ(dump_get_info_args(EnumKind::TlInfoCmd, 77, nullptr, nullptr, nullptr),
              "iInfoCmd = 77, piType = <null>, pBuffer = <null>, piSize = <null>");
}

} // namespace
