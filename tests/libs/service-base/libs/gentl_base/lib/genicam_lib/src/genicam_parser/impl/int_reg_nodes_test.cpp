// IntReg nodes over a memory-bound port and a counting device: byte order
// and sign, widths and their ranges, writes at and beyond the range, lengths
// refused at load, the port that is missing or unbound, pIndex addressing and
// polling.
#include "genicam_parser/impl/int_reg_nodes.h"

#include "genicam_parser/access_flags.h"
#include "genicam_parser/genicam_error_category.h"
#include "support/fake_device_port.h"
#include "support/log_capture.h"
#include "support/node_document.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using namespace GenICam;
using genicam_test::fake_device_port;
using genicam_test::load_nodes;
using genicam_test::log_capture;
using genicam_test::node;
using genicam_test::code;

// Builds one IntReg element that reaches its bytes through the port named Device. The fragments in
// these tests declare no Port of that name, so the document that load_nodes returns has to supply
// it. Address, length, order and sign all come from the caller's elements, and an element left out
// exercises its default.
std::string int_reg(std::string_view name, std::string_view elements)
{
    return fmt::format(R"(<IntReg Name="{}">{}<pPort>Device</pPort></IntReg>)", name, elements);
}

// One row of the read table. The name becomes the suffix of the test name, so GoogleTest needs it
// unique within the table and made of letters, digits and underscores.
struct read_case {
    const char* name;
    const char* elements;
    std::int64_t expected;
};

class int_reg_read : public ::testing::TestWithParam<read_case> {};

// The register bytes at 0 are FF FE 01 80 00 00 00 80.
TEST_P(int_reg_read, converts_by_byte_order_and_sign)
{
    const auto& row = GetParam();
    auto document = load_nodes(int_reg("R", row.elements));
    // Both ends have the top bit set and the first two bytes differ, so a wrong byte order, a
    // missed sign extension or a wrong start address each gives a different number.
    std::vector<std::uint8_t> raw{0xFF, 0xFE, 0x01, 0x80, 0x00, 0x00, 0x00, 0x80};
    auto& port = node<IPort>(*document, "Device");
    ASSERT_FALSE(port.bind_readonly(std::as_bytes(std::span(raw)), 0));
    // An IntReg is reached through IInteger, so the result is a 64-bit signed value whatever the
    // register's width. Narrow signed registers must therefore be sign-extended: FF FE read
    // big-endian is 0xFFFE and comes back as -2.
    EXPECT_EQ(node<IInteger>(*document, "R").get_val(0), row.expected);
}

// The same two bytes give four answers: FF FE is 0xFFFE in big-endian order (65534, or -2 signed)
// and 0xFEFF in little-endian order (65279, or -257 signed). "Big" is not an accepted spelling of
// the order, so that row falls back to little-endian. Eight little-endian bytes put the final 80
// on top, giving 0x800000008001FEFF, a negative number. Address -1 counts back from the end of the
// bound memory and lands on the last byte, 0x80.
INSTANTIATE_TEST_SUITE_P(
    int_reg, int_reg_read,
    ::testing::Values(
        read_case{"big_signed", "<Address>0</Address><Length>2</Length><Endianess>BigEndian</Endianess>"
                                "<Sign>Signed</Sign>",
                  -2},
        read_case{"big_unsigned", "<Address>0</Address><Length>2</Length><Endianess>BigEndian</Endianess>", 65534},
        read_case{"little_signed", "<Address>0</Address><Length>2</Length><Endianess>LittleEndian</Endianess>"
                                   "<Sign>Signed</Sign>",
                  -257},
        read_case{"little_unsigned", "<Address>0</Address><Length>2</Length><Sign>Unsigned</Sign>", 65279},
        read_case{"little_is_the_default", "<Address>0</Address><Length>2</Length><Sign>Signed</Sign>", -257},
        read_case{"unparsable_order_is_little", "<Address>0</Address><Length>2</Length>"
                                                "<Endianess>Big</Endianess><Sign>Signed</Sign>",
                  -257},
        read_case{"unsigned_is_the_default", "<Address>1</Address><Length>1</Length>", 0xFE},
        read_case{"three_bytes", "<Address>1</Address><Length>3</Length><Endianess>BigEndian</Endianess>",
                  0xFE0180},
        read_case{"eight_bytes_signed", "<Address>0</Address><Length>8</Length><Sign>Signed</Sign>",
                  static_cast<std::int64_t>(0x800000008001FEFF)},
        read_case{"negative_address_from_the_end", "<Address>-1</Address><Length>1</Length>", 0x80}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// 0x01020304 needs four bytes but the registers have three. With the range check skipped the top
// byte 01 is dropped, and the remaining 02 03 04 is laid out in each register's own order.
TEST(int_reg, with_the_value_check_skipped_writes_the_low_bytes_in_register_order)
{
    auto document = load_nodes(int_reg("Little", "<Address>0</Address><Length>3</Length>") +
                               int_reg("Big", "<Address>4</Address><Length>3</Length><Endianess>BigEndian</Endianess>"));
    // The fill value 0xEE marks untouched bytes. The registers cover bytes 0 to 2 and 4 to 6, so
    // bytes 3 and 7 must still be 0xEE afterwards; a four-byte write would overwrite them.
    std::vector<std::uint8_t> memory(8, 0xEE);
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(std::as_writable_bytes(std::span(memory)), 0));
    // set_val returns an error code that converts to true when it holds an error, so ASSERT_FALSE
    // here means that the write succeeded.
    ASSERT_FALSE(node<IInteger>(*document, "Little").set_val(0x01020304, access_flags::skip_value_check));
    ASSERT_FALSE(node<IInteger>(*document, "Big").set_val(0x01020304, access_flags::skip_value_check));
    EXPECT_EQ(memory, (std::vector<std::uint8_t>{0x04, 0x03, 0x02, 0xEE, 0x02, 0x03, 0x04, 0xEE}));
    // The read gives the truncated value, not the one passed to set_val: the 01 that did not fit
    // is gone.
    EXPECT_EQ(node<IInteger>(*document, "Little").get_val(0), 0x020304);
}

// The strings are owned here, unlike in the other tables, because the names and elements are
// formatted at run time and a const char* would outlive the text it points to.
struct write_range_case {
    std::string name;
    std::string elements;
    std::int64_t value;
    bool accepted;
};

// Generates the boundary rows for widths of 1 to 8 bytes, signed and unsigned: both limits are
// accepted, and one step beyond each is refused where an int64 can express it. For two signed
// bytes that means -32768 and 32767 accepted, -32769 and 32768 refused.
std::vector<write_range_case> int_reg_write_range_cases()
{
    std::vector<write_range_case> cases;
    for (unsigned length = 1; length <= 8; ++length) {
        for (const bool is_signed : {false, true}) {
            const auto bits = 8 * length;
            const std::string elements = fmt::format("<Address>0</Address><Length>{}</Length><Sign>{}</Sign>",
                                                     length, is_signed ? "Signed" : "Unsigned");
            const std::string prefix = fmt::format("{}_{}", is_signed ? "signed" : "unsigned", length);
            // One signed byte gives -(1 << 7) = -128. Eight bytes take the limit from
            // numeric_limits instead, since negating 1 << 63 overflows an int64.
            const std::int64_t min = is_signed ? (length == 8 ? std::numeric_limits<std::int64_t>::min()
                                                              : -(std::int64_t{1} << (bits - 1)))
                                               : 0;
            // One byte gives 127 signed or 255 unsigned. At eight bytes both signs share the int64
            // maximum, because values pass through the interface as int64; the unsigned formula
            // would also shift by 64 bits, which is undefined.
            const std::int64_t max = length == 8 ? std::numeric_limits<std::int64_t>::max()
                                     : is_signed ? (std::int64_t{1} << (bits - 1)) - 1
                                                 : (std::int64_t{1} << bits) - 1;
            cases.push_back({prefix + "_min", elements, min, true});
            cases.push_back({prefix + "_max", elements, max, true});
            // An unsigned 8-byte register has no negative values: its Min is 0.
            if (length < 8 || !is_signed) {
                // The signed 8-byte register gets no such row, since its Min is already the lowest
                // int64 and min - 1 would overflow.
                cases.push_back({prefix + "_below_min", elements, min - 1, false});
            }
            // At eight bytes Max is the highest int64 for both signs, so a value above it cannot
            // be written down as an int64.
            if (length < 8) {
                cases.push_back({prefix + "_above_max", elements, max + 1, false});
            }
        }
    }
    // 0x1000000 is 2^24, one more than three bytes can hold. The row leaves out Sign, so it also
    // checks that the range follows the unsigned default.
    cases.push_back({"three_bytes_one_past", "<Address>0</Address><Length>3</Length>", 0x1000000, false});
    // The width comes from the Len node, which the test body sets to 2. Two unsigned bytes end at
    // 65535, so 65536 is refused and the next row's 65535 is accepted.
    cases.push_back({"length_from_link_above_max", "<Address>0</Address><pLength>Len</pLength>", 65536, false});
    cases.push_back({"length_from_link_max", "<Address>0</Address><pLength>Len</pLength>", 65535, true});
    return cases;
}

class int_reg_write_range : public ::testing::TestWithParam<write_range_case> {};

// Accepted values read back unchanged; refused ones leave the register alone.
TEST_P(int_reg_write_range, refuses_what_the_register_cannot_hold)
{
    const auto& row = GetParam();
    // Len is added for every row, although only the rows with pLength refer to it. Changing its
    // value moves the limit those rows expect.
    auto document = load_nodes(int_reg("R", row.elements) + R"(<Integer Name="Len"><Value>2</Value></Integer>)");
    std::vector<std::uint8_t> memory(8, 0xEE);
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(std::as_writable_bytes(std::span(memory)), 0));
    auto& reg = node<IInteger>(*document, "R");
    // Capture starts after the load, so the comparisons below concern the messages of the write
    // alone.
    log_capture log;
    const auto written = reg.set_val(row.value, 0);
    if (row.accepted) {
        EXPECT_FALSE(written) << written.message();
        EXPECT_EQ(reg.get_val(0), row.value);
        EXPECT_TRUE(log.messages().empty());
    } else {
        EXPECT_EQ(written, code(errors::out_of_range));
        // Comparing the whole buffer proves that a refused write changed no byte, either inside
        // the register or beside it.
        EXPECT_EQ(memory, std::vector<std::uint8_t>(8, 0xEE));
        // The vectors are compared whole, so a refusal must log exactly this one message; a second
        // one for the same write would fail the test too.
        EXPECT_EQ(log.messages(), (std::vector<std::string>{fmt::format(
                                      "IntReg ('R'). Failed range check for parameter value={}. Err: "
                                      "Passed value is out of range of Min/Max.",
                                      row.value)}));
    }
}

INSTANTIATE_TEST_SUITE_P(int_reg, int_reg_write_range, ::testing::ValuesIn(int_reg_write_range_cases()),
                         [](const auto& row_info) { return row_info.param.name; });

// An Integer over an IntReg takes the register's range, and its increment
// grid starts at the register's Min.
TEST(int_reg, integer_over_it_inherits_its_range)
{
    auto document = load_nodes(int_reg("R", "<Address>0</Address><Length>1</Length><Sign>Signed</Sign>") +
                               R"(<Integer Name="I"><pValue>R</pValue><Inc>3</Inc></Integer>)");
    std::vector<std::uint8_t> memory(1, 0);
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(std::as_writable_bytes(std::span(memory)), 0));
    auto& feature = node<IInteger>(*document, "I");
    EXPECT_EQ(feature.get_min(0), -128);
    EXPECT_EQ(feature.get_max(0), 127);
    // 128 is both out of range and off the grid (256 is no multiple of 3), and the error is
    // out_of_range, so the range is checked before the increment.
    EXPECT_EQ(feature.set_val(128, 0), code(errors::out_of_range));
    // -131 is one increment below Min, so it would fit the grid; only the range refuses it.
    EXPECT_EQ(feature.set_val(-131, 0), code(errors::out_of_range));
    // 0 lies 128 above Min, and 128 is not a multiple of 3. Were the grid counted from zero, this
    // write would pass.
    EXPECT_EQ(feature.set_val(0, 0), code(errors::not_dividable_by_increment));
    EXPECT_FALSE(feature.set_val(-125, 0));
    EXPECT_EQ(feature.get_val(0), -125);
    EXPECT_FALSE(feature.set_val(127, 0));
    EXPECT_EQ(memory[0], 0x7F);
}

struct range_case {
    const char* name;
    const char* elements;
    std::int64_t min;
    std::int64_t max;
};

class int_reg_range : public ::testing::TestWithParam<range_case> {};

TEST_P(int_reg_range, follows_width_and_sign)
{
    const auto& row = GetParam();
    auto document = load_nodes(int_reg("R", row.elements) + R"(<Integer Name="Len"><Value>2</Value></Integer>)");
    // No port is bound in this test. The limits, the increment and the missing valid value set
    // must be available without any register access; at most the Len node is consulted for the
    // width.
    auto& reg = node<IInteger>(*document, "R");
    EXPECT_EQ(reg.get_min(0), row.min);
    EXPECT_EQ(reg.get_max(0), row.max);
    EXPECT_EQ(reg.get_inc(0), 1);
    EXPECT_FALSE(reg.has_valid_value_set());
    // Asking for a set the node does not have is an error, not an empty list, so callers can test
    // has_valid_value_set first.
    EXPECT_EQ(reg.get_valid_value_set(0).error(), code(errors::not_implemented));
}

// The unsigned 8-byte register stops at the int64 maximum and not at 2^64 - 1, because get_max
// returns an int64. The linked length of 2 gives 2^16 - 1 = 65535.
INSTANTIATE_TEST_SUITE_P(
    int_reg, int_reg_range,
    ::testing::Values(range_case{"unsigned_8", "<Address>0</Address><Length>8</Length>", 0,
                                 std::numeric_limits<std::int64_t>::max()},
                      range_case{"signed_4", "<Address>0</Address><Length>4</Length><Sign>Signed</Sign>",
                                 -2147483648LL, 2147483647LL},
                      range_case{"unsigned_1", "<Address>0</Address><Length>1</Length>", 0, 255},
                      range_case{"length_from_link", "<Address>0</Address><pLength>Len</pLength>", 0, 65535}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

struct bad_length_case {
    const char* name;
    const char* elements;
    // Messages expected while the document loads. Empty for a linked length, whose value is not
    // checked until an access needs it.
    std::vector<std::string> load_log;
};

class int_reg_bad_length : public ::testing::TestWithParam<bad_length_case> {};

// Lengths the 8-byte value buffer cannot take are reported at load; every
// access then fails before any byte moves.
TEST_P(int_reg_bad_length, is_refused)
{
    const auto& row = GetParam();
    log_capture log;
    auto document = load_nodes(int_reg("R", row.elements) + R"(<Integer Name="Len"><Value>9</Value></Integer>)");
    // Has to be compared before the accesses below, which log messages of their own.
    EXPECT_EQ(log.messages(), row.load_log);
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    // Drops the load messages so that the count further down covers only the three accesses.
    log.clear();
    auto& reg = node<IInteger>(*document, "R");
    EXPECT_EQ(reg.get_val(0).error(), code(errors::index_out_of_range));
    EXPECT_EQ(reg.set_val(1, 0), code(errors::index_out_of_range));
    EXPECT_EQ(reg.get_max(0).error(), code(errors::index_out_of_range));
    // The port is bound and counts its traffic, so zero shows that the length was refused before
    // the device was reached, not that the device failed.
    EXPECT_EQ(device.reads() + device.writes(), 0);
    // The three accesses log two lines between them. The count is asserted so that the next line
    // can index the first message; find returning 0 means the message starts with this text,
    // whatever length follows.
    ASSERT_EQ(log.lines().size(), 2U);
    EXPECT_EQ(log.messages()[0].find("IntReg ('R'). Invalid Length value="), 0U);
}

// Zero is refused in two ways: "0x0" parses and then fails the range 1 to 8, while "0" is reported
// as a parse failure. A constant Length is checked at load even when the address is dynamic. The
// linked length reads 9 from Len and loads silently, but fails on access like the others.
INSTANTIATE_TEST_SUITE_P(
    int_reg, int_reg_bad_length,
    ::testing::Values(bad_length_case{"nine", "<Address>0</Address><Length>9</Length>",
                                      {"IntReg ('R'). Invalid Length value=9 out of range [1;8]."}},
                      bad_length_case{"hex_zero", "<Address>0</Address><Length>0x0</Length>",
                                      {"IntReg ('R'). Invalid Length value=0 out of range [1;8]."}},
                      bad_length_case{"decimal_zero", "<Address>0</Address><Length>0</Length>",
                                      {"IntReg ('R'). Failed to parse 'Length' XML element."}},
                      bad_length_case{"dynamic_constant", "<pAddress>Len</pAddress><Length>16</Length>",
                                      {"IntReg ('R'). Invalid Length value=16 out of range [1;8]."}},
                      bad_length_case{"linked_length", "<Address>0</Address><pLength>Len</pLength>", {}}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// Two different failures are kept apart. NotAPort names an Integer as its port, which is reported
// at load and makes each access fail with invalid_document. The port of Bound resolves, but
// nothing has been bound to it, so its access fails with port_not_bound.
TEST(int_reg, without_a_usable_port_every_access_fails)
{
    log_capture log;
    auto document = load_nodes(int_reg("Bound", "<Address>0</Address><Length>4</Length>") +
                               R"(<IntReg Name="NotAPort"><Address>0</Address><Length>4</Length>
                                  <pPort>Len</pPort></IntReg><Integer Name="Len"><Value>4</Value></Integer>)");
    EXPECT_EQ(log.messages(), std::vector<std::string>{"IntReg ('NotAPort'). Failed to resolve port 'Len'."});
    EXPECT_EQ(node<IInteger>(*document, "NotAPort").get_val(0).error(), code(errors::invalid_document));
    EXPECT_EQ(node<IInteger>(*document, "NotAPort").set_val(0, 0), code(errors::invalid_document));
    EXPECT_EQ(node<IInteger>(*document, "Bound").get_val(0).error(), code(errors::port_not_bound));
}

// No port is bound, which reveals the order of the checks: a forbidden access reports
// access_denied rather than port_not_bound, so the access mode is tested first. The permitted
// write to WriteOnly gets past that check and fails at the port.
TEST(int_reg, access_mode_and_checks_come_first)
{
    auto document = load_nodes(int_reg("ReadOnly", "<Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode>") +
                               int_reg("WriteOnly", "<Address>0</Address><Length>4</Length><AccessMode>WO</AccessMode>"));
    EXPECT_EQ(node<IInteger>(*document, "ReadOnly").get_access_mode(), Access_t::RO);
    EXPECT_EQ(node<IInteger>(*document, "ReadOnly").set_val(1, 0), code(errors::access_denied));
    EXPECT_EQ(node<IInteger>(*document, "WriteOnly").get_val(0).error(), code(errors::access_denied));
    EXPECT_EQ(node<IInteger>(*document, "WriteOnly").set_val(1, 0), code(errors::port_not_bound));
}

// A pIndex without an offset of its own steps by the register's length: 0x100 + 2 * 4 = 0x108. The
// bytes 78 56 34 12 placed there read as 0x12345678 in the default little-endian order.
TEST(int_reg, dynamic_address_with_index_steps_by_the_length)
{
    auto document = load_nodes(R"(<Integer Name="Idx"><Value>2</Value></Integer>)" +
                               int_reg("R", "<Address>0x100</Address><pIndex>Idx</pIndex><Length>4</Length>"));
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    device.poke(0x108, {0x78, 0x56, 0x34, 0x12});
    EXPECT_EQ(node<IInteger>(*document, "R").get_val(0), 0x12345678);
    EXPECT_EQ(device.last_address(), 0x108U);
}

// Counts device reads to tell cached registers from uncached ones. With option 0 each register is
// read from the device once, 2 reads in all. With option 0x100 Default is read in both rounds and
// Explicit once, because its own Cachable element still applies, which makes 3.
TEST(int_reg, document_option_makes_registers_without_cachable_uncached)
{
    const std::string registers = int_reg("Default", "<Address>0</Address><Length>4</Length>") +
                                  int_reg("Explicit", "<Address>4</Address><Length>4</Length>"
                                                      "<Cachable>WriteThrough</Cachable>");
    for (std::uint16_t option : {std::uint16_t{0}, std::uint16_t{0x100}}) {
        // The document and the device are new for each option, so neither cached bytes nor read
        // counts carry over from the previous pass.
        auto document = load_nodes(registers, option);
        fake_device_port device;
        ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
        // Two rounds are needed: after a single one, cached and uncached registers would show the
        // same count.
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(node<IInteger>(*document, "Default").get_val(0));
            ASSERT_TRUE(node<IInteger>(*document, "Explicit").get_val(0));
        }
        EXPECT_EQ(device.reads(), option == 0 ? 2 : 3) << option;
    }
}

// Follows one register through a write and a poll. View reads R through pValue, so its callback
// shows whether a change to R reaches the nodes that depend on it.
TEST(int_reg, writes_notify_dependents_and_polling_drops_the_cached_bytes)
{
    auto document = load_nodes(int_reg("R", "<Address>0</Address><Length>4</Length><PollingTime>100</PollingTime>") +
                               R"(<Integer Name="View"><pValue>R</pValue></Integer>)");
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    int view_changes = 0;
    node<IInteger>(*document, "View").set_callback([&](INode&) { ++view_changes; });
    ASSERT_FALSE(node<IInteger>(*document, "R").set_val(5, 0));
    EXPECT_EQ(view_changes, 1);
    EXPECT_EQ(node<IInteger>(*document, "View").get_val(0), 5);
    // View returned 5 without a device read, so the value came from the bytes that the write to R
    // left in the cache.
    EXPECT_EQ(device.reads(), 0) << "the written bytes stay cached";

    // Changes the device memory without going through the node, so R still holds the cached 5 and
    // only polling can bring the new value in.
    device.poke(0, {6, 0, 0, 0});
    ASSERT_TRUE(document->has_polled_nodes());
    // The argument matches R's PollingTime of 100, so R is due. The poll drops its cached bytes
    // and notifies View a second time.
    document->poll(100);
    EXPECT_EQ(view_changes, 2);
    EXPECT_EQ(node<IInteger>(*document, "R").get_val(0), 6);
    // One device read in the whole test: the value 6 was fetched once, after the poll had
    // discarded the cached 5.
    EXPECT_EQ(device.reads(), 1);
}

} // namespace
