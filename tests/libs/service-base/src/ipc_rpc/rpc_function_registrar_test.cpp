// Registering global functions and class methods, and the tables built from them.
#include "ipc_rpc/rpc_function_registrar.h"

#include "ipc_rpc/rpc_connection_client.h"
#include "support/ipc_rpc/golden_bytes.h"

#include <gtest/gtest.h>

#include <numeric>

namespace registrar_test {

// Registers the methods of an abstract device interface with the registrar, then calls them
// through the table it builds, using hand-written hex parameter blocks and comparing the encoded
// results byte for byte. A call finds its function by class key and name, decodes the parameters,
// runs the method on an in-memory device and leaves the reply in the shared call context. Methods
// that return a stream also go through a recording connection, which hands out the handle that
// appears in the reply or refuses the registration.
struct stream {
    virtual ~stream() = default;
};

// The signatures differ on purpose of coverage: plain integers, spans, strings by reference and by
// view, a const method, a void result, and objects and byte vectors both bare and inside
// std::expected.
struct device {
    virtual ~device() = default;
    virtual std::expected<std::vector<std::byte>, std::error_code> read_mem(uint64_t address, uint32_t length,
                                                                           uint32_t flags) = 0;
    virtual std::error_code write_mem(uint64_t address, std::span<const std::byte> data, uint32_t flags) = 0;
    virtual uint32_t sum(std::span<const uint32_t> values) const = 0;
    virtual std::string describe(const std::string& prefix, std::string_view suffix, bool loud) = 0;
    virtual std::shared_ptr<stream> open_stream(uint32_t index) = 0;
    virtual std::expected<std::shared_ptr<stream>, std::error_code> find_stream(uint32_t index) = 0;
    virtual void reset() = 0;
};

} // namespace registrar_test

namespace {

using namespace registrar_test;
using ipc_rpc::status;
using ipc_rpc_test::from_hex;
using ipc_rpc_test::to_hex;

struct test_device final : device {
    std::vector<std::byte> memory = from_hex("00112233445566778899");
    int resets = 0;
    std::expected<std::vector<std::byte>, std::error_code> read_mem(uint64_t address, uint32_t length, uint32_t) override
    {
        // The end is exclusive: with ten bytes of memory, address 7 and length 3 is the last full
        // read of that length, while address 8 gives 11 > 10 and the EINVAL result.
        if (address + length > memory.size())
            return std::unexpected(std::make_error_code(std::errc::invalid_argument));
        return std::vector<std::byte>(memory.begin() + static_cast<long>(address),
                                      memory.begin() + static_cast<long>(address + length));
    }
    std::error_code write_mem(uint64_t address, std::span<const std::byte> data, uint32_t) override
    {
        std::copy(data.begin(), data.end(), memory.begin() + static_cast<long>(address));
        return {};
    }
    uint32_t sum(std::span<const uint32_t> values) const override
    {
        return std::accumulate(values.begin(), values.end(), 0u);
    }
    std::string describe(const std::string& prefix, std::string_view suffix, bool loud) override
    {
        // The view is turned into a string first because it is joined with operator+. For "a", "b"
        // and true the result is "a-b!", bytes 61 2d 62 21.
        return prefix + "-" + std::string(suffix) + (loud ? "!" : "");
    }
    std::shared_ptr<stream> open_stream(uint32_t index) override
    {
        // Index 0 stands for a method that succeeds without an object; find_stream uses the same
        // index to return an error instead.
        return index == 0 ? nullptr : std::make_shared<stream>();
    }
    std::expected<std::shared_ptr<stream>, std::error_code> find_stream(uint32_t index) override
    {
        if (index == 0)
            return std::unexpected(std::make_error_code(std::errc::no_such_device));
        return std::make_shared<stream>();
    }
    void reset() override { ++resets; }
};

/// Records the objects that calls register on it.
/// Refuses every registration with `refusal` when it is set.
struct recording_connection final : ipc_rpc::rpc_connection_client {
    std::vector<ipc_rpc::object_registration> registered;
    std::optional<status> refusal;
    std::expected<ipc_rpc::object_handle, std::error_code> register_object(ipc_rpc::object_registration r) override
    {
        // Checked before the object is stored, so a refused registration leaves the list
        // unchanged.
        if (refusal)
            return std::unexpected(ipc_rpc::make_error_code(*refusal));
        registered.push_back(std::move(r));
        // The size is read after the push, so the first object gets handle 2 and the second 3.
        // Handle 0 is never given out, as it means no object.
        return 1 + registered.size();
    }
    std::error_code close_handle(ipc_rpc::object_handle, ipc_rpc::rpc_flags) override { return {}; }
    std::error_code call(ipc_rpc::object_handle, std::string_view, std::span<const std::byte>, std::vector<std::byte>&,
                         ipc_rpc::rpc_flags) override
    {
        return {};
    }
    std::optional<uint64_t> alloc_notification_id() override { return {}; }
};

// GoogleTest builds a new fixture for each test, so memory, the reset count and the recorded
// objects start afresh. The exact handle values expected below depend on that.
class rpc_function_registrar_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so the tests can rely on each of
        // these names being in the table.
        ASSERT_EQ(registrar.register_method_("read_mem", &device::read_mem), 0);
        ASSERT_EQ(registrar.register_method_("write_mem", &device::write_mem), 0);
        ASSERT_EQ(registrar.register_method_("sum", &device::sum), 0);
        ASSERT_EQ(registrar.register_method_("describe", &device::describe), 0);
        ASSERT_EQ(registrar.register_method_("open_stream", &device::open_stream), 0);
        ASSERT_EQ(registrar.register_method_("find_stream", &device::find_stream), 0);
        ASSERT_EQ(registrar.register_method_("reset", &device::reset), 0);
    }

    /// Runs a registered method on the device with an encoded parameter block.
    status call(std::string_view method, std::string_view params_hex)
    {
        const ipc_rpc::rpc_function* function =
            registrar.tables().find(ipc_rpc::class_key<device>(), method);
        EXPECT_NE(function, nullptr);
        // The whole context is replaced on each call, so its output holds the latest reply only.
        // The target is passed as device*, the class whose key the methods were registered under,
        // not as test_device*.
        context = ipc_rpc::rpc_call_context{static_cast<device*>(&target), ipc_rpc::rpc_param_reader(from_hex(params_hex)),
                                            {}, connection};
        return (*function)(context);
    }

    ipc_rpc::rpc_function_registrar registrar;
    test_device target;
    std::shared_ptr<recording_connection> connection = std::make_shared<recording_connection>();
    ipc_rpc::rpc_call_context context;
};

TEST_F(rpc_function_registrar_test, invokers_decode_call_and_encode)
{
    struct call_case {
        std::string_view method;
        std::string_view params;
        std::string_view result;
    };
    // Integers are little-endian, and a sequence or string is preceded by a four-byte count. The
    // order matters: the first read expects the original bytes 22 33 44 from address 2, which the
    // later write of aa bb at address 1 partly overwrites.
    const call_case cases[] = {
        {"read_mem", "0200000000000000 03000000 00000000", "0000000000000000 03000000 223344"},
        {"read_mem", "0800000000000000 03000000 00000000", "1600000000000000 0200000000000000"}, // EINVAL, generic
        {"write_mem", "0100000000000000 02000000 aabb 00000000", "0000000000000000"},
        {"sum", "03000000 01000000 02000000 03000000", "06000000"},
        {"describe", "01000000 61 01000000 62 01", "04000000 612d6221"},
        {"reset", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::string(c.params));
        // Success here means the method was run and its result encoded. The out-of-range read also
        // ends with this status, its error being carried in the output.
        EXPECT_EQ(call(c.method, c.params), status::success);
        // The round trip through from_hex and to_hex removes the spaces that group the fields in
        // the table.
        EXPECT_EQ(to_hex(context.output), to_hex(from_hex(c.result)));
    }
    // Two hex digits make a byte, so offset 2 and length 4 select bytes 1 and 2.
    EXPECT_EQ(to_hex(target.memory).substr(2, 4), "aabb");
    EXPECT_EQ(target.resets, 1);
}

TEST_F(rpc_function_registrar_test, a_missing_parameter_fails_with_20_before_the_call)
{
    // Nothing at all, the address alone, and flags that are one byte short of four.
    for (std::string_view params : {"", "0200000000000000", "0200000000000000 03000000 000000"}) {
        SCOPED_TRACE(params);
        EXPECT_EQ(call("read_mem", params), status::bad_parameter);
        EXPECT_TRUE(context.output.empty());
    }
    // A count larger than the data left must fail too: five values are declared and one is
    // present, then 16 bytes are declared and two are present.
    EXPECT_EQ(call("sum", "05000000 01000000"), status::bad_parameter);
    EXPECT_EQ(call("write_mem", "0000000000000000 10000000 aabb"), status::bad_parameter);
    EXPECT_EQ(to_hex(target.memory).substr(0, 4), "0011"); // never called
}

TEST_F(rpc_function_registrar_test, returned_interfaces_are_registered_on_the_calling_connection)
{
    EXPECT_EQ(call("open_stream", "07000000"), status::success);
    EXPECT_EQ(to_hex(context.output), "0200000000000000");
    ASSERT_EQ(connection->registered.size(), 1u);
    // The object is recorded under the key of the interface the method declares as its result.
    EXPECT_EQ(connection->registered[0].type_name, ipc_rpc::class_key<stream>());
    EXPECT_TRUE(connection->registered[0].strong);

    EXPECT_EQ(call("find_stream", "07000000"), status::success);
    // Eight zero bytes for no error, then handle 3, the second one this connection gave out.
    EXPECT_EQ(to_hex(context.output), "00000000000000000300000000000000");
    EXPECT_EQ(call("find_stream", "00000000"), status::success);
    EXPECT_EQ(to_hex(context.output), to_hex(from_hex("1300000000000000 0200000000000000"))); // ENODEV

    // No object: handle 0, which never names one; nothing is registered.
    EXPECT_EQ(call("open_stream", "00000000"), status::success);
    EXPECT_EQ(to_hex(context.output), "0000000000000000");
    // Still the two from index 7: neither the error nor the null result added one.
    EXPECT_EQ(connection->registered.size(), 2u);
}

TEST_F(rpc_function_registrar_test, a_refused_registration_ends_the_call_with_the_refusals_status)
{
    // Both result forms that carry an object: the caller must see the
    // refusal, never a success with handle 0 or a half-written result.
    for (const status refusal : {status::resource_exhausted, status::null_registration}) {
        connection->refusal = refusal;
        for (std::string_view method : {"open_stream", "find_stream"}) {
            SCOPED_TRACE(std::string(method) + " " + std::to_string(static_cast<int>(refusal)));
            EXPECT_EQ(call(method, "07000000"), refusal);
            EXPECT_TRUE(context.output.empty());
        }
    }
    EXPECT_TRUE(connection->registered.empty());
    // An error result is no object: it still travels as the method's result.
    EXPECT_EQ(call("find_stream", "00000000"), status::success);
    // The refusal is still set from the last pass of the loop, yet has no effect, since index 0
    // yields no object to register. 0x13 is 19, ENODEV.
    EXPECT_EQ(to_hex(context.output), to_hex(from_hex("1300000000000000 0200000000000000")));
}

TEST_F(rpc_function_registrar_test, registration_results_and_a_missing_target)
{
    // SetUp already registered this name for the class, so the second attempt returns 11.
    EXPECT_EQ(registrar.register_method_("sum", &device::sum), 11);
    // The same name is free here because functions added without a class do not collide with class
    // methods; only the repeat below does.
    EXPECT_EQ(registrar.add_function("sum", [](ipc_rpc::rpc_call_context&) { return status::success; }), 0);
    EXPECT_EQ(registrar.add_function("sum", [](ipc_rpc::rpc_call_context&) { return status::success; }), 11);
    // The name is new, so 10 is the answer to the empty function itself.
    EXPECT_EQ(registrar.add_function("empty", {}), 10);

    const ipc_rpc::rpc_function* function = registrar.tables().find(ipc_rpc::class_key<device>(), "reset");
    ipc_rpc::rpc_call_context no_target;
    // The invoker reports the missing target as a status and does not run the method, which the
    // unchanged reset count confirms.
    EXPECT_EQ((*function)(no_target), status::object_not_found);
    EXPECT_EQ(target.resets, 0);
}

} // namespace
