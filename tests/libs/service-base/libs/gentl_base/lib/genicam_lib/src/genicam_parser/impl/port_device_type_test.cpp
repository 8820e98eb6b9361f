// The Port node: memory and device bindings, plain reads and writes, and the
// register path with its cache as register nodes use it.
#include "genicam_parser/impl/port_device_type.h"

#include "genicam_parser/access_flags.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/iinteger.h"
#include "support/fake_device_port.h"
#include "support/log_capture.h"
#include "support/node_document.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

using namespace GenICam;
using namespace GenICam::impl;
using genicam_test::fake_device_port;
using genicam_test::load_nodes;
using genicam_test::log_capture;
using genicam_test::node;
using genicam_test::code;

// Each byte holds its own index, so a value read back names the address it came from: in a 16-byte
// block, address 12 holds 12.
std::vector<std::byte> counting_bytes(std::size_t size)
{
    std::vector<std::byte> bytes(size);
    for (std::size_t index = 0; index < size; ++index) {
        bytes[index] = static_cast<std::byte>(index);
    }
    return bytes;
}

// Unsigned subtraction wraps, so negative(4) is 0xFFFFFFFFFFFFFFFC, the bit pattern of a signed
// -4. It builds the addresses that the port counts back from the end of the bound memory.
std::uint64_t negative(std::uint64_t magnitude)
{
    return 0 - magnitude;
}

// Starts each test with an unbound port and 16 counting bytes. The tests bind the memory
// themselves, because the way it is bound is what they compare.
class port_memory : public ::testing::Test {
protected:
    // No document here declares a Port named Device, so load_nodes has to supply that node itself.
    std::unique_ptr<IGenICamDoc> document = load_nodes("");
    // Taken from the document, so it must stay declared after it: members are initialised in
    // declaration order.
    IPort& port = node<IPort>(*document, "Device");
    std::vector<std::byte> memory = counting_bytes(16);
};

// Both ends of the address range are covered: negative addresses resolve against the size first,
// and then the whole range must fit inside the 16 bytes.
TEST_F(port_memory, reads_inside_the_span_and_counts_negative_addresses_from_its_end)
{
    // bind, unbind and write answer with a std::error_code, which is true on failure, so
    // ASSERT_FALSE means success. read answers with a result that is true when it holds a byte
    // count, so the checks on it run the other way round.
    ASSERT_FALSE(port.bind_readonly(memory, 0));
    std::array<std::byte, 8> out{};
    // 16 - 4 = 12, so this reads addresses 12 to 15.
    EXPECT_EQ(port.read(negative(4), std::span(out).first(4), 0), 4U);
    EXPECT_EQ(out[0], std::byte{12});
    EXPECT_EQ(out[3], std::byte{15});
    // 8 + 8 = 16 ends just at the end of the memory, the last start at which 8 bytes still fit.
    EXPECT_EQ(port.read(8, out, 0), 8U);
    EXPECT_EQ(out[7], std::byte{15});

    struct refused {
        std::uint64_t address;
        std::size_t length;
        error_value error;
    };
    // 12 + 8 = 20 passes the end, and 17 lies beyond it even when no bytes are asked. negative(17)
    // falls one byte before the start. negative(4) with 8 bytes must not wrap round to the front.
    // The address just below the signed maximum would overflow if the length were simply added to
    // it as a signed number. The two query addresses refuse the 4-byte and 2-byte buffers as a bad
    // parameter, not as a bad address.
    for (const refused& row : {refused{12, 8, errors::index_out_of_range},
                               refused{17, 0, errors::index_out_of_range},
                               refused{negative(17), 1, errors::index_out_of_range},
                               refused{negative(4), 8, errors::index_out_of_range},
                               refused{0x7FFFFFFFFFFFFFFF - 1, 8, errors::index_out_of_range},
                               refused{port_device_type::size_query_address, 4, errors::invalid_parameter},
                               refused{port_device_type::zero_query_address, 2, errors::invalid_parameter}}) {
        // first() requires a length within the 8 bytes of out, so no row may ask for more.
        auto result = port.read(row.address, std::span(out).first(row.length), 0);
        ASSERT_FALSE(result) << row.address;
        EXPECT_EQ(result.error(), code(row.error)) << row.address;
    }
}

TEST_F(port_memory, special_addresses_answer_the_size_and_zero)
{
    ASSERT_FALSE(port.bind_readonly(memory, 0));
    // Starts at -1 so that the later zero and the size can only come from the port's answers.
    std::int64_t answer = -1;
    // The query addresses fill an 8-byte integer in the host's byte order, so the bytes of an
    // int64_t serve directly as the buffer.
    auto bytes = std::as_writable_bytes(std::span(&answer, 1));
    EXPECT_EQ(port.read(port_device_type::size_query_address, bytes, 0), 8U);
    EXPECT_EQ(answer, 16);
    EXPECT_EQ(port.read(port_device_type::zero_query_address, bytes, 0), 8U);
    EXPECT_EQ(answer, 0);
}

// One port goes through three states in turn, and each gives its own answer to a write: unbound,
// bound read-only and bound writable.
TEST_F(port_memory, writes_need_a_writable_binding_and_stay_inside_it)
{
    const std::array<std::byte, 2> two{std::byte{0xAA}, std::byte{0xBB}};
    EXPECT_EQ(port.write(0, two, 0), code(errors::port_not_bound));
    ASSERT_FALSE(port.bind_readonly(memory, 0));
    EXPECT_EQ(port.write(0, two, 0), code(errors::access_denied));
    // The counting pattern put 0 here, so an unchanged 0 shows that the refused write stored
    // nothing.
    EXPECT_EQ(memory[0], std::byte{0});

    // Memory may replace memory without an unbind, which lets the test move from the read-only to
    // the writable binding directly.
    ASSERT_FALSE(port.bind(std::span(memory), 0));
    // 16 - 2 = 14, so the two bytes land at 14 and 15, the last two of the span.
    EXPECT_FALSE(port.write(negative(2), two, 0));
    EXPECT_EQ(memory[14], std::byte{0xAA});
    EXPECT_EQ(memory[15], std::byte{0xBB});
    // 15 + 2 = 17 runs one byte past the end, so the write is refused although its first byte
    // would fit.
    EXPECT_EQ(port.write(15, two, 0), code(errors::index_out_of_range));
}

TEST_F(port_memory, nothing_or_nothing_useful_bound_is_not_bound)
{
    std::array<std::byte, 4> out{};
    EXPECT_FALSE(port.is_bound());
    EXPECT_EQ(port.read(0, out, 0).error(), code(errors::port_not_bound));
    // An empty span is accepted and counts as a binding for is_bound, yet reads still answer
    // port_not_bound. Callers can't take is_bound as a promise that a read will succeed.
    ASSERT_FALSE(port.bind_readonly({}, 0));
    EXPECT_TRUE(port.is_bound());
    EXPECT_EQ(port.read(0, out, 0).error(), code(errors::port_not_bound));
    ASSERT_FALSE(port.unbind(0));
    EXPECT_FALSE(port.is_bound());
}

TEST_F(port_memory, copied_bytes_are_a_snapshot)
{
    ASSERT_FALSE(port.bind_readonly(memory, IPort::bind_copy));
    // Changing the source after the bind is what separates a copy from a reference: a port that
    // referred to this vector would now read 0x77.
    memory[0] = std::byte{0x77};
    std::array<std::byte, 1> out{};
    ASSERT_TRUE(port.read(0, out, 0));
    EXPECT_EQ(out[0], std::byte{0}) << "the port reads its own copy";
}

// Memory may replace memory, but a device port is accepted only when nothing is bound, and once
// bound it refuses both another device and memory until unbind. The refusals must also leave the
// existing binding in force.
TEST(port_binding, rules_for_rebinding)
{
    auto document = load_nodes("");
    auto& port = node<IPort>(*document, "Device");
    fake_device_port device;
    fake_device_port other;
    std::vector<std::byte> first = counting_bytes(4);
    std::vector<std::byte> second(4, std::byte{9});
    std::array<std::byte, 1> out{};

    ASSERT_FALSE(port.bind_readonly(first, 0));
    ASSERT_FALSE(port.bind_readonly(second, 0)) << "memory replaces memory";
    ASSERT_TRUE(port.read(0, out, 0));
    EXPECT_EQ(out[0], std::byte{9});
    {
        // Each block has its own capture, so the messages compared are those of that block alone.
        log_capture log;
        EXPECT_EQ(port.bind(&device, 0), code(errors::access_denied));
        EXPECT_EQ(log.messages(), std::vector<std::string>{
                                      "Port ('Device'). Failed binding port because port was already bound."});
    }
    // Going from memory to a device needs this unbind; the refusal just above shows what happens
    // without it.
    ASSERT_FALSE(port.unbind(0));
    ASSERT_FALSE(port.bind(&device, 0));
    {
        log_capture log;
        EXPECT_EQ(port.bind(&other, 0), code(errors::access_denied));
        EXPECT_EQ(port.bind_readonly(first, 0), code(errors::access_denied));
        EXPECT_EQ(log.messages(),
                  (std::vector<std::string>{
                      "Port ('Device'). Failed binding port because port was already bound.",
                      "Port ('Device'). Failed to bind, because port is already bound to a device port.",
                  }));
    }
    // The two read counters tell which device the port really uses after the refused binds.
    ASSERT_TRUE(port.read(0, out, 0));
    EXPECT_EQ(device.reads(), 1) << "the first device stays bound";
    EXPECT_EQ(other.reads(), 0);
}

TEST(port_binding, a_null_device_port_is_refused)
{
    auto document = load_nodes("");
    auto& port = node<IPort>(*document, "Device");
    log_capture log;
    // The cast gives the null pointer the device port type, so the call selects that overload of
    // bind and not the one for memory.
    EXPECT_EQ(port.bind(static_cast<IDevicePort*>(nullptr), 0), code(errors::invalid_parameter));
    EXPECT_FALSE(port.is_bound());
    EXPECT_EQ(log.lines().size(), 1U);
}

// Outside the register path the port adds no judgement of its own: byte counts, flags and errors
// travel between the caller and the device unchanged.
TEST(port_binding, device_results_pass_through)
{
    auto document = load_nodes("");
    auto& port = node<IPort>(*document, "Device");
    fake_device_port device;
    ASSERT_FALSE(port.bind(&device, 0));
    std::array<std::byte, 4> out{};
    // The device now delivers one byte less than asked, so a 4-byte read reports 3 and is still a
    // success. A register node treats the same shortfall as no_data.
    device.set_short_read(1);
    EXPECT_EQ(port.read(0, out, 0x4), 3U) << "plain reads report what the device delivered";
    EXPECT_EQ(device.last_flags(), 0x4U);
    // The failure stays set, so it answers both the read and the write that follow.
    device.set_failure(code(errors::timeout));
    EXPECT_EQ(port.read(0, out, 0).error(), code(errors::timeout));
    EXPECT_EQ(port.write(0, out, 0), code(errors::timeout));
}

// The constant is parsed as hexadecimal in either letter case, so 00fF gives 0xFF. A link to a
// node that doesn't exist still lets the document load, and the port then answers like one with no
// chunk ID at all.
TEST(port_chunk_id, constant_link_or_none)
{
    auto document = load_nodes(R"(<Port Name="Constant"><ChunkID>00fF</ChunkID></Port>
        <Port Name="Linked"><pChunkID>Id</pChunkID></Port><Integer Name="Id"><Value>42</Value></Integer>
        <Port Name="Unknown"><pChunkID>Nope</pChunkID></Port>)");
    EXPECT_EQ(node<IPort>(*document, "Constant").get_chunk_id(0), 0xFFU);
    EXPECT_EQ(node<IPort>(*document, "Linked").get_chunk_id(0), 42U);
    // The linked ID is looked up again when asked for, so a change of the node from 42 to 43 shows
    // in the next call.
    ASSERT_FALSE(node<IInteger>(*document, "Id").set_val(43, 0));
    EXPECT_EQ(node<IPort>(*document, "Linked").get_chunk_id(0), 43U);
    EXPECT_EQ(node<IPort>(*document, "Unknown").get_chunk_id(0).error(), code(errors::not_implemented));
    EXPECT_EQ(node<IPort>(*document, "Device").get_chunk_id(0).error(), code(errors::not_implemented));
}

// Register nodes of every caching mode over one counting device.
class port_register_path : public ::testing::Test {
protected:
    // Through has no Cachable element and so shows the default mode. Wide covers 0x0C to 0x13,
    // which takes in the four bytes of Through at 0x10; the overlap test depends on these
    // addresses.
    void SetUp() override
    {
        document = load_nodes(R"(
            <IntReg Name="Through"><Address>0x10</Address><Length>4</Length><pPort>Device</pPort></IntReg>
            <IntReg Name="Around"><Address>0x20</Address><Length>4</Length><pPort>Device</pPort>
              <Cachable>WriteAround</Cachable></IntReg>
            <IntReg Name="Uncached"><Address>0x30</Address><Length>4</Length><pPort>Device</pPort>
              <Cachable>NoCache</Cachable></IntReg>
            <IntReg Name="Wide"><Address>0x0C</Address><Length>8</Length><pPort>Device</pPort></IntReg>)");
        ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
        // The registers are read low byte first, so {1, 0, 0, 0} is the value 1.
        device.poke(0x10, {1, 0, 0, 0});
        device.poke(0x20, {2, 0, 0, 0});
        device.poke(0x30, {3, 0, 0, 0});
    }

    IInteger& reg(const char* name) { return node<IInteger>(*document, name); }

    // Declared before the document so that it is destroyed after it: the port inside the document
    // is bound to this object by pointer.
    fake_device_port device;
    std::unique_ptr<IGenICamDoc> document;
};

// The counts add up over the whole test: one read for the two cached gets, a second for the
// bypass, and two more for the uncached register, which makes 4.
TEST_F(port_register_path, a_second_cached_read_makes_no_device_call)
{
    EXPECT_EQ(reg("Through").get_val(0), 1);
    EXPECT_EQ(reg("Through").get_val(0), 1);
    EXPECT_EQ(device.reads(), 1);

    // poke changes the device's memory behind the port's back, so nothing tells the cache that its
    // bytes are out of date.
    device.poke(0x10, {5, 0, 0, 0});
    EXPECT_EQ(reg("Through").get_val(0), 1) << "the camera's change is not seen until invalidated";
    EXPECT_EQ(reg("Through").get_val(access_flags::bypass_cache), 5);
    EXPECT_EQ(device.reads(), 2);

    EXPECT_EQ(reg("Uncached").get_val(0), 3);
    EXPECT_EQ(reg("Uncached").get_val(0), 3);
    EXPECT_EQ(device.reads(), 4) << "NoCache always reads the device";
}

// With an empty cache the flag gives not_cached and makes no device call. After a normal read has
// filled the entry, the same call succeeds and the read count stays at 1.
TEST_F(port_register_path, cache_only_reads_answer_from_the_cache_or_fail)
{
    EXPECT_EQ(reg("Through").get_val(access_flags::cache_only).error(), code(errors::not_cached));
    EXPECT_EQ(device.reads(), 0);
    ASSERT_TRUE(reg("Through").get_val(0));
    EXPECT_EQ(reg("Through").get_val(access_flags::cache_only), 1);
    EXPECT_EQ(device.reads(), 1);
}

// One write mode: the register and flags used, the device writes expected from set_val, and the
// device reads expected from the single get_val after it. The name becomes the test's suffix.
struct write_case {
    const char* name;
    const char* node;
    std::uint32_t flags;
    int device_writes;
    int device_reads_after;
};

// WithParamInterface adds the parameter without a second ::testing::Test base, which TestWithParam
// would bring in beside the one of the fixture.
class port_register_writes : public port_register_path, public ::testing::WithParamInterface<write_case> {};

TEST_P(port_register_writes, and_the_read_that_follows)
{
    const auto& row = GetParam();
    // Fills the cache first where the mode allows it. The cache-only write needs an existing
    // entry, and a stale entry could only show itself if there was one before the write.
    ASSERT_TRUE(reg(row.node).get_val(0));
    // Clears the count of the priming read, so the numbers in the row cover just the write and the
    // read after it.
    device.reset_counts();
    ASSERT_FALSE(reg(row.node).set_val(0x44, row.flags));
    EXPECT_EQ(device.writes(), row.device_writes);
    EXPECT_EQ(reg(row.node).get_val(0), 0x44);
    EXPECT_EQ(device.reads(), row.device_reads_after);
}

// A read count of 0 means that the written bytes were kept in the cache, and 1 means that the
// entry was dropped or never existed. The bypass row must give 1: keeping the old entry would
// return 1 instead of 0x44. In the cache-only row the device is never written, so 0x44 comes from
// the cache alone.
INSTANTIATE_TEST_SUITE_P(
    port_register_path, port_register_writes,
    ::testing::Values(write_case{"write_through_keeps_the_written_bytes", "Through", 0, 1, 0},
                      write_case{"write_around_drops_them", "Around", 0, 1, 1},
                      write_case{"no_cache_reads_again", "Uncached", 0, 1, 1},
                      write_case{"bypass_write_leaves_no_stale_bytes", "Through", access_flags::bypass_cache, 1, 1},
                      write_case{"cache_only_write_touches_no_device", "Through", access_flags::cache_only, 0, 0}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(port_register_path, cache_only_write_needs_an_existing_entry)
{
    EXPECT_EQ(reg("Through").set_val(9, access_flags::cache_only), code(errors::not_cached));
    EXPECT_EQ(device.writes(), 0);
}

// Wide holds four zero bytes and then those of Through, so its upper half is the value of Through:
// 1 gives 0x100000000, and after the write 7 gives 0x700000000. A cache that dropped only entries
// with the same address would still return the first number.
TEST_F(port_register_path, a_write_drops_overlapping_registers)
{
    EXPECT_EQ(reg("Wide").get_val(0), 0x100000000);
    ASSERT_FALSE(reg("Through").set_val(7, 0));
    device.reset_counts();
    EXPECT_EQ(reg("Wide").get_val(0), 0x700000000) << "the 8 bytes at 0x0C include the written 0x10";
    EXPECT_EQ(device.reads(), 1);
}

// Three bytes of a 4-byte register are no usable value, so the node answers no_data. The second
// get reaches the device again, which brings the count to 2 and shows that the partial bytes were
// not kept.
TEST_F(port_register_path, a_short_device_read_is_an_error_and_is_not_cached)
{
    device.set_short_read(1);
    EXPECT_EQ(reg("Through").get_val(0).error(), code(errors::no_data));
    device.set_short_read(0);
    EXPECT_EQ(reg("Through").get_val(0), 1);
    EXPECT_EQ(device.reads(), 2);
}

TEST_F(port_register_path, device_errors_pass_through_and_are_not_cached)
{
    device.set_failure(code(errors::timeout));
    EXPECT_EQ(reg("Through").get_val(0).error(), code(errors::timeout));
    EXPECT_EQ(reg("Through").set_val(1, 0), code(errors::timeout));
    // An empty error code ends the failure, and the next read answers with the device's value
    // instead of a remembered error.
    device.set_failure({});
    EXPECT_EQ(reg("Through").get_val(0), 1);
}

// The flags given to bind, and whether they should empty the register cache and call the callback
// of a node behind the port.
struct bind_flags_case {
    const char* name;
    IPort::bind_flags flags;
    bool cache_cleared;
    bool notified;
};

class port_bind_flags : public port_register_path, public ::testing::WithParamInterface<bind_flags_case> {};

TEST_P(port_bind_flags, clear_the_cache_and_notify_only_when_asked)
{
    const auto& row = GetParam();
    auto& port = node<IPort>(*document, "Device");
    // Puts an entry in the cache; the later read count tells whether the rebind removed it.
    ASSERT_TRUE(reg("Through").get_val(0));
    int notified = 0;
    reg("Through").set_callback([&](INode&) { ++notified; });
    // Unbinds with no flags, so that whatever happens to the cache or the callback is due to the
    // flags of the bind below. The row without flags also shows that cached bytes outlive a
    // rebind.
    ASSERT_FALSE(port.unbind(0));
    ASSERT_FALSE(port.bind(&device, row.flags));
    device.reset_counts();
    ASSERT_TRUE(reg("Through").get_val(0));
    EXPECT_EQ(device.reads(), row.cache_cleared ? 1 : 0);
    EXPECT_EQ(notified, row.notified ? 1 : 0);
}

// A notification drops the notified register's cached bytes as well.
INSTANTIATE_TEST_SUITE_P(port_register_path, port_bind_flags,
                         ::testing::Values(bind_flags_case{"none", 0, false, false},
                                           bind_flags_case{"clear", IPort::bind_clear_cache, true, false},
                                           bind_flags_case{"notify", IPort::bind_notify, true, true},
                                           bind_flags_case{"both", IPort::bind_clear_cache | IPort::bind_notify,
                                                           true, true}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

// A way to declare and bind the port, with the value that the register gives after the bound byte
// went from 1 to 2: 1 means it came from the register cache, 2 that the bound bytes were read
// again.
struct copy_case {
    const char* name;
    const char* port_element;
    IPort::bind_flags flags;
    std::int64_t read_after_change;
};

class port_copied_memory : public ::testing::TestWithParam<copy_case> {};

// A write through the port changes the bound bytes but not the register cache.
TEST_P(port_copied_memory, is_not_register_cached)
{
    const auto& row = GetParam();
    auto document = load_nodes(fmt::format(R"({}<IntReg Name="R"><Address>0</Address><Length>1</Length>
        <pPort>Chunk</pPort></IntReg>)",
                                           row.port_element));
    std::vector<std::byte> memory(4, std::byte{1});
    auto& port = node<IPort>(*document, "Chunk");
    ASSERT_FALSE(port.bind(std::span(memory), row.flags));
    // This first read would cache the 1, which is what makes the next read tell the two cases
    // apart.
    ASSERT_EQ(node<IInteger>(*document, "R").get_val(0), 1);
    const std::array<std::byte, 1> two{std::byte{2}};
    ASSERT_FALSE(port.write(0, two, 0));
    EXPECT_EQ(node<IInteger>(*document, "R").get_val(0), row.read_after_change);
}

// Either the bind_copy flag or CacheChunkData in the Port element is enough to turn register
// caching off; the last row passes no flag at all.
INSTANTIATE_TEST_SUITE_P(
    port_binding, port_copied_memory,
    ::testing::Values(copy_case{"referenced_memory_is_cached", R"(<Port Name="Chunk"/>)", 0, 1},
                      copy_case{"copy_flag", R"(<Port Name="Chunk"/>)", IPort::bind_copy, 2},
                      copy_case{"cache_chunk_data", R"(<Port Name="Chunk"><CacheChunkData>Yes</CacheChunkData></Port>)",
                                0, 2}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// The EventID text is hexadecimal, so 9001 matches 0x9001. An ID that belongs to no port makes
// deliver_event return false.
TEST(port_binding, event_data_is_bound_by_event_id)
{
    auto document = load_nodes(R"(<Port Name="Event"><EventID>9001</EventID></Port>
        <IntReg Name="Stamp"><Address>0</Address><Length>2</Length><pPort>Event</pPort>
        <Endianess>BigEndian</Endianess></IntReg>)");
    int notified = 0;
    node<IInteger>(*document, "Stamp").set_callback([&](INode&) { ++notified; });
    std::array<std::byte, 2> payload{std::byte{0x12}, std::byte{0x34}};
    ASSERT_TRUE(document->deliver_event(0x9001, payload));
    // Overwrites the source before the register is read. The register still gives 0x1234, so it
    // must read bytes taken at delivery; big-endian order puts 0x12 in the high byte.
    payload[0] = std::byte{0};
    EXPECT_EQ(node<IInteger>(*document, "Stamp").get_val(0), 0x1234);
    EXPECT_EQ(notified, 1);
    EXPECT_FALSE(document->deliver_event(0x9002, payload));
}

} // namespace
