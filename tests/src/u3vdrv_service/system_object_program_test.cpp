// The remote system object through the real RPC layer in two processes: a
// client of the real service creates its system object, lists interfaces,
// reads the system document at its address and loads it with our parser,
// switches the IPC tracing on and is refused an invalid log level.
#include "support/service_process/service_client.h"
#include "support/service_process/service_process.h"

#include "gds_service/rpc/genicam_error_registration.h"
#include "gds_shared/gds_ipc_interface/service_records.h"
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/igenicam_doc.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {

using service_test::service_client;
using service_test::service_process;
using service_test::service_sandbox;

// All three addresses share one base: the level is read as four bytes at offset 0, the tracing
// switch sits right behind it at offset 4, and the document starts at offset 12.
constexpr std::uint64_t level_register = 0x400000000000;
constexpr std::uint64_t ipc_register = 0x400000000004;
constexpr std::uint64_t xml_address = 0x40000000000C;

using bytes_result = std::expected<std::vector<std::byte>, std::error_code>;
using count_result = std::expected<std::uint64_t, std::error_code>;

// GoogleTest builds this fixture anew for each test, so each gets its own service process,
// connection and system object. Tracing switched on by one test therefore cannot show up in
// another.
class system_object_program_test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The producer registers the GenICam category too, so that codes of it arrive as themselves.
        gds_service::rpc::register_genicam_error_category();
    }
    // The steps depend on each other: the client can connect only once the service listens, and a
    // system object needs the connection. A failed ASSERT leaves the later members empty, which
    // TearDown allows for.
    void SetUp() override
    {
        // The tests read this 2 back through the level register and through the settings entry, so
        // changing it here means changing it there.
        program_.emplace(sandbox_, service_test::service_options{{"--log-level", "2"}});
        ASSERT_TRUE(program_->wait_listening()) << program_->standard_output();
        client_.emplace(sandbox_);
        ASSERT_TRUE(client_->connected()) << client_->connect_error().message();
        auto handle = client_->create_service_instance();
        ASSERT_TRUE(handle.has_value()) << handle.error().message();
        system_ = *handle;
    }
    void TearDown() override
    {
        // The connection closes before the signal, so the service stops with no client of this
        // test attached.
        client_.reset();
        if (program_) {
            program_->signal(SIGTERM);
            EXPECT_EQ(program_->wait_exit(), 0) << program_->output_report();
        }
    }

    // The method's own result; a failed call itself fails the test.
    count_result write(std::uint64_t address, std::vector<std::byte> data)
    {
        // Two results are nested here: the outer one says whether the call got through, the inner
        // one what the method answered.
        auto reply = client_->call_as<count_result>(system_, "genicam_write_mem", address,
                                                    std::span<const std::byte>(data), std::uint32_t{0},
                                                    std::uint64_t{0});
        EXPECT_TRUE(reply.has_value());
        // A failed call is folded into the same error slot, so callers handle one error code. The
        // EXPECT above has already failed the test by then.
        return reply ? *reply : count_result(std::unexpected(reply.error()));
    }
    bytes_result read(std::uint64_t address, std::uint64_t length)
    {
        auto reply = client_->call_as<bytes_result>(system_, "genicam_read_mem", address, length, std::uint32_t{0},
                                                    std::uint64_t{0});
        EXPECT_TRUE(reply.has_value());
        return reply ? *reply : bytes_result(std::unexpected(reply.error()));
    }

    // Declared first and so destroyed last: the process and the client are both built from the
    // sandbox and are gone before it.
    service_sandbox sandbox_;
    std::optional<service_process> program_;
    std::optional<service_client> client_;
    std::uint64_t system_ = 0;
};

TEST_F(system_object_program_test, document_is_served_at_its_address_and_loads_in_our_parser)
{
    auto document = client_->call_as<std::string>(system_, "genicam_document");
    ASSERT_TRUE(document.has_value());
    EXPECT_NE(document->find("orv_gentl_u3v_TLSystem_merge"), std::string::npos);

    // Asking for 64 bytes too many shows that the read ends with the document: one of 1000 bytes
    // is requested as 1064 and must come back as exactly 1000, with no padding.
    const bytes_result text = read(xml_address, document->size() + 64);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text->data()), text->size()), *document);

    auto parsed = GenICam::create_genicam_doc(std::string_view(*document), 0);
    ASSERT_NE(parsed, nullptr);

    // The level is a little-endian number, so a 2 has its value in the first byte and front() is
    // enough to check it.
    const bytes_result level = read(level_register, 4);
    ASSERT_TRUE(level.has_value());
    EXPECT_EQ(level->front(), std::byte{2}); // started with --log-level 2
}

TEST_F(system_object_program_test, ipc_tracing_switch_and_log_level_act_on_the_live_service)
{
    // The switch takes a single byte, and the result is the count of bytes written, hence 1.
    const count_result on = write(ipc_register, {std::byte{1}});
    ASSERT_TRUE(on.has_value()) << on.error().message();
    EXPECT_EQ(*on, 1u);
    const bytes_result traced = read(ipc_register, 1);
    ASSERT_TRUE(traced.has_value());
    EXPECT_EQ(traced->front(), std::byte{1});

    // The IPC logger now traces the service's packets to its console.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each round makes another call, which gives the logger a fresh packet to trace. The output
    // comes from another process, so it may appear only some rounds after the switch was set.
    while (program_->standard_output().find("IPC]") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        (void)client_->call(system_, "get_interface_list_notification_id");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(program_->standard_output().find("IPC]"), std::string::npos) << program_->standard_output();

    // Little-endian 7 in the register's full four bytes: address and length are right, so only the
    // value can be the reason for the refusal. The read afterwards shows that the level stayed at
    // 2.
    std::vector<std::byte> seven(4);
    seven[0] = std::byte{7};
    const count_result refused = write(level_register, seven);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), std::errc::invalid_argument);
    EXPECT_EQ(read(level_register, 4)->front(), std::byte{2});

    // One byte past the register's start is refused for its address, with a GenICam code instead
    // of a generic one. The comparison relies on the category registered in SetUpTestSuite.
    const count_result misplaced = write(level_register + 1, {std::byte{1}});
    ASSERT_FALSE(misplaced.has_value());
    EXPECT_EQ(misplaced.error(), GenICam::make_error_code(GenICam::errors::bad_alignment));
}

TEST_F(system_object_program_test, interfaces_settings_and_a_second_system_object)
{
    auto interfaces = client_->call_as<std::vector<gds_ipc_interface::interface_info>>(system_, "enum_interfaces");
    ASSERT_TRUE(interfaces.has_value()) << interfaces.error().message();
    // An empty list passes too, so the test also runs on a machine without USB adapters.
    for (const auto& each : *interfaces)
        EXPECT_EQ(each.tl_type, "U3V");

    using opened = std::expected<std::uint64_t, std::error_code>;
    // The call itself succeeds and the method refuses, so the outer result must hold a value and
    // the inner one an error.
    auto unknown = client_->call_as<opened>(system_, "open_interface", std::string_view("no such adapter"));
    ASSERT_TRUE(unknown.has_value());
    ASSERT_FALSE(unknown->has_value());
    EXPECT_EQ(unknown->error(), std::errc::invalid_argument);

    using number = std::expected<std::int64_t, std::error_code>;
    auto level = client_->call_as<number>(system_, "property_store_read_int64", std::string_view("log_level"));
    ASSERT_TRUE(level.has_value());
    EXPECT_EQ(*level, number(2));
    // A name with a path step in it is refused as invalid, although the plain name after it is an
    // existing entry.
    auto refused = client_->call_as<number>(system_, "property_store_read_int64", std::string_view("../log_level"));
    ASSERT_TRUE(refused.has_value());
    ASSERT_FALSE(refused->has_value());
    EXPECT_EQ(refused->error(), std::errc::invalid_argument);
    auto has_level = client_->call_as<bool>(system_, "property_store_has_entry", std::string_view("log_level"));
    ASSERT_TRUE(has_level.has_value());
    EXPECT_TRUE(*has_level);

    // Both objects live on one connection, so different ids show that the notification belongs to
    // the object and not to the client.
    auto first_id = client_->call_as<std::uint64_t>(system_, "get_interface_list_notification_id");
    auto second = client_->create_service_instance();
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*second, system_);
    auto second_id = client_->call_as<std::uint64_t>(*second, "get_interface_list_notification_id");
    ASSERT_TRUE(first_id && second_id);
    EXPECT_NE(*first_id, *second_id);

    // A parameter block too short for the method: status 20, the call itself fails.
    auto short_block = client_->call(system_, "genicam_read_mem", std::vector<std::byte>(4));
    // The address alone is a 64-bit value, so four bytes cannot hold even the first parameter. The
    // error therefore comes from the RPC layer and not from the method.
    ASSERT_FALSE(short_block.has_value());
    EXPECT_EQ(short_block.error(), ipc_rpc::make_error_code(ipc_rpc::status::bad_parameter));
}

} // namespace
