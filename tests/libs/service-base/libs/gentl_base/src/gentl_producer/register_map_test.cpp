// The module register map: address packing, dispatch and every entry kind,
// as tables of (offset, size) -> (code, size, bytes).
#include "gentl_producer/RegisterMap.h"
#include "gentl_producer/gentl_api.h"
#include "genicam_gen/register_nodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace GenTL;
using namespace GenTL::Producer::Util;

// A multiple of four, so the offsets worked out in the packing test start without any rounding.
constexpr uint64_t stream_start = 0x0E120000;

// Gives a node whose Length is set before it is added to a map, for cases where the map has to
// deal with a length given by the caller.
genicam_gen::IntReg node_with_length(uint64_t length)
{
    genicam_gen::IntReg node;
    // Length is not a plain integer but a wrapper type. Its own from_value() builds it, and
    // decltype saves naming that type.
    node.Length = decltype(node.Length)::from_value(length);
    return node;
}

// One read and its expected outcome. A '#' in bytes marks a place that the read must leave
// untouched.
struct access {
    const char* name;
    uint64_t offset;
    size_t size;
    int32_t code;
    size_t size_after;
    std::string bytes; // what the buffer holds afterwards (its first size_after or size bytes)
};

// Reads through the map at register address + offset into a buffer pre-filled with '#'.
void check_reads(RegisterMap& map, uint64_t address, const std::vector<access>& rows)
{
    for (const access& row : rows) {
        // The two additional bytes act as a guard: they must still be '#' after the read, whatever
        // its result.
        std::string buffer(row.size + 2, '#');
        size_t size = row.size;
        const Error result = map.read(address + row.offset, buffer.data(), &size);
        EXPECT_EQ(result.code, row.code) << row.name;
        // A refusal by the map itself carries only a code, so the text is expected to be empty for
        // failing rows too.
        EXPECT_EQ(result.message, "") << row.name;
        EXPECT_EQ(size, row.size_after) << row.name;
        // Compares as many bytes as the row lists, which may be more than size_after. A row can
        // thus show that the byte behind a short answer was not written.
        EXPECT_EQ(buffer.substr(0, row.bytes.size()), row.bytes) << row.name;
        EXPECT_EQ(buffer.substr(row.size), "##") << row.name << ": wrote past the size asked for";
    }
}

TEST(register_map, packs_registers_on_multiples_of_four)
{
    RegisterMap map(stream_start);
    bool flag = true;
    uint32_t count = 7;
    std::string text = "abc";
    genicam_gen::IntReg flag_node;
    genicam_gen::IntReg count_node;
    genicam_gen::StringReg text_node;
    text_node.Length = decltype(text_node.Length)::from_value(6);
    // The bool takes 1 byte but reserves 4, so the count lands at +4. It fills 4 bytes, which puts
    // the text at +8. The text's 6 bytes are rounded up to 8, so the next free address is +16.
    map.add_value_ref(flag_node, flag);
    map.add_value_ref(count_node, count);
    map.add_value_ref(text_node, text);
    EXPECT_EQ(flag_node.Address, std::vector<int64_t>{static_cast<int64_t>(stream_start)});
    EXPECT_EQ(count_node.Address, std::vector<int64_t>{static_cast<int64_t>(stream_start + 4)});
    EXPECT_EQ(text_node.Address, std::vector<int64_t>{static_cast<int64_t>(stream_start + 8)});
    EXPECT_EQ(flag_node.Length.Value, 1u) << "the default length of a bool";
    EXPECT_EQ(map.next_free_address(), stream_start + 16);

    genicam_gen::IntReg placed;
    // An address already present in the node is kept. The register can be found there, and the
    // packing position does not move.
    placed.Address = {0x100};
    uint64_t other = 0;
    map.add_value_ref(placed, other);
    EXPECT_EQ(map.next_free_address(), stream_start + 16) << "a node with an address reserves nothing";
    EXPECT_NE(map.find(0x100), nullptr);

    // Returns the position before the reservation and then moves on by 5 rounded up to 8, from +16
    // to +24.
    EXPECT_EQ(map.reserve(5), stream_start + 16);
    EXPECT_EQ(map.next_free_address(), stream_start + 24);

    char byte = 0;
    size_t size = 1;
    // Rounding reserves addresses but does not widen the register. The bool serves only +0, and
    // the text ends at 8 + 6 = 14, so +1 and +14 belong to nothing.
    EXPECT_EQ(map.read(stream_start + 1, &byte, &size).code, GC_ERR_INVALID_ADDRESS) << "gap after the bool";
    EXPECT_EQ(map.read(stream_start + 14, &byte, &size).code, GC_ERR_INVALID_ADDRESS) << "gap after the text";
    EXPECT_EQ(map.write(0x0A000000, &byte, &size).code, GC_ERR_INVALID_ADDRESS);
}

TEST(register_map, numeric_registers_serve_exactly_their_width)
{
    RegisterMap map(0x0A120000);
    uint32_t value = 0x11223344;
    int writes = 0;
    genicam_gen::IntReg node = node_with_length(2); // a Length shorter than the type
    // The map keeps a reference to the variable, so a write changes it directly and then calls the
    // function given here. The variable must outlive every use of the map.
    map.add_value_ref(node, value, [&] { ++writes; });
    EXPECT_EQ(node.Length.Value, 4u) << "the node is given the width of its type";
    const uint64_t at = 0x0A120000;
    // The value 0x11223344 is served with its lowest byte first, as 44 33 22 11. A longer, shorter
    // or inner read is refused whole, and neither the size nor the buffer changes.
    check_reads(map, at,
                {{"whole", 0, 4, 0, 4, "\x44\x33\x22\x11"},
                 {"too_long", 0, 8, GC_ERR_INVALID_PARAMETER, 8, "########"},
                 {"inner", 2, 2, GC_ERR_INVALID_PARAMETER, 2, "##"},
                 {"short", 0, 2, GC_ERR_INVALID_PARAMETER, 2, "##"}});
    // Reading from the second element gives an address that need not be aligned for a uint32_t.
    // The bytes 01 02 03 04 must still arrive as 0x04030201.
    const unsigned char bytes[5] = {0xFF, 0x01, 0x02, 0x03, 0x04}; // misaligned source
    size_t size = 4;
    ASSERT_EQ(map.write(at, bytes + 1, &size).code, 0);
    EXPECT_EQ(value, 0x04030201u);
    EXPECT_EQ(writes, 1);
}

TEST(register_map, value_refs_of_every_number_kind)
{
    RegisterMap map(0x0B120000);
    bool flag = false;
    int64_t signed_value = -2;
    uint64_t unsigned_value = 1;
    genicam_gen::IntReg a, b, c;
    map.add_value_ref(a, flag);
    map.add_value_ref(b, signed_value);
    map.add_value_ref(c, unsigned_value);
    // The value 2 shows that the byte is tested for being non-zero and is not compared with 1.
    const unsigned char on = 2;
    size_t size = 1;
    ASSERT_EQ(map.write(static_cast<uint64_t>(a.Address[0]), &on, &size).code, 0);
    EXPECT_TRUE(flag) << "any non-zero byte is true";
    int64_t read_back = 0;
    size = 8;
    ASSERT_EQ(map.read(static_cast<uint64_t>(b.Address[0]), &read_back, &size).code, 0);
    EXPECT_EQ(read_back, -2);
    EXPECT_EQ(b.Address[0] % 4, 0);
    // The bool reserves four bytes, so the first 64-bit number starts at +4 and the next at +12.
    // Eight-byte numbers are therefore aligned to four only.
    EXPECT_EQ(c.Address[0] - b.Address[0], 8);
}

TEST(register_map, commands_run_on_any_write_and_refuse_reads)
{
    RegisterMap map(0x0C120000);
    int runs = 0;
    genicam_gen::IntReg node;
    map.add_command(node, [&] {
        ++runs;
        return Error{};
    });
    EXPECT_EQ(node.Length.Value, 1u);
    // The register is one byte long, yet eight bytes are accepted. A command ignores both the
    // length and the content, and the size comes back unchanged.
    const char bytes[8] = {};
    size_t size = 8;
    ASSERT_EQ(map.write(0x0C120000, bytes, &size).code, 0);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(runs, 1);
    char byte = 0;
    size = 1;
    EXPECT_EQ(map.read(0x0C120000, &byte, &size).code, GC_ERR_ACCESS_DENIED);

    genicam_gen::IntReg empty_node;
    // A command without a function still gets an address, so the write finds the register and is
    // denied, rather than failing with an invalid address.
    map.add_command(empty_node, {});
    size = 1;
    EXPECT_EQ(map.write(static_cast<uint64_t>(empty_node.Address[0]), bytes, &size).code, GC_ERR_ACCESS_DENIED);
}

TEST(register_map, string_value_ref_reads)
{
    RegisterMap map(0);
    std::string text = "abc";
    genicam_gen::StringReg node;
    node.Length = decltype(node.Length)::from_value(6);
    map.add_value_ref(node, text);
    // The register has 6 bytes and the text 3, so the bytes behind the text read as zero. A read
    // must fit in the register: 4 + 3 = 7 is more than 6, and it is refused instead of being cut
    // short.
    check_reads(map, 0,
                {{"whole_register_zero_filled", 0, 6, 0, 6, std::string("abc\0\0\0", 6)},
                 {"inner", 1, 2, 0, 2, "bc"},
                 {"beyond_the_text", 4, 2, 0, 2, std::string("\0\0", 2)},
                 {"past_the_end", 4, 3, GC_ERR_INVALID_ADDRESS, 3, "###"},
                 {"larger_than_the_register", 0, 7, GC_ERR_INVALID_ADDRESS, 7, "#######"}});
}

TEST(register_map, string_value_ref_writes)
{
    RegisterMap map(0);
    std::string text = "xy";
    int writes = 0;
    genicam_gen::StringReg node;
    node.Length = decltype(node.Length)::from_value(8);
    map.add_value_ref(node, text, [&] { ++writes; });
    size_t size = 2;
    // The text has two characters and the write starts at 4, so the gap is filled with two NUL
    // bytes first. The result is six bytes long.
    ASSERT_EQ(map.write(4, "ab", &size).code, 0);
    EXPECT_EQ(text, std::string("xy\0\0ab", 6));
    size = 3;
    // Starting at 0 sets a new length as well: the six bytes from before shrink to three and no
    // old tail remains.
    ASSERT_EQ(map.write(0, "q\0r", &size).code, 0);
    EXPECT_EQ(text, std::string("q\0r", 3)) << "a write at 0 replaces the whole string, NUL bytes included";
    EXPECT_EQ(writes, 2);
    size = 9;
    // Two different refusals: 9 bytes at offset 0 exceed the whole register and give an invalid
    // address, while 4 bytes at offset 6 start inside it but would end at 10 of 8, so the buffer
    // is reported as too small.
    EXPECT_EQ(map.write(0, "123456789", &size).code, GC_ERR_INVALID_ADDRESS);
    size = 4;
    EXPECT_EQ(map.write(6, "1234", &size).code, GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(text, std::string("q\0r", 3)) << "a refused write changes nothing";
    // The function given with the text runs only after a successful write, so the two refusals
    // leave the count at 2.
    EXPECT_EQ(writes, 2);
}

TEST(register_map, the_document_register_holds_the_text_and_one_nul)
{
    RegisterMap map(0x0A120000);
    map.add_document(0xF0000000, std::string("<xml/>"));
    EXPECT_EQ(map.document_text(), "<xml/>");
    // Six characters and one NUL make a register of 7 bytes. Reading 6 or 7 bytes works, and 8 is
    // refused.
    check_reads(map, 0xF0000000,
                {{"the_url_size", 0, 6, 0, 6, "<xml/>"},
                 {"one_more", 0, 7, 0, 7, std::string("<xml/>\0", 7)},
                 {"two_more", 0, 8, GC_ERR_INVALID_ADDRESS, 8, "########"}});
    EXPECT_EQ(map.next_free_address(), 0x0A120000u) << "the document does not take register space";
    size_t size = 2;
    // The two bytes lie well inside the text, so it is the read-only rule that refuses them and
    // not the range check.
    EXPECT_EQ(map.write(0xF0000002, "zz", &size).code, GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(map.document_text(), "<xml/>") << "the document is read-only";
}

TEST(register_map, read_write_numbers_through_functions)
{
    RegisterMap map(0);
    float stored = 1.5f;
    genicam_gen::FloatReg value_node;
    // The template argument fixes the width of the register, 4 bytes for a float. The node needs
    // no Length beforehand.
    map.add_read_write<float>(
        value_node,
        [&](float& value) {
            value = stored;
            return Error{};
        },
        [&](float value) {
            stored = value;
            return Error{};
        });
    EXPECT_EQ(value_node.Length.Value, 4u);
    float got = 0;
    size_t size = 4;
    ASSERT_EQ(map.read(0, &got, &size).code, 0);
    EXPECT_EQ(got, 1.5f);
    const float put = -3.25f;
    ASSERT_EQ(map.write(0, &put, &size).code, 0);
    EXPECT_EQ(stored, -3.25f);

    genicam_gen::IntReg read_only;
    // The setter is left out, which makes the register read-only: reads work and writes are
    // denied.
    map.add_read_write<bool>(read_only, [](bool& value) {
        value = true;
        return Error{};
    });
    const uint64_t at = static_cast<uint64_t>(read_only.Address[0]);
    unsigned char flag = 0;
    size = 1;
    ASSERT_EQ(map.read(at, &flag, &size).code, 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(map.write(at, &flag, &size).code, GC_ERR_ACCESS_DENIED);

    genicam_gen::IntReg failing;
    // An error from the getter reaches the caller with its code and text unchanged. Nothing is
    // copied out, so the number keeps its 9.
    map.add_read_write<uint32_t>(failing, [](uint32_t&) { return Error{GC_ERR_IO, "camera gone"}; });
    uint32_t number = 9;
    size = 4;
    const Error failure = map.read(static_cast<uint64_t>(failing.Address[0]), &number, &size);
    EXPECT_EQ(failure.code, GC_ERR_IO);
    EXPECT_EQ(failure.message, "camera gone");
    EXPECT_EQ(number, 9u) << "a failing getter leaves the buffer";
}

TEST(register_map, spans_are_handed_over_whole)
{
    RegisterMap map(0);
    std::vector<std::byte> store(16, std::byte{0});
    genicam_gen::Register node;
    // The Length must be set before the node is added, since a span has no type from which the map
    // could take a width.
    node.Length = decltype(node.Length)::from_value(16);
    map.add_read_write_span(
        node,
        [&](std::span<std::byte> out) {
            // Copying out.size() bytes fits the store only because the span is the whole register
            // of 16 bytes, the same size as the vector.
            std::memcpy(out.data(), store.data(), out.size());
            return Error{};
        },
        [&](std::span<const std::byte> in) {
            std::memcpy(store.data(), in.data(), in.size());
            return Error{};
        });
    const std::string data(16, 'z');
    size_t size = 16;
    ASSERT_EQ(map.write(0, data.data(), &size).code, 0);
    EXPECT_EQ(store[15], std::byte{'z'});
    // Reading 8 of 16 bytes is refused without calling the reader, which could not tell a part
    // from the whole.
    size = 8;
    char half[8];
    EXPECT_EQ(map.read(0, half, &size).code, GC_ERR_INVALID_PARAMETER) << "whole register only";
    genicam_gen::Register no_functions;
    no_functions.Length = decltype(no_functions.Length)::from_value(4);
    // Without either function the register still exists and has an address, but access to it is
    // denied.
    map.add_read_write_span(no_functions, {}, {});
    size = 4;
    EXPECT_EQ(map.read(static_cast<uint64_t>(no_functions.Address[0]), half, &size).code, GC_ERR_ACCESS_DENIED);
}

TEST(register_map, strings_from_a_reader)
{
    RegisterMap map(0);
    std::string written;
    genicam_gen::StringReg node;
    node.Length = decltype(node.Length)::from_value(64);
    map.add_read_write_string(
        node,
        [](char* buffer, size_t size) {
            // The reader produces 64 characters and copies no more than the buffer it is given can
            // hold.
            const std::string text(64, 'r');
            std::memcpy(buffer, text.data(), std::min(size, text.size()));
            return Error{};
        },
        [&](const char* data, size_t size) {
            written.assign(data, size);
            return Error{};
        });
    // Unlike a string held by reference, this kind shortens a read that runs past the end: from
    // offset 2 only 64 - 2 = 62 of the 100 bytes are served, and the size says so.
    check_reads(map, 0,
                {{"start_within", 0, 10, 0, 10, std::string(10, 'r')},
                 {"inner_offset_past_the_end", 2, 100, 0, 62, std::string(62, 'r')}});
    size_t size = 80;
    const std::string data(80, 'w');
    // A write that is too long is cut as well: of 80 bytes the writer gets 64, and the size comes
    // back as 64. Callers have to look at the size, because the code reports success.
    ASSERT_EQ(map.write(0, data.data(), &size).code, 0);
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(written, std::string(64, 'w'));
    size = 2;
    // The writer is told no offset, so a write may only start at the beginning of the register.
    EXPECT_EQ(map.write(2, "ab", &size).code, GC_ERR_INVALID_ADDRESS);

    genicam_gen::StringReg read_only;
    read_only.Length = decltype(read_only.Length)::from_value(4);
    map.add_read_write_string(read_only, [](char*, size_t) { return Error{}; });
    size = 4;
    EXPECT_EQ(map.write(static_cast<uint64_t>(read_only.Address[0]), "abcd", &size).code, GC_ERR_ACCESS_DENIED);
}

TEST(register_map, strings_from_a_getter)
{
    RegisterMap map(0);
    // Longer than the register on purpose, to show where the text is cut.
    std::string text = std::string(80, 'g');
    std::string set_to;
    genicam_gen::StringReg node;
    node.Length = decltype(node.Length)::from_value(64);
    map.add_read_write_string_func(
        node,
        [&](std::string& out) {
            out = text;
            return Error{};
        },
        [&](std::string_view in) {
            set_to = in;
            return Error{};
        });
    // All 64 bytes are used for text, so a reader cannot count on a terminating NUL here.
    check_reads(map, 0, {{"cut_to_the_register_without_nul", 0, 64, 0, 64, std::string(64, 'g')}});
    // The getter is asked again on each read, so the new text shows without adding the register
    // again.
    text = "abc";
    // A short text is not padded: 3 bytes are written, the size becomes 3 and the fourth byte
    // stays '#'. From offset 1 two bytes remain. A start behind the text gives size 0, but the 4
    // bytes asked for are set to zero.
    check_reads(map, 0,
                {{"short_text", 0, 64, 0, 3, "abc#"},
                 {"inner", 1, 64, 0, 2, "bc#"},
                 {"beyond_the_text", 5, 4, 0, 0, std::string(4, '\0')}});
    size_t size = 3;
    // The length travels with the view, so the setter receives all three bytes and does not stop
    // at the NUL.
    ASSERT_EQ(map.write(0, "x\0y", &size).code, 0);
    EXPECT_EQ(set_to, std::string("x\0y", 3));
    // As with the reader form, only a write at offset 0 is accepted.
    EXPECT_EQ(map.write(1, "x", &size).code, GC_ERR_INVALID_ADDRESS);
}

} // namespace
