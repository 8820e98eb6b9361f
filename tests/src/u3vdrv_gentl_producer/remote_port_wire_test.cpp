// What the remote device port sends to the service for GCReadPort/GCWritePort
// and their raw forms: a peer of the test's own, over a real socket and real
// shared memory, records each call's method, address, length, flags and timeout.
#include "gds_gentl_producer/notification_registry.h"
#include "gds_gentl_producer/producer_device_base.h"
#include "gds_gentl_producer/producer_device_remote_port_base.h"
#include "ipc_rpc/client/client_instance.h"
#include "ipc_rpc/client/client_object_handle.h"
#include "ipc_rpc/rpc_call_context.h"
#include "ipc_rpc/rpc_codec.h"
#include "ipc_rpc/rpc_function_registrar.h"
#include "ipc_rpc/server/service.h"

#include "support/gentl_producer/stub_modules.h"
#include "support/ipc_rpc/patient_connect.h"
#include "support/ipc_rpc/temp_service_location.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Carries register accesses from a port through a client connection to a service in the same
// process, where a peer decodes the arguments, stores them as one of these records and answers.
// The tests then compare the stored records with what they passed to the port. A read fills length
// and leaves data empty; a write fills data and leaves length at zero. The peer has to register
// its functions before the service starts, and the port, its device and the connection go before
// the service does.
struct recorded_call {
    std::string method;
    uint64_t address = 0;
    uint64_t length = 0;
    uint32_t flags = 0;
    uint64_t timeout = 0;
    std::vector<std::byte> data;
};

/// The service's side of register access: records every call, answers a read
/// with `reply` (whatever its length) and a write with the length written.
class recording_peer {
public:
    // Both handlers capture this, so the peer has to outlive the service that calls them.
    explicit recording_peer(ipc_rpc::rpc_function_registrar& registrar)
    {
        registrar.add_function("read_mem", [this](ipc_rpc::rpc_call_context& context) {
            recorded_call call;
            call.method = "read_mem";
            // Decoding consumes the parameters one after another, so the order here is the order
            // on the wire: address, length, flags, timeout. A call that does not decode is
            // answered with bad_parameter and leaves no record.
            if (!ipc_rpc::decode(context.params, call.address) || !ipc_rpc::decode(context.params, call.length) ||
                !ipc_rpc::decode(context.params, call.flags) || !ipc_rpc::decode(context.params, call.timeout))
                return ipc_rpc::status::bad_parameter;
            std::vector<std::byte> answer;
            {
                std::lock_guard lock(mutex_);
                calls_.push_back(call);
                // Copied under the lock, so that the encoding below can run without it while a
                // test sets another reply.
                answer = reply;
            }
            ipc_rpc::encode(context.output, std::expected<std::vector<std::byte>, std::error_code>(answer));
            return ipc_rpc::status::success;
        });
        registrar.add_function("write_mem", [this](ipc_rpc::rpc_call_context& context) {
            recorded_call call;
            call.method = "write_mem";
            // A write carries its bytes where a read carries its length; the number of bytes
            // follows from the decoded data.
            if (!ipc_rpc::decode(context.params, call.address) || !ipc_rpc::decode(context.params, call.data) ||
                !ipc_rpc::decode(context.params, call.flags) || !ipc_rpc::decode(context.params, call.timeout))
                return ipc_rpc::status::bad_parameter;
            // Taken before the record is moved into the list, after which call.data can no longer
            // be relied on.
            const uint64_t written = call.data.size();
            {
                std::lock_guard lock(mutex_);
                calls_.push_back(std::move(call));
            }
            ipc_rpc::encode(context.output, std::expected<uint64_t, std::error_code>(written));
            return ipc_rpc::status::success;
        });
    }

    // Returns a copy, so a test can walk through it without the lock while further calls are
    // recorded.
    std::vector<recorded_call> calls()
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    /// Under the lock: calls reach this peer through shared memory mapped
    /// twice in this process, which the thread sanitizer cannot see as ordering.
    void set_reply(std::vector<std::byte> bytes)
    {
        std::lock_guard lock(mutex_);
        reply = std::move(bytes);
    }

private:
    // Guarded by mutex_, like calls_. It stays in place until replaced, so one set_reply serves
    // any number of reads.
    std::vector<std::byte> reply;
    std::mutex mutex_;
    std::vector<recorded_call> calls_;
};

/// A device that is only the owner the port needs.
class owner_device final : public gds_producer::producer_device_base {
public:
    using producer_device_base::producer_device_base;
    GenTL::Expected<std::shared_ptr<GenTL::Producer::IDataStream>> OpenDataStreamImpl(const std::string&) override
    {
        return std::unexpected(GenTL::Error(GenTL::GC_ERR_NOT_IMPLEMENTED, "no stream"));
    }

protected:
    // The fixture builds its port separately, around this device, so the device itself has none to
    // offer.
    gds_producer::producer_device_remote_port_base* remote_port() override { return nullptr; }
    void deliver_device_event(const gds_ipc_interface::device_event_entry&) override {}
};

class remote_port_wire : public ::testing::Test {
protected:
    // Builds the chain from the far end: service, connection, device, port. A failed ASSERT leaves
    // the later members null, which TearDown copes with, since resetting an empty pointer does
    // nothing.
    void SetUp() override
    {
        server = std::make_unique<ipc_rpc::server::service>();
        ASSERT_EQ(server->start(location.id(), registrar), std::error_code());
        auto connected = ipc_rpc_test::connect_patiently(client, "remote port test", location.id(),
                                                         client_registrar.tables(), nullptr, nullptr);
        ASSERT_TRUE(connected.has_value()) << connected.error().message();
        connection = *connected;
        // Filled in before the device and the port are built, as both constructors are given it.
        info.id = "wire camera";
        info.model_name = "model";
        device = std::make_shared<owner_device>(parent, info, GenTL::DEVICE_ACCESS_CONTROL, registry,
                                                ipc_rpc::client_object_handle());
        // Object 0 names the peer's global functions: the port's calls land on the recording peer.
        remote = ipc_rpc::client_object_handle(connection, 0);
        port = std::make_unique<gds_producer::producer_device_remote_port_base>(*device, remote, info,
                                                                                std::vector<gds_ipc_interface::device_genicam_url_info>{});
    }

    // Releases in the reverse order of use: the port refers to the device, the remote handle was
    // made from the connection, and the connection leads to the service.
    void TearDown() override
    {
        port.reset();
        remote = {};
        device.reset();
        connection.reset();
        server.reset();
    }

    ipc_rpc_test::temp_service_location location;
    ipc_rpc::rpc_function_registrar registrar;
    ipc_rpc::rpc_function_registrar client_registrar;
    // Declared after registrar, which its initialiser needs, and before server: members are
    // destroyed in reverse order, so the service goes first even if TearDown did not reset it.
    recording_peer peer{registrar};
    std::unique_ptr<ipc_rpc::server::service> server;
    ipc_rpc::client::client_instance client;
    std::shared_ptr<ipc_rpc::rpc_connection_client> connection;
    gentl_test::stub_interface parent;
    gds_producer::notification_registry registry{std::weak_ptr<ipc_rpc::executor_thread_pool_interface>()};
    GenTL::Producer::DeviceInfo info;
    std::shared_ptr<owner_device> device;
    ipc_rpc::client_object_handle remote;
    std::unique_ptr<gds_producer::producer_device_remote_port_base> port;
};

// Read and Write take neither flags nor a timeout, so the 0 and the 3000 found in the records are
// the port's own choice.
TEST_F(remote_port_wire, port_reads_and_writes_send_flags_zero_and_a_3000_ms_timeout)
{
    peer.set_reply(std::vector<std::byte>{std::byte{0x11}, std::byte{0x22}, std::byte{0x33}, std::byte{0x44}});
    std::array<std::byte, 4> buffer{};
    size_t size = buffer.size();
    ASSERT_EQ(port->Read(0x1234, buffer.data(), &size).code, 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(buffer, (std::array<std::byte, 4>{std::byte{0x11}, std::byte{0x22}, std::byte{0x33}, std::byte{0x44}}));

    const std::array<std::byte, 3> value{std::byte{1}, std::byte{2}, std::byte{3}};
    // size is both input and output: it goes in as the buffer's length and comes back as the
    // number of bytes transferred.
    size = value.size();
    ASSERT_EQ(port->Write(0x10000, value.data(), &size).code, 0);
    EXPECT_EQ(size, 3u);

    const auto calls = peer.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method, "read_mem");
    EXPECT_EQ(calls[0].address, 0x1234u);
    EXPECT_EQ(calls[0].length, 4u);
    EXPECT_EQ(calls[0].flags, 0u);
    EXPECT_EQ(calls[0].timeout, 3000u);
    EXPECT_EQ(calls[1].method, "write_mem");
    EXPECT_EQ(calls[1].address, 0x10000u);
    EXPECT_EQ(calls[1].data, std::vector<std::byte>(value.begin(), value.end()));
    EXPECT_EQ(calls[1].flags, 0u);
    EXPECT_EQ(calls[1].timeout, 3000u);
}

TEST_F(remote_port_wire, the_raw_forms_pass_the_callers_flags_and_timeout)
{
    struct row {
        uint32_t flags;
        uint64_t timeout;
    };
    // None of the timeouts is the 3000 of the plain calls, so a port that ignored the argument
    // would be noticed. The flags with all 32 bits set show that no bit is masked out.
    const row rows[] = {{2, 500}, {0, 1}, {0xffffffffu, 60000}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.flags);
        std::array<std::byte, 2> buffer{};
        peer.set_reply(std::vector<std::byte>{std::byte{7}, std::byte{8}});
        ASSERT_TRUE(port->read_mem_raw(8, buffer.data(), buffer.size(), r.flags, r.timeout).has_value());
        ASSERT_TRUE(port->write_mem_raw(8, buffer.data(), buffer.size(), r.flags, r.timeout).has_value());
    }
    const auto calls = peer.calls();
    // Each row makes a read followed by a write, so row i is found at 2 * i and 2 * i + 1; row 1,
    // for example, at 2 and 3.
    ASSERT_EQ(calls.size(), 2 * std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(calls[2 * i].method, "read_mem");
        EXPECT_EQ(calls[2 * i + 1].method, "write_mem");
        for (const auto& call : {calls[2 * i], calls[2 * i + 1]}) {
            EXPECT_EQ(call.flags, rows[i].flags);
            EXPECT_EQ(call.timeout, rows[i].timeout);
        }
    }
}

TEST_F(remote_port_wire, a_reply_longer_than_asked_is_cut_to_the_callers_buffer)
{
    // Four times the 4 bytes asked for, so 12 bytes are in excess.
    peer.set_reply(std::vector<std::byte>(16, std::byte{0xab}));
    std::array<std::byte, 4> guard{};
    guard.fill(std::byte{0x5a});
    // The guard sits directly behind the buffer in one struct, so a copy of the whole reply would
    // run into it and change its 0x5a bytes.
    struct {
        std::array<std::byte, 4> data;
        std::array<std::byte, 4> after;
    } target{{}, guard};
    size_t size = target.data.size();
    ASSERT_EQ(port->Read(0, target.data.data(), &size).code, 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(target.data, (std::array<std::byte, 4>{std::byte{0xab}, std::byte{0xab}, std::byte{0xab}, std::byte{0xab}}));
    EXPECT_EQ(target.after, guard);
}

TEST_F(remote_port_wire, stacked_entries_without_a_buffer_stop_the_list_before_the_service_is_asked)
{
    peer.set_reply(std::vector<std::byte>{std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4}});
    struct row {
        const char* name;
        size_t size; // of the entry without a buffer
    };
    // The second row shows that a null buffer is refused even when its size is 0 and nothing would
    // be copied.
    for (const row& r : {row{"with_a_size", 4}, row{"of_size_zero", 0}}) {
        SCOPED_TRACE(r.name);
        std::array<std::byte, 4> first{};
        std::array<std::byte, 4> third{};
        std::array<GenTL::PORT_REGISTER_STACK_ENTRY, 3> entries{{{0x100, first.data(), first.size()},
                                                                 {0x104, nullptr, r.size},
                                                                 {0x108, third.data(), third.size()}}};
        // The peer keeps its records across the rows, so the second row starts with two calls
        // already counted; only the difference matters.
        const size_t calls_before = peer.calls().size();
        size_t count = entries.size();
        EXPECT_EQ(port->ReadPortStacked(entries.data(), &count).code, GenTL::GC_ERR_INVALID_PARAMETER);
        // On failure the count comes back as the number of entries completed: the first succeeded,
        // the second stopped the list, the third was not tried.
        EXPECT_EQ(count, 1u);
        // The read left 1 here; without the reset the write would be given only the first entry
        // and never meet the one without a buffer.
        count = entries.size();
        EXPECT_EQ(port->WritePortStacked(entries.data(), &count).code, GenTL::GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(peer.calls().size(), calls_before + 2) << "only the first entry of each list reached the service";
    }
}

} // namespace
