// Encoding and decoding of parameter and result values.
#include "ipc_rpc/rpc_codec.h"

#include "support/ipc_rpc/golden_bytes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace codec_test {

// The string and the vector rule out copying raw bytes, so this record travels field by field
// through rpc_fields.
struct device_info {
    uint32_t index;
    std::string name;
    std::vector<uint16_t> ports;
    bool operator==(const device_info&) const = default;
};
// The order in the tie is the order on the wire: index, name, ports. The references let decoding
// write straight into the record, so a new field must be added here as well.
inline auto rpc_fields(device_info& d)
{
    return std::tie(d.index, d.name, d.ports);
}

// With the usual alignment three padding bytes follow small, which makes the record 8 bytes and
// not 5.
struct scalar_pair { // trivially copyable: raw bytes, padding included
    uint8_t small;
    uint32_t large;
};

} // namespace codec_test

namespace {

using ipc_rpc_test::from_hex;
using ipc_rpc_test::golden_hex;
using ipc_rpc_test::to_hex;

template <class T>
std::string encoded(const T& value)
{
    std::vector<std::byte> out;
    ipc_rpc::encode(out, value);
    return to_hex(out);
}

// T must own its data: the block is local, so a decoded string_view would dangle on return. A
// failed decode is reported but does not stop the test, and the value is returned as it stands.
template <class T>
T decoded(std::string_view hex)
{
    const auto block = from_hex(hex);
    ipc_rpc::rpc_param_reader reader(block);
    T value{};
    EXPECT_TRUE(ipc_rpc::decode(reader, value));
    // Bytes left over would mean that decoding reads less than the encoding wrote.
    EXPECT_EQ(reader.remaining(), 0u);
    return value;
}

std::string golden(std::string_view name)
{
    // Going through bytes and back gives the stored text the same spelling as the output of
    // encoded, so spaces between groups do not matter.
    return to_hex(from_hex(golden_hex(name)));
}

TEST(rpc_codec, golden_encodings_both_ways)
{
    using bytes = std::expected<std::vector<std::byte>, std::error_code>;
    // Each case checks both directions against stored bytes. A plain round trip would still pass
    // if encode and decode changed their layout together.
    struct golden_case {
        std::string_view name;
        std::function<std::string()> encode;
        std::function<bool(std::string_view)> decodes_back;
    };
    // Declared as an expected, not as a plain vector, so its encoding starts with the error value
    // that tells a result from an error.
    const bytes three_bytes = from_hex("010203");
    const golden_case cases[] = {
        {"bool true", [] { return encoded(true); }, [](auto hex) { return decoded<bool>(hex); }},
        {"uint8 0xab", [] { return encoded(uint8_t{0xab}); }, [](auto hex) { return decoded<uint8_t>(hex) == 0xab; }},
        {"int32 -2", [] { return encoded(int32_t{-2}); }, [](auto hex) { return decoded<int32_t>(hex) == -2; }},
        {"uint32 0x01020304", [] { return encoded(uint32_t{0x01020304}); },
         [](auto hex) { return decoded<uint32_t>(hex) == 0x01020304; }},
        {"uint64 0x0102030405060708", [] { return encoded(uint64_t{0x0102030405060708}); },
         [](auto hex) { return decoded<uint64_t>(hex) == 0x0102030405060708; }},
        {"double 1.0", [] { return encoded(1.0); }, [](auto hex) { return decoded<double>(hex) == 1.0; }},
        {"string abc", [] { return encoded(std::string("abc")); },
         [](auto hex) { return decoded<std::string>(hex) == "abc"; }},
        {"vector<uint32> 1 2", [] { return encoded(std::vector<uint32_t>{1, 2}); },
         [](auto hex) { return decoded<std::vector<uint32_t>>(hex) == std::vector<uint32_t>{1, 2}; }},
        {"error_code success", [] { return encoded(std::error_code()); },
         [](auto hex) { return !decoded<std::error_code>(hex); }},
        {"error_code generic EIO", [] { return encoded(std::make_error_code(std::errc::io_error)); },
         [](auto hex) { return decoded<std::error_code>(hex) == std::errc::io_error; }},
        {"error_code system -1", [] { return encoded(std::error_code(-1, std::system_category())); },
         [](auto hex) { return decoded<std::error_code>(hex) == std::error_code(-1, std::system_category()); }},
        {"expected<vector<byte>> 3 bytes", [&] { return encoded(three_bytes); },
         [&](auto hex) { return decoded<bytes>(hex) == three_bytes; }},
        {"expected<vector<byte>> rpc 42", [] { return encoded(bytes(std::unexpected(ipc_rpc::make_error_code(42)))); },
         [](auto hex) { return decoded<bytes>(hex) == bytes(std::unexpected(ipc_rpc::make_error_code(42))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.encode(), golden(c.name));
        EXPECT_TRUE(c.decodes_back(golden_hex(c.name)));
    }
    // The 15 bytes are 8 for the zero error value, 4 for the count and 3 for the data.
    EXPECT_EQ(from_hex(golden_hex("expected<vector<byte>> 3 bytes")).size(), 15u);
}

TEST(rpc_codec, errors_that_cannot_travel_arrive_as_code_7)
{
    // This category is never registered, so it has no id that could be sent. The original value 4
    // is lost and code 7 takes its place.
    class private_category final : public std::error_category {
        const char* name() const noexcept override { return "private"; }
        std::string message(int) const override { return {}; }
    } category;
    const auto unregistered = ipc_rpc::make_error_code(ipc_rpc::status::unregistered_error_category);
    EXPECT_EQ(encoded(std::error_code(4, category)), golden("error_code unregistered category"));
    // Two 8-byte little-endian numbers: the value 4 and the category id 0x63, which is 99.
    EXPECT_EQ(decoded<std::error_code>("0400000000000000 6300000000000000"), unregistered); // id 99 unknown

    // An error holding value 0 would read back as a value followed by
    // garbage; it is sent as code 7 instead.
    using maybe = std::expected<uint32_t, std::error_code>;
    // In an expected, eight zero bytes at the front announce a value, so an error with value 0
    // needs a replacement.
    const maybe zero_error = std::unexpected(std::error_code(0, std::generic_category()));
    EXPECT_EQ(encoded(zero_error), golden("error_code unregistered category"));
    EXPECT_EQ(decoded<maybe>(encoded(zero_error)), maybe(std::unexpected(unregistered)));
}

TEST(rpc_codec, records_strings_and_nested_sequences_round_trip)
{
    const std::vector<codec_test::device_info> devices{{1, "cam", {7, 8}}, {2, "", {}}};
    const std::string hex = encoded(devices);
    // Counts and lengths are 4-byte little-endian numbers. After the count 2 come index 1, length
    // 3 with "cam", and two ports of 2 bytes each; the second record has index 2, an empty name
    // and no ports.
    EXPECT_EQ(hex, "02000000"
                   "01000000" "03000000" "63616d" "02000000" "0700" "0800"
                   "02000000" "00000000" "00000000");
    EXPECT_EQ(decoded<std::vector<codec_test::device_info>>(hex), devices);

    const std::vector<std::vector<std::string>> nested{{"a", "bc"}, {}};
    EXPECT_EQ(decoded<std::vector<std::vector<std::string>>>(encoded(nested)), nested);

    // Records of scalars travel as their object bytes, padding included.
    EXPECT_EQ(encoded(codec_test::scalar_pair{1, 2}).size(), 2u * sizeof(codec_test::scalar_pair));

    const std::vector<std::byte> block = from_hex("02000000 6869");
    ipc_rpc::rpc_param_reader reader(block);
    std::string_view view;
    ASSERT_TRUE(ipc_rpc::decode(reader, view));
    EXPECT_EQ(view, "hi");
    // The view points into the block just behind the 4-byte length. Nothing is copied, so the
    // block must outlive the view.
    EXPECT_EQ(static_cast<const void*>(view.data()), static_cast<const void*>(block.data() + 4));

    EXPECT_TRUE(decoded<bool>("02")); // any non-zero byte is true, never an invalid bool
}

TEST(rpc_codec, short_or_hostile_blocks_fail_without_moving_or_allocating)
{
    struct bad_block {
        const char* name;
        std::string_view hex;
        std::function<bool(ipc_rpc::rpc_param_reader&)> decode;
    };
    // The type_identity argument only carries the type, so T can be deduced without building a
    // value; the inner lambda then fits the decode field of the table.
    auto decode_as = []<class T>(std::type_identity<T>) {
        return [](ipc_rpc::rpc_param_reader& reader) {
            T value{};
            return ipc_rpc::decode(reader, value);
        };
    };
    using bytes = std::expected<std::vector<std::byte>, std::error_code>;
    // A count is checked against the bytes left before memory is reserved: 0xffffffff strings need
    // at least 4 bytes each, but 8 bytes hold two at most. Three uint32 need 12 bytes where 8
    // follow. The cut record fails late, after index and name were read, because two ports need 4
    // bytes and 2 are left.
    const bad_block cases[] = {
        {"string longer than the block", "05000000 6162", decode_as(std::type_identity<std::string>{})},
        {"error without its id", "0500000000000000 02", decode_as(std::type_identity<std::error_code>{})},
        {"expected value missing", "0000000000000000 0300000001", decode_as(std::type_identity<bytes>{})},
        {"4 billion strings in 8 bytes", "ffffffff 0000000000000000",
         decode_as(std::type_identity<std::vector<std::string>>{})},
        {"4 billion records in 8 bytes", "ffffffff 0000000000000000",
         decode_as(std::type_identity<std::vector<codec_test::device_info>>{})},
        {"record cut in its vector", "01000000 00000000 02000000 0100",
         decode_as(std::type_identity<codec_test::device_info>{})},
        {"raw elements past the end", "03000000 01000000 02000000", decode_as(std::type_identity<std::vector<uint32_t>>{})},
        {"double from 7 bytes", "00000000000000", decode_as(std::type_identity<double>{})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto block = from_hex(c.hex);
        ipc_rpc::rpc_param_reader reader(block);
        EXPECT_FALSE(c.decode(reader));
        // The position must be back at the start even when earlier fields had been read, so a
        // failed decode leaves the reader as it was.
        EXPECT_EQ(reader.position(), 0u);
    }
}

} // namespace
