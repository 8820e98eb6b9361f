// Address allocation of the register map builder, the behaviour of every
// entry kind, and dispatch of port accesses through the port registry,
// including accesses that run past a range or wrap around the address space.
#include "genicam_gen/document_port_registry.h"
#include "genicam_gen/register_map_builder.h"
#include "genicam_parser/genicam_error_category.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace genicam_gen;
namespace errors = GenICam::errors;

using bytes = std::vector<std::byte>;

// Serves as payload and also as a marker: a buffer preset to 0xAA shows which bytes a read left
// alone.
bytes filled(std::size_t size, std::uint8_t value)
{
    return bytes(size, std::byte{value});
}

// Copies exactly the length of the view, so embedded zeros survive and no terminator is added.
bytes text_bytes(std::string_view text)
{
    bytes data(text.size());
    std::memcpy(data.data(), text.data(), text.size());
    return data;
}

// Gives the bytes in host order, as the value entries do. T must be trivially copyable for the
// memcpy.
template <class T>
bytes bytes_of(const T& value)
{
    bytes data(sizeof(T));
    std::memcpy(data.data(), &value, sizeof(T));
    return data;
}

// Takes the full length of the span, so zero bytes and untouched markers stay visible in a
// comparison.
std::string as_text(std::span<const std::byte> data)
{
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// Leaves the address and the port empty for the builder to fill in.
IntReg register_of_length(std::uint64_t length)
{
    IntReg node;
    node.Length = value_or_link<std::uint64_t>::from_value(length);
    return node;
}

std::error_code genicam(GenICam::error_value value)
{
    return GenICam::make_error_code(value);
}

/// A successful access of `count` bytes.
::testing::AssertionResult served(const std::optional<port_access_result>& result, std::uint64_t count)
{
    // Tells three failures apart: no range covers the address, the entry returned an error, or the
    // count is wrong. The order matters, because each layer may be dereferenced only after the one
    // outside it was checked.
    if (!result)
        return ::testing::AssertionFailure() << "not handled";
    if (!*result)
        return ::testing::AssertionFailure() << "failed: " << result->error().message();
    if (**result != count)
        return ::testing::AssertionFailure() << "reported " << **result << " bytes, expected " << count;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult refused(const std::optional<port_access_result>& result, GenICam::error_value value)
{
    if (!result)
        return ::testing::AssertionFailure() << "not handled";
    if (*result)
        return ::testing::AssertionFailure() << "succeeded with " << **result << " bytes";
    // Compares the whole error code, category included, so an equal number from another category
    // does not pass.
    if (result->error() != genicam(value))
        return ::testing::AssertionFailure() << "failed with " << result->error().message();
    return ::testing::AssertionSuccess();
}

// --- builder ---

TEST(register_map_builder, hands_out_addresses_upwards_in_steps_of_four)
{
    // An unaligned start is kept as given, but the first free address is rounded up from 0x1003 to
    // 0x1004.
    register_map_builder builder(0x1003, "Device");
    EXPECT_EQ(builder.start_address(), 0x1003U);
    EXPECT_EQ(builder.next_address(), 0x1004U);

    auto first = register_of_length(1);
    auto second = register_of_length(8);
    // Returns the address and the length, and also writes the address and the port name into the
    // node. One byte at 0x1004 ends at 0x1005, which rounds up to 0x1008; eight bytes from there
    // end at 0x1010.
    EXPECT_EQ(builder.assign_address(first), (std::pair<std::uint64_t, std::uint64_t>{0x1004, 1}));
    EXPECT_EQ(builder.assign_address(second), (std::pair<std::uint64_t, std::uint64_t>{0x1008, 8}));
    EXPECT_EQ(builder.next_address(), 0x1010U);
    EXPECT_EQ(first.Address, (std::vector<std::int64_t>{0x1004}));
    EXPECT_EQ(first.pPort.name, "Device");

    // A bare allocation without a node follows the same rounding: 0x1010 plus 2 is 0x1012, and the
    // next free address is 0x1014.
    EXPECT_EQ(builder.allocate(2), 0x1010U);
    EXPECT_EQ(builder.next_address(), 0x1014U);
}

TEST(register_map_builder, allocates_a_block_and_rounds_only_its_end)
{
    register_map_builder builder(0x100, "Device");
    // The elements are packed without padding between them. Three of 6 bytes end at 0x112, and
    // only that end is rounded, to 0x114.
    EXPECT_EQ(builder.allocate_addresses(3, 6), (std::vector<std::uint64_t>{0x100, 0x106, 0x10C}));
    EXPECT_EQ(builder.next_address(), 0x114U);
    // A count of zero returns an empty list and does not move the next address.
    EXPECT_TRUE(builder.allocate_addresses(0, 6).empty());
    EXPECT_EQ(builder.next_address(), 0x114U);
}

TEST(register_map_builder, keeps_an_address_and_a_port_the_node_already_has)
{
    register_map_builder builder(0x100, "Device");
    auto node = register_of_length(4);
    node.Address = {0x8000};
    node.pPort = {"Other"};
    std::int64_t value = 0;
    // The node already has an address, so the builder registers the entry there and draws nothing
    // from its own range.
    builder.add_value_ref(node, value);

    EXPECT_EQ(builder.next_address(), 0x100U);
    EXPECT_EQ(node.Address, (std::vector<std::int64_t>{0x8000}));
    EXPECT_EQ(node.pPort.name, "Other");
    ASSERT_EQ(builder.entries().size(), 1U);
    EXPECT_EQ(builder.entries()[0].address, 0x8000U);
    EXPECT_EQ(builder.entries()[0].length, 4U);

    // A pAddress alone is no Address: the node still gets one.
    auto linked = register_of_length(4);
    linked.pAddress = {{"Base"}};
    builder.assign_address(linked);
    EXPECT_EQ(linked.Address, (std::vector<std::int64_t>{0x100}));
}

TEST(register_map_builder, set_default_length_fills_only_an_absent_length)
{
    struct row {
        const char* name;
        value_or_link<std::uint64_t> before;
        value_or_link<std::uint64_t> after;
    };
    // Only a length whose kind is none is replaced. A link counts as present although its number
    // is not known here.
    const std::array rows{
        row{"absent", {}, value_or_link<std::uint64_t>::from_value(4)},
        row{"value", value_or_link<std::uint64_t>::from_value(8), value_or_link<std::uint64_t>::from_value(8)},
        row{"link", value_or_link<std::uint64_t>::from_link("Len"), value_or_link<std::uint64_t>::from_link("Len")},
    };
    for (const auto& [name, before, after] : rows) {
        SCOPED_TRACE(name);
        IntReg node;
        node.Length = before;
        set_default_length(node, 4);
        EXPECT_EQ(node.Length, after);
    }
}

TEST(register_map_builder, a_node_with_only_a_length_link_gets_an_empty_range)
{
    register_map_builder builder(0x100, "Device");
    IntReg node;
    node.Length = value_or_link<std::uint64_t>::from_link("Len");
    std::int64_t value = 0;
    // A linked length is not resolved by the builder and counts as zero, so the next address stays
    // at 0x100 and the entry covers no address.
    builder.add_value_ref(node, value);
    EXPECT_EQ(builder.next_address(), 0x100U);

    // The empty text adds no addresses either, so nothing at all may answer at 0x100.
    const auto registry = make_document_port_registry(builder, "");
    auto buffer = filled(8, 0);
    EXPECT_FALSE(registry.try_read(0x100, buffer));
    EXPECT_FALSE(registry.find_entry(0x100));
}

// --- registry of a small map ---

/// A registry built from a builder at 0x100, with the XML text after the registers.
class registry_test : public ::testing::Test {
protected:
    // The callback must register the node or otherwise give it an address, because front() on an
    // empty list is undefined. The node is a local; the caller gets only its address.
    template <class Add>
    std::uint64_t add(std::uint64_t length, Add add_entry)
    {
        auto node = register_of_length(length);
        add_entry(node);
        return static_cast<std::uint64_t>(node.Address.front());
    }

    const document_port_registry& make(std::string text = "<RegisterDescription/>")
    {
        // Call this after all entries were added: it takes them out of the builder and places the
        // text at the next free address. A later call replaces the registry that the returned
        // reference names.
        registry_ = make_document_port_registry(builder_, std::move(text));
        return registry_;
    }

    register_map_builder builder_{0x100, "Device"};
    document_port_registry registry_;
};

TEST_F(registry_test, a_numeric_value_reference_zero_fills_what_it_reports_beyond_the_value)
{
    std::int64_t value = 0x1122334455667788;
    int writes = 0;
    // The register is twice as long as the variable, which leaves 8 bytes that belong to no value.
    const auto wide = add(16, [&](IntReg& node) { builder_.add_value_ref(node, value, [&] { ++writes; }); });
    const auto exact = add(8, [&](IntReg& node) { builder_.add_value_ref(node, value); });
    const auto& registry = make();

    auto buffer = filled(16, 0xAA);
    // All 16 bytes are reported as read, so the 8 beyond the value must be written as zeros; the
    // markers would otherwise come through as data.
    EXPECT_TRUE(served(registry.try_read(wide, buffer), 16));
    EXPECT_EQ(bytes(buffer.begin(), buffer.begin() + 8), bytes_of(value));
    EXPECT_EQ(bytes(buffer.begin() + 8, buffer.end()), filled(8, 0));

    // Past the end of an 8-byte range, or too short for the value: refused, buffer untouched.
    buffer = filled(16, 0xAA);
    EXPECT_TRUE(refused(registry.try_read(exact, buffer), errors::invalid_parameter));
    EXPECT_EQ(buffer, filled(16, 0xAA));
    auto small = filled(4, 0xAA);
    EXPECT_TRUE(refused(registry.try_read(exact, small), errors::invalid_parameter));
    // Four bytes from offset 4 fit the range, so the length is fine here; what is refused is
    // starting inside the value.
    EXPECT_TRUE(refused(registry.try_read(exact + 4, small), errors::bad_alignment));

    const std::int64_t written = -5;
    // A write may be shorter than the range as long as it covers the variable. It reports the 8
    // bytes given, and the callback runs once, after a write that succeeded.
    EXPECT_TRUE(served(registry.try_write(wide, bytes_of(written)), 8));
    EXPECT_EQ(value, -5);
    EXPECT_EQ(writes, 1);

    // A refused write changes nothing and tells nobody.
    EXPECT_TRUE(refused(registry.try_write(wide, filled(4, 0xFF)), errors::invalid_parameter));
    // Offset 8 lies inside the 16-byte range but is not its start, so these bytes are refused, not
    // ignored.
    EXPECT_TRUE(refused(registry.try_write(wide + 8, filled(8, 0xFF)), errors::bad_alignment));
    EXPECT_EQ(value, -5);
    EXPECT_EQ(writes, 1);
}

TEST_F(registry_test, a_bool_value_reference_takes_any_non_zero_byte_as_true)
{
    bool flag = false;
    const auto address = add(1, [&](IntReg& node) { builder_.add_value_ref(node, flag); });
    const auto& registry = make();

    // The byte is converted, not copied: 0x02 becomes true and reads back as 0x01. Copying it raw
    // would put a bit pattern into the bool that the language does not allow.
    EXPECT_TRUE(served(registry.try_write(address, filled(1, 0x02)), 1));
    EXPECT_TRUE(flag);
    auto buffer = filled(1, 0xAA);
    EXPECT_TRUE(served(registry.try_read(address, buffer), 1));
    EXPECT_EQ(buffer, filled(1, 0x01));
    EXPECT_TRUE(served(registry.try_write(address, filled(1, 0x00)), 1));
    EXPECT_FALSE(flag);
}

template <class T>
class numeric_value_ref : public ::testing::Test {};

using numeric_types = ::testing::Types<std::int64_t, std::uint64_t, std::int32_t, std::uint32_t, float, double>;
// Runs the round trip below once for each listed type.
TYPED_TEST_SUITE(numeric_value_ref, numeric_types);

TYPED_TEST(numeric_value_ref, round_trips_the_host_bytes)
{
    // Zero is an ordinary start address, and the register ends up there.
    register_map_builder builder(0, "Device");
    TypeParam variable{};
    auto node = register_of_length(sizeof(TypeParam));
    builder.add_value_ref(node, variable);
    const auto registry = make_document_port_registry(builder, "");

    // A third of the maximum sets bits throughout the value, for example 0x55555555 for
    // std::uint32_t, so a lost or shortened copy shows up.
    const auto written = static_cast<TypeParam>(std::numeric_limits<TypeParam>::max() / 3);
    EXPECT_TRUE(served(registry.try_write(0, bytes_of(written)), sizeof(TypeParam)));
    EXPECT_EQ(variable, written);
    auto buffer = filled(sizeof(TypeParam), 0);
    EXPECT_TRUE(served(registry.try_read(0, buffer), sizeof(TypeParam)));
    EXPECT_EQ(buffer, bytes_of(written));
}

TEST_F(registry_test, a_string_value_reference_stops_at_the_first_zero_and_terminates_when_there_is_room)
{
    std::string text = "old";
    int writes = 0;
    const auto address = add(16, [&](IntReg& node) { builder_.add_value_ref(node, text, [&] { ++writes; }); });
    const auto& registry = make();

    auto written = filled(16, 0);
    std::memcpy(written.data(), "abc", 3);
    // The whole 16-byte buffer counts as written, although only the three characters before the
    // first zero reach the string.
    EXPECT_TRUE(served(registry.try_write(address, written), 16));
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(writes, 1);

    // The reported count is the number of characters copied, without the terminator.
    struct row {
        const char* name;
        std::string value;
        std::size_t buffer_size;
        std::uint64_t reported;
        bytes expected;
    };
    // "hello" into 8 bytes reports 5, writes a zero at index 5 and leaves the last two bytes
    // alone. Into 5 bytes there is no room for the zero, and into 3 bytes the text is cut to
    // "hel". An empty string writes nothing, not even a terminator.
    const std::array rows{
        row{"shorter than the buffer", "hello", 8, 5, text_bytes(std::string_view("hello\0\xAA\xAA", 8))},
        row{"as long as the buffer", "hello", 5, 5, text_bytes("hello")},
        row{"longer than the buffer", "hello", 3, 3, text_bytes("hel")},
        row{"empty", "", 4, 0, filled(4, 0xAA)},
    };
    for (const auto& [name, value, buffer_size, reported, expected] : rows) {
        SCOPED_TRACE(name);
        text = value;
        auto buffer = filled(buffer_size, 0xAA);
        EXPECT_TRUE(served(registry.try_read(address, buffer), reported));
        EXPECT_EQ(buffer, expected);
    }

    EXPECT_TRUE(refused(registry.try_write(address + 4, std::span(written).first(4)), errors::bad_alignment));
    // One byte more than the 16-byte range, refused as a whole, not cut to fit.
    EXPECT_TRUE(refused(registry.try_write(address, filled(17, 0x41)), errors::invalid_parameter));
    // Still the empty value from the last row, so neither refused write changed it.
    EXPECT_EQ(text, "");
}

TEST_F(registry_test, getter_setter_registers_take_exactly_their_size_at_their_start)
{
    std::int64_t stored = 42;
    int getter_calls = 0;
    const auto address = add(8, [&](IntReg& node) {
        // Both functions work on the local variable, so a write followed by a look at stored shows
        // that the setter ran.
        builder_.add_func_rw<std::int64_t>(
            node,
            [&](std::int64_t& value) {
                ++getter_calls;
                value = stored;
                return std::error_code{};
            },
            [&](std::int64_t value) {
                stored = value;
                return std::error_code{};
            });
    });
    const auto& registry = make();

    auto buffer = filled(8, 0);
    EXPECT_TRUE(served(registry.try_read(address, buffer), 8));
    EXPECT_EQ(buffer, bytes_of(std::int64_t{42}));
    EXPECT_TRUE(served(registry.try_write(address, bytes_of(std::int64_t{-7})), 8));
    EXPECT_EQ(stored, -7);

    auto half = filled(4, 0);
    // Four bytes from offset 4 stay inside the range but start in the middle of the value, which
    // gives the alignment error. The same buffer at the start has the wrong size and gives the
    // parameter error.
    EXPECT_TRUE(refused(registry.try_read(address + 4, half), errors::bad_alignment));
    EXPECT_TRUE(refused(registry.try_write(address + 4, half), errors::bad_alignment));
    EXPECT_TRUE(refused(registry.try_read(address, half), errors::invalid_parameter));
    EXPECT_TRUE(refused(registry.try_write(address, half), errors::invalid_parameter));
    // Still one call: the refused reads were turned down before the getter was reached.
    EXPECT_EQ(getter_calls, 1);
    EXPECT_EQ(stored, -7);
}

TEST_F(registry_test, errors_of_the_features_functions_are_the_result)
{
    // Any error would do. What counts is that the same code comes back unchanged from each kind of
    // function.
    const auto busy = genicam(errors::resource_exhausted);
    const auto failing = add(4, [&](IntReg& node) {
        builder_.add_func_rw<std::uint32_t>(
            node, [&](std::uint32_t&) { return busy; }, [&](std::uint32_t) { return busy; });
    });
    const auto command = add(4, [&](IntReg& node) { builder_.add_command(node, [&] { return busy; }); });
    const auto space = add(16, [&](IntReg& node) {
        builder_.add_address_space(
            node, [&](std::uint64_t, std::span<std::byte>) { return busy; },
            [&](std::uint64_t, std::span<const std::byte>) { return busy; });
    });
    const auto& registry = make();

    auto buffer = filled(4, 0xAA);
    // Both entries have a reader and a writer, so both directions are tried. The command is
    // checked separately because it can only be written.
    for (const auto address : {failing, space}) {
        EXPECT_EQ(registry.try_read(address, buffer), port_access_result(std::unexpected(busy)));
        EXPECT_EQ(registry.try_write(address, buffer), port_access_result(std::unexpected(busy)));
    }
    EXPECT_EQ(registry.try_write(command, buffer), port_access_result(std::unexpected(busy)));
}

TEST_F(registry_test, an_absent_function_refuses_its_direction_only)
{
    std::int64_t value = 9;
    // An empty function argument leaves that direction without a handler. The three registers
    // cover a missing setter, a missing getter and a missing address space reader.
    const auto read_only = add(8, [&](IntReg& node) {
        builder_.add_func(
            node,
            [&](std::int64_t& out) {
                out = value;
                return std::error_code{};
            },
            {});
    });
    const auto write_only = add(4, [&](IntReg& node) {
        builder_.add_func_rw<float>(node, {}, [](float) { return std::error_code{}; });
    });
    const auto no_reader = add(8, [&](IntReg& node) {
        builder_.add_address_space(node, {}, [](std::uint64_t, std::span<const std::byte>) { return std::error_code{}; });
    });
    const auto& registry = make();

    auto buffer = filled(8, 0);
    EXPECT_TRUE(served(registry.try_read(read_only, buffer), 8));
    EXPECT_EQ(buffer, bytes_of(std::int64_t{9}));
    // The address is handled, so the answer is an access error and not an empty result, which
    // would mean that no range covers it.
    EXPECT_TRUE(refused(registry.try_write(read_only, buffer), errors::access_denied));

    auto four = filled(4, 0);
    EXPECT_TRUE(refused(registry.try_read(write_only, four), errors::access_denied));
    EXPECT_TRUE(served(registry.try_write(write_only, four), 4));

    EXPECT_TRUE(refused(registry.try_read(no_reader, buffer), errors::access_denied));
    EXPECT_TRUE(served(registry.try_write(no_reader, buffer), 8));
}

TEST_F(registry_test, a_bool_setter_receives_true_for_any_non_zero_byte)
{
    // Records what the setter was given, in order.
    std::vector<bool> received;
    const auto address = add(1, [&](IntReg& node) {
        builder_.add_func_rw<bool>(
            node, [](bool& value) { value = true; return std::error_code{}; },
            [&](bool value) {
                received.push_back(value);
                return std::error_code{};
            });
    });
    const auto& registry = make();
    // 0x80 has only its top bit set, so a conversion that looked at the lowest bit alone would
    // give false.
    for (const std::uint8_t byte : {0x00, 0x01, 0x80})
        EXPECT_TRUE(served(registry.try_write(address, filled(1, byte)), 1));
    EXPECT_EQ(received, (std::vector<bool>{false, true, true}));
}

TEST_F(registry_test, string_getter_and_setter_see_the_raw_bytes)
{
    std::string stored = "abcdef";
    const auto address = add(16, [&](IntReg& node) {
        builder_.add_func_rw<std::string>(
            node,
            [&](std::string& value) {
                value = stored;
                return std::error_code{};
            },
            [&](std::string value) {
                stored = std::move(value);
                return std::error_code{};
            });
    });
    const auto& registry = make();

    auto buffer = filled(8, 0xAA);
    // Six characters fit into eight bytes: the count is 6, a zero follows at index 6, and the last
    // byte keeps its marker.
    EXPECT_TRUE(served(registry.try_read(address, buffer), 6));
    EXPECT_EQ(as_text(buffer), std::string_view("abcdef\0\xAA", 8));

    // The zero in the middle reaches the setter. A plain string reference would have stopped there
    // and stored only "x".
    const auto written = text_bytes(std::string_view("x\0y", 3));
    EXPECT_TRUE(served(registry.try_write(address, written), 3));
    EXPECT_EQ(stored, std::string_view("x\0y", 3));
}

TEST_F(registry_test, a_command_runs_once_per_write_whatever_is_written)
{
    int runs = 0;
    const auto address = add(4, [&](IntReg& node) {
        builder_.add_command(node, [&] {
            ++runs;
            return std::error_code{};
        });
    });
    const auto& registry = make();

    // The reported count is 1 for four bytes and for one byte alike. Writing at offset 2 works
    // too, since a command has no value that an access could split.
    EXPECT_TRUE(served(registry.try_write(address, filled(4, 0)), 1));
    EXPECT_TRUE(served(registry.try_write(address + 2, filled(1, 7)), 1));
    EXPECT_EQ(runs, 2);
    auto buffer = filled(4, 0);
    // Reading is refused and must not trigger the command, so the run count stays at 2.
    EXPECT_TRUE(refused(registry.try_read(address, buffer), errors::access_denied));
    EXPECT_EQ(runs, 2);
}

TEST_F(registry_test, an_address_space_gets_offsets_and_whole_buffers_inside_its_range)
{
    // Logs the offset and buffer size of each call, which shows both what the reader was given and
    // how often it was called.
    std::vector<std::pair<std::uint64_t, std::size_t>> reads;
    const auto address = add(16, [&](IntReg& node) {
        builder_.add_address_space(
            node,
            [&](std::uint64_t offset, std::span<std::byte> buffer) {
                reads.emplace_back(offset, buffer.size());
                std::ranges::fill(buffer, std::byte{0x5A});
                return std::error_code{};
            },
            {});
    });
    const auto& registry = make();

    auto buffer = filled(6, 0);
    // Offset 10 plus 6 bytes ends exactly at 16, the end of the range. Unlike a value, an address
    // space may be read from any offset.
    EXPECT_TRUE(served(registry.try_read(address + 10, buffer), 6));
    EXPECT_EQ(buffer, filled(6, 0x5A));
    // One byte past the range: refused before the reader sees it.
    auto too_long = filled(7, 0);
    EXPECT_TRUE(refused(registry.try_read(address + 10, too_long), errors::invalid_parameter));
    EXPECT_EQ(too_long, filled(7, 0));
    // The offset is relative to the start of the range, not an absolute address. Only the accepted
    // read is in the log.
    EXPECT_EQ(reads, (std::vector<std::pair<std::uint64_t, std::size_t>>{{10, 6}}));
}

// A value reference without a callback reaches nothing but its variable, and
// so does an entry whose feature declares its functions so; every other entry
// that calls a function of its feature (getter, setter, command, address
// space, written-callback) says it may reach further.
TEST_F(registry_test, an_entry_reaches_only_memory_when_it_is_a_plain_value_or_declared_so)
{
    std::uint32_t number = 0;
    std::string text;
    const auto only_number = add(4, [&](IntReg& node) { builder_.add_value_ref(node, number); });
    const auto only_text = add(8, [&](IntReg& node) { builder_.add_value_ref(node, text); });
    // The callback does nothing, but its presence alone is enough for the entry to count as
    // reaching further.
    const auto number_told = add(4, [&](IntReg& node) { builder_.add_value_ref(node, number, [] {}); });
    const auto text_told = add(8, [&](IntReg& node) { builder_.add_value_ref(node, text, [] {}); });
    const auto function = add(4, [&](IntReg& node) {
        builder_.add_func_rw<std::uint32_t>(
            node, [](std::uint32_t&) { return std::error_code{}; }, [](std::uint32_t) { return std::error_code{}; });
    });
    const auto command = add(4, [&](IntReg& node) { builder_.add_command(node, [] { return std::error_code{}; }); });
    // Without functions this space can do nothing, yet it is not declared as memory only, so it
    // still counts as reaching further.
    const auto space = add(16, [&](IntReg& node) { builder_.add_address_space(node, {}, {}); });
    // Calls a function like the register above; only the last argument makes the difference.
    const auto declared_function = add(4, [&](IntReg& node) {
        builder_.add_func_rw<std::uint32_t>(
            node,
            [&](std::uint32_t& value) {
                value = number;
                return std::error_code{};
            },
            {}, entry_reach::only_memory);
    });
    const auto declared_space = add(16, [&](IntReg& node) {
        builder_.add_address_space(
            node,
            [](std::uint64_t, std::span<std::byte> buffer) {
                std::ranges::fill(buffer, std::byte{0x5A});
                return std::error_code{};
            },
            {}, entry_reach::only_memory);
    });
    // The _at form takes an address and a length in place of a node, so the address has to be
    // reserved first to keep later registers off it.
    const auto declared_at = builder_.allocate(4);
    builder_.add_func_rw_at<float>(
        declared_at, 4, {}, [](float) { return std::error_code{}; }, entry_reach::only_memory);
    const auto& registry = make();
    // Looks the entry up by address, as an access would. An address without a range gives false.
    const auto reaches_only_memory = [&](std::uint64_t address) {
        const auto* range = registry.find_entry(address);
        return range != nullptr && range->entry->reaches_only_memory();
    };
    for (const auto address : {only_number, only_text, declared_function, declared_space, declared_at})
        EXPECT_TRUE(reaches_only_memory(address)) << std::hex << address;
    for (const auto address : {number_told, text_told, function, command, space})
        EXPECT_FALSE(reaches_only_memory(address)) << std::hex << address;
    // Declared or not, an entry serves its accesses as before.
    number = 77;
    auto value = filled(4, 0);
    EXPECT_TRUE(served(registry.try_read(declared_function, value), 4));
    EXPECT_EQ(value, bytes_of(std::uint32_t{77}));
    auto space_bytes = filled(6, 0);
    EXPECT_TRUE(served(registry.try_read(declared_space + 10, space_bytes), 6));
    EXPECT_EQ(space_bytes, filled(6, 0x5A));
    auto too_long = filled(7, 0);
    EXPECT_TRUE(refused(registry.try_read(declared_space + 10, too_long), errors::invalid_parameter));
    // No setter was given, so writes stay refused; the declaration says nothing about which
    // directions exist.
    EXPECT_TRUE(refused(registry.try_write(declared_function, bytes_of(std::uint32_t{1})), errors::access_denied));
    EXPECT_TRUE(served(registry.try_write(declared_at, bytes_of(1.5F)), 4));
}

TEST_F(registry_test, the_text_is_read_only_and_a_read_near_its_end_gets_the_rest)
{
    const std::string text = "<RegisterDescription ModelName=\"M\"/>";
    // There are no registers, so the text starts at the builder's first address. It is an entry
    // like the others, which is why the entry count is 1.
    const auto& registry = make(text);
    EXPECT_EQ(registry.xml_address(), 0x100U);
    ASSERT_EQ(registry.entries().size(), 1U);
    // The range has the exact length of the text and is not rounded up to a multiple of four.
    EXPECT_EQ(registry.entries()[0].length, text.size());

    auto buffer = filled(16, 0xAA);
    // Three bytes are left and the buffer holds 16. A value entry would refuse this, but the text
    // gives what it has and reports 3, so a reader can fetch it in fixed blocks.
    EXPECT_TRUE(served(registry.try_read(registry.xml_address() + text.size() - 3, buffer), 3));
    EXPECT_EQ(as_text(std::span(buffer).first(3)), "\"/>");
    // No terminator and no zero fill follow the text.
    EXPECT_EQ(buffer[3], std::byte{0xAA});

    EXPECT_TRUE(refused(registry.try_write(registry.xml_address(), filled(1, 0)), errors::access_denied));
    // The first address after the text belongs to no range, so the read is unhandled, not an empty
    // success.
    EXPECT_FALSE(registry.try_read(registry.xml_address() + text.size(), buffer));
}

TEST_F(registry_test, dispatch_picks_the_first_range_and_leaves_gaps_unhandled)
{
    std::uint32_t first = 1;
    std::uint32_t second = 2;
    // Entries with explicit addresses do not move the allocator: the flag below still lands at
    // 0x100, and the text follows at 0x104.
    builder_.add_entry(0x200, 8, make_value_ref_entry(first, {}));
    builder_.add_entry(0x204, 4, make_value_ref_entry(second, {}));
    auto two_bytes = register_of_length(2);
    bool flag = false;
    builder_.add_value_ref(two_bytes, flag); // 0x100..0x101; 0x102..0x103 is a gap
    const auto& registry = make("<x/>");

    // Overlap: the range added first serves the shared addresses.
    EXPECT_EQ(registry.find_entry(0x204), &registry.entries()[0]);
    auto buffer = filled(4, 0);
    // The first range covers 0x200 to 0x207 and its value starts at 0x200, so 0x204 is offset 4
    // and is refused. The second entry, which starts exactly there, is not tried.
    EXPECT_TRUE(refused(registry.try_read(0x204, buffer), errors::bad_alignment));

    struct row {
        const char* name;
        std::uint64_t address;
    };
    // The text fills 0x104 to 0x107, which makes 0x108 the first address behind it, and both
    // explicit ranges end at 0x207.
    const std::array unhandled{
        row{"gap after a register", 0x102},
        row{"between text and ranges", 0x108},
        row{"after the last range", 0x208},
        row{"top of the address space", std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& [name, address] : unhandled) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(registry.find_entry(address));
        EXPECT_FALSE(registry.try_read(address, buffer));
        EXPECT_FALSE(registry.try_write(address, buffer));
        // An empty optional, not a zero code: a caller can tell "not mine" from "done" and pass
        // the access on.
        EXPECT_FALSE(registry.read(address, buffer));
        EXPECT_FALSE(registry.write(address, buffer));
    }
}

TEST_F(registry_test, ranges_at_the_top_of_the_address_space_never_wrap)
{
    // The first address is 0xFFFFFFFFFFFFFFF8, so an 8-byte range ends exactly with the address
    // space, and start plus length would be 0.
    constexpr auto top = std::numeric_limits<std::uint64_t>::max() - 7; // last 8 addresses
    std::int64_t value = 3;
    builder_.add_entry(top, 8, make_value_ref_entry(value, {}));
    // Start plus 0x100 wraps round to 0xFC. A check against that end would claim low addresses or
    // reject the real ones.
    builder_.add_entry(top + 4, 0x100, make_address_space_entry({}, {})); // wraps if added naively
    const auto& registry = make("");

    auto buffer = filled(8, 0);
    EXPECT_TRUE(served(registry.try_read(top, buffer), 8));
    // From offset 4, an 8-byte access would end past the last address.
    EXPECT_TRUE(refused(registry.try_read(top + 4, buffer), errors::invalid_parameter));
    // The first entry serves this address as well. The access starts inside the value and also
    // runs past the end, and the result shows that the length is checked before the alignment.
    EXPECT_TRUE(refused(registry.try_write(top + 4, buffer), errors::invalid_parameter));
    // Both 0 and 0x80 lie below the wrapped end 0xFC, so a range that wrapped would be found here.
    EXPECT_FALSE(registry.find_entry(0));
    EXPECT_FALSE(registry.find_entry(0x80));
}

TEST_F(registry_test, read_and_write_report_success_as_a_zero_code_and_set_the_count_only_then)
{
    std::uint32_t value = 0xDEADBEEF;
    const auto address = add(4, [&](IntReg& node) { builder_.add_value_ref(node, value); });
    const auto& registry = make();

    auto buffer = filled(4, 0);
    // A number no access here could report, so an untouched count can be recognised.
    std::uint64_t count = 99;
    const auto ok = registry.read(address, buffer, count);
    // The optional is filled even on success. Its being filled says the address was handled; the
    // code inside says how that went.
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, std::error_code{});
    // A default error code belongs to the system category, so success is a plain zero and not a
    // zero of the GenICam category.
    EXPECT_EQ(ok->category(), std::system_category());
    EXPECT_EQ(count, 4U);

    count = 99;
    auto small = filled(2, 0);
    // Two bytes cannot hold the 4-byte value, and the count must keep its old number.
    EXPECT_EQ(registry.read(address, small, count), genicam(errors::invalid_parameter));
    EXPECT_EQ(count, 99U);

    EXPECT_EQ(registry.write(address, bytes_of(std::uint32_t{5})), std::error_code{});
    EXPECT_EQ(value, 5U);
    // One byte at offset 1 fits the range, so the refusal is about the position and not the
    // length.
    EXPECT_EQ(registry.write(address + 1, filled(1, 0)), genicam(errors::bad_alignment));
}

TEST(document_port_registry, a_moved_registry_still_serves_its_short_text)
{
    register_map_builder builder(0x40, "Device");
    // Four characters usually fit inside the string object itself, so moving the registry moves
    // the characters to a new address. An entry that kept a pointer to the old place would read
    // dead memory.
    auto registry = make_document_port_registry(builder, "<a/>");
    EXPECT_EQ(builder.next_address(), 0x44U);
    // Building the registry takes the entries away from the builder, while the next address has
    // moved past the text: 0x40 plus 4 is 0x44.
    EXPECT_TRUE(builder.entries().empty());

    std::vector<document_port_registry> holder;
    // From here on only the copy in the vector is used.
    holder.push_back(std::move(registry));
    auto buffer = filled(4, 0);
    EXPECT_TRUE(served(holder.front().try_read(0x40, buffer), 4));
    EXPECT_EQ(as_text(buffer), "<a/>");
    EXPECT_EQ(holder.front().xml_text(), "<a/>");
}

TEST(document_port_registry, an_empty_registry_handles_nothing)
{
    // Without entries no address is handled, not even 0, and the text is empty.
    const document_port_registry registry;
    auto buffer = filled(4, 0);
    EXPECT_FALSE(registry.try_read(0, buffer));
    EXPECT_TRUE(registry.xml_text().empty());
}

} // namespace
