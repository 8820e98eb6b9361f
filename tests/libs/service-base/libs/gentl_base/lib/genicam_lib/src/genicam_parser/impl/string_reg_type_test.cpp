// StringReg nodes through a port bound to memory and a counting device: the
// bytes written for a text, the text read from bytes, the node's own cache
// by caching mode and flags, and the failures.
#include "genicam_parser/impl/string_reg_type.h"

#include "genicam_parser/access_flags.h"
#include "genicam_parser/genicam_error_category.h"
#include "support/fake_device_port.h"
#include "support/node_document.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace GenICam;
using genicam_test::fake_device_port;
using genicam_test::load_nodes;
using genicam_test::node;
using genicam_test::code;

// Loads small XML documents holding a StringReg node, binds their Device port to a byte vector or
// a counting device, and compares the results of set_val and get_val with the bytes or the access
// counts. Three parameterised tables cover the bytes written, the text read and the effect of the
// Cachable element, while single tests cover length limits, short reads, moving addresses,
// rebinding and errors. The port has to be bound before the node can reach a register, so each
// test binds it first unless the error is the point. The shared helper gives an eight-byte
// register at address 0 and puts the caller's elements before pPort.
std::string string_reg(std::string_view elements)
{
    return fmt::format(R"(<StringReg Name="S"><Address>0</Address><Length>8</Length>{}<pPort>Device</pPort>
                          </StringReg>)",
                       elements);
}

struct write_case {
    const char* name;
    std::string text;
    std::uint32_t flags;
    std::vector<std::uint8_t> memory;
};

class string_reg_write : public ::testing::TestWithParam<write_case> {};

// The register starts filled with 0xEE, so every byte not written shows.
TEST_P(string_reg_write, sends_the_text_with_one_nul_when_it_fits)
{
    const auto& row = GetParam();
    auto document = load_nodes(string_reg(""));
    // Nine bytes are one more than the register's Length of 8, so a NUL appended to a text that
    // already fills the register would show in the last byte.
    std::vector<std::uint8_t> memory(9, 0xEE);
    // The span refers to the vector's own storage, so writes appear directly in memory, and the
    // vector must not be resized while it is bound.
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(std::as_writable_bytes(std::span(memory)), 0));
    ASSERT_FALSE(node<IString>(*document, "S").set_val(row.text, row.flags));
    EXPECT_EQ(memory, row.memory);
}

// Has to equal the fill value used in the test body, because the expected rows use it for bytes
// that stay untouched.
constexpr std::uint8_t E = 0xEE;

// ABC uses three of the eight bytes and gets a NUL as the fourth, while ABCDEFGH uses all eight
// and gets none. A text with a NUL of its own gets no second one. It is built with an explicit
// length of 3, since the literal alone would end at its first NUL. Raw texts get no NUL, so an
// empty raw text changes no byte.
INSTANTIATE_TEST_SUITE_P(
    string_reg, string_reg_write,
    ::testing::Values(
        write_case{"short_text", "ABC", 0, {0x41, 0x42, 0x43, 0, E, E, E, E, E}},
        write_case{"empty_text", "", 0, {0, E, E, E, E, E, E, E, E}},
        write_case{"text_filling_the_register", "ABCDEFGH", 0, {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, E}},
        write_case{"text_with_its_own_nul", std::string("A\0B", 3), 0, {0x41, 0, 0x42, E, E, E, E, E, E}},
        write_case{"raw_text", "ABC", access_flags::raw_string, {0x41, 0x42, 0x43, E, E, E, E, E, E}},
        write_case{"raw_empty_text", "", access_flags::raw_string, {E, E, E, E, E, E, E, E, E}}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(string_reg, a_text_longer_than_the_register_is_refused)
{
    auto document = load_nodes(string_reg(""));
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    auto& text = node<IString>(*document, "S");
    // Nine characters exceed the Length of 8. The raw flag only leaves out the NUL and does not
    // lift this limit.
    EXPECT_EQ(text.set_val("ABCDEFGHI", 0), code(errors::out_of_range));
    EXPECT_EQ(text.set_val("ABCDEFGHI", access_flags::raw_string), code(errors::out_of_range));
    // Refusal comes before the device is touched, so a text that is too long leaves no partial
    // write behind.
    EXPECT_EQ(device.writes(), 0);
    EXPECT_EQ(text.get_max_length(0), 8);
}

// A register of no bytes takes only the empty text, and gets no NUL byte
// written past its end.
TEST(string_reg, a_register_of_no_bytes_takes_nothing)
{
    auto document = load_nodes(R"(<StringReg Name="S"><Address>0</Address><Length>0x0</Length><pPort>Device</pPort>
                                  </StringReg>)");
    // Real memory behind the empty register makes a stray NUL visible as a changed 0xEE.
    std::vector<std::uint8_t> memory(2, 0xEE);
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(std::as_writable_bytes(std::span(memory)), 0));
    auto& text = node<IString>(*document, "S");
    EXPECT_FALSE(text.set_val("", 0));
    EXPECT_EQ(text.set_val("A", 0), code(errors::out_of_range));
    EXPECT_EQ(memory, (std::vector<std::uint8_t>{0xEE, 0xEE}));
    // Bypassing the cache keeps the empty text written above from answering this read.
    EXPECT_EQ(text.get_val(access_flags::bypass_cache), "");
}

struct read_case {
    const char* name;
    std::uint32_t flags;
    std::string expected;
};

class string_reg_read : public ::testing::TestWithParam<read_case> {};

TEST_P(string_reg_read, ends_at_the_first_nul_unless_raw)
{
    const auto& row = GetParam();
    auto document = load_nodes(R"(<StringReg Name="S"><Address>0</Address><Length>4</Length><pPort>Device</pPort>
                                  </StringReg>)");
    // The byte 0x44 lies behind the NUL: a plain read stops at AB, while a raw read returns all
    // four bytes, NUL included.
    std::vector<std::uint8_t> memory{0x41, 0x42, 0x00, 0x44};
    ASSERT_FALSE(node<IPort>(*document, "Device").bind_readonly(std::as_bytes(std::span(memory)), 0));
    EXPECT_EQ(node<IString>(*document, "S").get_val(row.flags), row.expected);
}

INSTANTIATE_TEST_SUITE_P(string_reg, string_reg_read,
                         ::testing::Values(read_case{"text", 0, "AB"},
                                           read_case{"raw_bytes", access_flags::raw_string, std::string("AB\0D", 4)}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(string_reg, a_short_device_read_gives_the_bytes_read)
{
    auto document = load_nodes(string_reg("<Cachable>NoCache</Cachable>"));
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    device.poke(0, {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48});
    device.set_short_read(5);
    // Only three of the eight bytes arrive, and the text must shrink to that count. The raw flag
    // matters, because a plain read would end at a NUL and could hide padding after the C.
    EXPECT_EQ(node<IString>(*document, "S").get_val(access_flags::raw_string), "ABC");
}

TEST(string_reg, write_through_caches_reads_and_writes_per_address)
{
    // The address comes from Base, so setting that Integer moves the register without changing the
    // StringReg itself.
    auto document = load_nodes(R"(<Integer Name="Base"><Value>0</Value></Integer>
        <StringReg Name="S"><pAddress>Base</pAddress><Length>8</Length><pPort>Device</pPort></StringReg>)");
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    device.poke(0, {0x41, 0});
    device.poke(0x10, {0x42, 0});
    auto& text = node<IString>(*document, "S");
    EXPECT_EQ(text.get_val(0), "A");
    EXPECT_EQ(text.get_val(0), "A");
    EXPECT_EQ(device.reads(), 1);

    ASSERT_FALSE(node<IInteger>(*document, "Base").set_val(0x10, 0));
    EXPECT_EQ(text.get_val(0), "B");
    EXPECT_EQ(device.reads(), 2) << "a new address reads the device again";

    // This write goes to address 0x10 and replaces the B cached for it, so the next read needs no
    // device access.
    ASSERT_FALSE(text.set_val("XY", 0));
    EXPECT_EQ(text.get_val(0), "XY");
    EXPECT_EQ(device.reads(), 2) << "a written text is cached";

    // The count rises from 2 to 3 although the text is cached, and the XY that comes back shows
    // that the write reached the device too.
    EXPECT_EQ(text.get_val(access_flags::bypass_cache), "XY");
    EXPECT_EQ(device.reads(), 3);
}

struct caching_case {
    const char* name;
    const char* cachable;
    // Counts the device reads caused by two get_val calls that follow one set_val.
    int reads_after_write;
};

class string_reg_caching : public ::testing::TestWithParam<caching_case> {};

TEST_P(string_reg_caching, decides_whether_a_read_after_a_write_reaches_the_device)
{
    const auto& row = GetParam();
    auto document = load_nodes(string_reg(row.cachable));
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    auto& text = node<IString>(*document, "S");
    ASSERT_FALSE(text.set_val("AB", 0));
    EXPECT_EQ(text.get_val(0), "AB");
    EXPECT_EQ(text.get_val(0), "AB");
    EXPECT_EQ(device.reads(), row.reads_after_write);
}

// With 0 the write itself fills the cache, with 1 the first read fills it and serves the second,
// and with 2 nothing is kept. The empty string adds no Cachable element, which leaves the node on
// its default.
INSTANTIATE_TEST_SUITE_P(string_reg, string_reg_caching,
                         ::testing::Values(caching_case{"write_through_is_the_default", "", 0},
                                           caching_case{"write_around", "<Cachable>WriteAround</Cachable>", 1},
                                           caching_case{"no_cache", "<Cachable>NoCache</Cachable>", 2}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(string_reg, cache_only_requests_use_nothing_but_the_cache)
{
    auto document = load_nodes(string_reg(""));
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    auto& text = node<IString>(*document, "S");
    // Must run before anything fills the cache: a miss is reported as an error instead of falling
    // back to the device.
    EXPECT_EQ(text.get_val(access_flags::cache_only).error(), code(errors::not_cached));
    ASSERT_FALSE(text.set_val("Hi", access_flags::cache_only));
    EXPECT_EQ(device.writes(), 0);
    EXPECT_EQ(text.get_val(access_flags::cache_only), "Hi");
    EXPECT_EQ(device.reads(), 0);
}

TEST(string_reg, binding_the_port_again_drops_the_cached_text)
{
    auto document = load_nodes(string_reg(""));
    fake_device_port device;
    auto& port = node<IPort>(*document, "Device");
    ASSERT_FALSE(port.bind(&device, 0));
    device.poke(0, {0x41, 0});
    auto& text = node<IString>(*document, "S");
    // Fills the cache with A, without which the last check could not tell a dropped text from one
    // never cached.
    EXPECT_EQ(text.get_val(0), "A");
    ASSERT_FALSE(port.unbind(IPort::bind_notify));
    // Changes the device behind the node's back, so a cached text that survived the rebinding
    // would still read A.
    device.poke(0, {0x42, 0});
    ASSERT_FALSE(port.bind(&device, 0));
    EXPECT_EQ(text.get_val(0), "B");
}

TEST(string_reg, failures)
{
    auto document = load_nodes(string_reg("") + R"(<StringReg Name="Portless"><Address>0</Address>
        <Length>8</Length><pPort>Nowhere</pPort></StringReg>
        <StringReg Name="RO"><Address>0</Address><Length>8</Length><AccessMode>RO</AccessMode>
        <pPort>Device</pPort></StringReg>)");
    // Device exists here but is never bound, which gives a different error from Portless, whose
    // pPort names a node that the document does not have.
    EXPECT_EQ(node<IString>(*document, "S").get_val(0).error(), code(errors::port_not_bound));
    EXPECT_EQ(node<IString>(*document, "Portless").get_val(0).error(), code(errors::not_implemented));
    EXPECT_EQ(node<IString>(*document, "Portless").set_val("A", 0), code(errors::not_implemented));
    // The port is still unbound, so access_denied rather than port_not_bound shows that the access
    // mode is checked first.
    EXPECT_EQ(node<IString>(*document, "RO").set_val("A", 0), code(errors::access_denied));
}

} // namespace
