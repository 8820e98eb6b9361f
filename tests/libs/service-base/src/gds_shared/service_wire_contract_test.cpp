// The wire contract between the service and the producer: the golden bytes of
// every record and result form, what the invokers do with short, overrunning
// and overlong parameter blocks, and the registered method tables.
#include "gds_shared/gds_ipc_interface/register_service_methods.h"

#include "fake_services.h"
#include "gds_shared/gds_ipc_interface/interface_service.h"
#include "gds_shared/gds_ipc_interface/stream_channel_service.h"
#include "ipc_rpc/error_category_registry.h"
#include "ipc_rpc/rpc_call_context.h"
#include "ipc_rpc/rpc_codec.h"
#include "ipc_rpc/rpc_function_registrar.h"
#include "support/ipc_rpc/golden_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <system_error>

namespace {

using gds_shared_test::fake_device;
using gds_shared_test::fake_system;
using ipc_rpc_test::from_hex;
using ipc_rpc_test::to_hex;

// A category nobody registers.
class private_category final : public std::error_category {
public:
    const char* name() const noexcept override { return "private"; }
    std::string message(int) const override { return "private"; }
};

// Encodes one value into a fresh buffer, so the text holds that value's bytes and nothing from an
// earlier encoding.
template <class T>
std::string encoded_hex(const T& value)
{
    std::vector<std::byte> out;
    ipc_rpc::encode(out, value);
    return to_hex(out);
}

// Passing the literal through bytes and back gives it the same form as to_hex output, so the
// expected strings can be spaced by field for reading.
std::string hex_of(std::string_view hex)
{
    return to_hex(from_hex(hex));
}

// The success form is one zero 64-bit value. Any other code is the value widened to 64 bits and
// then a 64-bit category number, here 1 for system and 2 for generic. An expected puts its value
// after the success form, and a failed one carries the error alone.
TEST(service_wire_contract, error_codes_and_expected_values)
{
    // An error_code keeps only a pointer to its category, so the category object must outlive
    // every code made from it; static storage ensures that.
    static const private_category unregistered;
    struct row {
        const char* name;
        std::string encoded;
        const char* hex;
    };
    // The value -49 is sign-extended to 64 bits, so its low byte is cf (256 - 49 = 207) and the
    // other seven are ff. A code from an unregistered category loses its own value: the 5 is sent
    // as 7 with category 0.
    const row rows[] = {
        {"success_is_8_bytes", encoded_hex(std::error_code()), "0000000000000000"},
        {"generic_22_is_16_bytes", encoded_hex(std::make_error_code(std::errc::invalid_argument)),
         "1600000000000000 0200000000000000"},
        {"negative_value_sign_extended", encoded_hex(std::error_code(-49, std::system_category())),
         "cfffffffffffffff 0100000000000000"},
        {"unregistered_category_as_7_0", encoded_hex(std::error_code(5, unregistered)),
         "0700000000000000 0000000000000000"},
        {"expected_u64", encoded_hex(std::expected<std::uint64_t, std::error_code>(5)),
         "0000000000000000 0500000000000000"},
        {"expected_string_failed",
         encoded_hex(std::expected<std::string, std::error_code>(
             std::unexpected(std::make_error_code(std::errc::not_enough_memory)))),
         "0c00000000000000 0200000000000000"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.encoded, hex_of(r.hex));
    }
}

TEST(service_wire_contract, records_travel_field_by_field)
{
    gds_ipc_interface::interface_info interface;
    interface.id = "A";
    interface.display_name = "B";
    interface.tl_type = "U3V";
    // Each byte is two hex digits, hence 224 * 2 characters for the 224 zero bytes that follow the
    // three texts.
    EXPECT_EQ(encoded_hex(interface), hex_of("01000000 41 01000000 42 03000000 553356") + std::string(224 * 2, '0'));

    gds_ipc_interface::device_genicam_url_info url;
    url.version = {1, 1, 2, 3, 4};
    url.file_name = "f.xml";
    // Eight different bytes would reveal a wrong byte order. The low byte goes first, so the two
    // zero bytes lead and 6f comes last.
    url.register_address = 0x6F51AA54F2400000;
    url.file_size = 0x10;
    // The hash travels with its own count, 0x14 for 20 bytes, although its length is the same for
    // every SHA-1 hash.
    url.sha1_hash = std::vector<std::uint8_t>(20, 0xAB);
    url.url = "u";
    EXPECT_EQ(encoded_hex(url), hex_of("01000000 01000000 02000000 03000000 04000000"
                                       "05000000 662e786d6c"
                                       "000040f254aa516f 1000000000000000"
                                       "14000000 abababababababababababababababababababab"
                                       "01000000 75"));

    gds_ipc_interface::interface_service_info ids{3, 4};
    EXPECT_EQ(encoded_hex(ids), hex_of("0300000000000000 0400000000000000"));

    // The 24 zero bytes expected between user_id_length and the block name belong to the record
    // and are not set here. Leaving them out would shift the name for the reader.
    gds_ipc_interface::device_service_info service;
    service.device_lost_notification_id = 1;
    service.event_notification_id = 2;
    service.user_id_length = 64;
    service.property_block_name = "pb";
    EXPECT_EQ(encoded_hex(service), hex_of("0100000000000000 0200000000000000 4000000000000000"
                                           "000000000000000000000000000000000000000000000000"
                                           "02000000 7062"));

    // Eight zero bytes stand between the id and the timestamp, from a part of the record that this
    // test leaves at its default. The data follows as a count and then its bytes.
    gds_ipc_interface::device_event_entry event;
    event.event_id = 0x42EF8AEFF8659BB8;
    event.timestamp = 9;
    event.data = {0x01, 0x02};
    EXPECT_EQ(encoded_hex(event), hex_of("b89b65f8ef8aef42 0000000000000000 0900000000000000 02000000 0102"));

    // The product id goes before the vendor id. Both widen to 32 bits, so 0x1209 appears as
    // 09120000, and the one-byte serial number moves all later fields off 4-byte alignment,
    // because the encoding adds no padding.
    gds_ipc_interface::stream_channel_setup_info setup;
    setup.product_id = 0x0001;
    setup.vendor_id = 0x1209;
    setup.serial_number = "S";
    setup.stream_interface = 2;
    setup.stream_endpoint = 0x83;
    setup.sirm_address = 0x1000;
    EXPECT_EQ(encoded_hex(setup), hex_of("01000000 09120000 01000000 53 02000000 83000000 0010000000000000"
                                         "00000000 000000000000000000000000000000000000000000000000"));

    gds_ipc_interface::firmware_update_progress progress{"ok", 50};
    EXPECT_EQ(encoded_hex(progress), hex_of("02000000 6f6b 32000000"));
}

// Runs a registered method on `target` with `params` the way the RPC layer does.
template <class Interface>
ipc_rpc::status invoke(const ipc_rpc::rpc_function_registrar& registrar, std::type_identity_t<Interface>& target,
                       std::string_view name,
                       std::vector<std::byte> params, std::vector<std::byte>* output = nullptr)
{
    // The lookup uses the class key together with the method name, since names such as
    // genicam_read_mem occur in more than one table.
    const ipc_rpc::rpc_function* function = registrar.tables().find(ipc_rpc::class_key<Interface>(), name);
    if (function == nullptr)
        return ipc_rpc::status::function_not_found;
    ipc_rpc::rpc_call_context context;
    // The context takes a pointer to any class, so it must point at the Interface part of the
    // object, the type the invoker expects. The type_identity_t parameter makes the caller name
    // Interface, and a fake is then converted to it before its address is taken here.
    context.target = &target;
    context.params = ipc_rpc::rpc_param_reader(std::move(params));
    const ipc_rpc::status status = (*function)(context);
    // The whole buffer is replaced whatever the status is, so a caller may reuse one vector for
    // several calls without old bytes remaining.
    if (output != nullptr)
        *output = std::move(context.output);
    return status;
}

// GoogleTest builds a new fixture for each test, so every test starts with a freshly filled
// registrar.
class invoker_test : public ::testing::Test {
protected:
    void SetUp() override { gds_ipc_interface::register_service_methods(registrar_); }
    ipc_rpc::rpc_function_registrar registrar_;
};

TEST_F(invoker_test, result_forms_of_the_device_methods)
{
    fake_device device;
    std::vector<std::byte> out;

    // Three distinct bytes make the reply 15 bytes long: 8 for success, 4 for the count and 3 of
    // data.
    device.read_result = std::vector<std::byte>{std::byte{0xAA}, std::byte{0xBB}, std::byte{0xCC}};
    const auto read_params = from_hex("0000000000000000 0300000000000000 00000000 0000000000000000");
    ASSERT_EQ(invoke<gds_ipc_interface::device_service>(registrar_, device, "read_mem", read_params, &out), ipc_rpc::status::success);
    EXPECT_EQ(to_hex(out), hex_of("0000000000000000 03000000 aabbcc")); // 12 + N bytes

    // A method that fails is still a completed call. The RPC status stays success, and the reply
    // shrinks to the 16-byte error code with no count or data after it.
    device.read_result = std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    ASSERT_EQ(invoke<gds_ipc_interface::device_service>(registrar_, device, "read_mem", read_params, &out), ipc_rpc::status::success);
    EXPECT_EQ(out.size(), 16u);

    ASSERT_EQ(invoke<gds_ipc_interface::device_service>(registrar_, device, "gev_read_reg", from_hex("00000000 00000000 0000000000000000"), &out),
              ipc_rpc::status::success);
    EXPECT_EQ(out.size(), 56u);
    // The value 5f is 95, operation_not_supported on Linux, in category 2. The record does not
    // shorten on failure: 16 bytes of status, two 32-bit numbers and 32 zero bytes make 56.
    EXPECT_EQ(to_hex(out), hex_of("5f00000000000000 0200000000000000 00000000 08000000") + std::string(64, '0'));

    ASSERT_EQ(invoke<gds_ipc_interface::device_service>(registrar_, device, "get_stream_channel_setup_info", from_hex("01000000"), &out),
              ipc_rpc::status::success);
    // The terms follow the field order, with the empty serial number as the third 4, its bare
    // count. The sum is 56, and there is no error code in front.
    EXPECT_EQ(out.size(), 4u + 4 + 4 + 4 + 4 + 8 + 4 + 24);

    ASSERT_EQ(invoke<gds_ipc_interface::device_service>(registrar_, device, "send_write_auto_values_cmd", {}, &out), ipc_rpc::status::success);
    EXPECT_EQ(to_hex(out), "0000000000000000"); // an error code: a refusal answers 13 in it

    // The numbers are chosen to show their byte order: 1000 is 0x3e8 and travels as e8030000, and
    // 1234 is 0x4d2 and travels as d2040000. Each bool takes one byte.
    device.holder = {true, true, 1000, "al", false, 1234, "x"};
    ASSERT_EQ(invoke<gds_ipc_interface::device_service>(registrar_, device, "get_stream_channel_holder", {}, &out),
              ipc_rpc::status::success);
    // Held, user known, uid, name, not this process, pid, program.
    EXPECT_EQ(to_hex(out), hex_of("0000000000000000 01 01 e8030000 02000000 616c 00 d2040000 01000000 78"));
}

// The call count matters as much as the status: a bad block must be refused before the method
// runs, so a write cannot happen with half-decoded arguments. Bytes left over after the last
// parameter are accepted.
TEST_F(invoker_test, parameter_blocks_are_read_within_their_bytes)
{
    struct row {
        const char* name;
        const char* method;
        const char* params;
        ipc_rpc::status status;
        int calls;
    };
    // In data_count_past_the_end the count is 16 while 13 bytes remain (1 + 4 + 8), so the later
    // parameters must not be taken for data. In count_past_the_end, 5 bytes are claimed and 4 are
    // there.
    const row rows[] = {
        {"empty_block_for_a_string", "open_interface", "", ipc_rpc::status::bad_parameter, 0},
        {"count_cut_short", "open_interface", "0400", ipc_rpc::status::bad_parameter, 0},
        {"count_past_the_end", "open_interface", "05000000 41424344", ipc_rpc::status::bad_parameter, 0},
        {"huge_count", "property_store_read_string", "ffffffff 41", ipc_rpc::status::bad_parameter, 0},
        {"empty_string", "open_interface", "00000000", ipc_rpc::status::success, 1},
        {"extra_bytes_accepted", "property_store_read_int64", "01000000 6b 00112233", ipc_rpc::status::success, 1},
        {"address_without_data", "genicam_write_mem", "0000000000000000", ipc_rpc::status::bad_parameter, 0},
        {"data_count_past_the_end", "genicam_write_mem",
         "0000000000000000 10000000 00 00000000 0000000000000000", ipc_rpc::status::bad_parameter, 0},
        {"write_missing_timeout", "genicam_write_mem", "0000000000000000 01000000 ff 00000000",
         ipc_rpc::status::bad_parameter, 0},
        {"write_whole", "genicam_write_mem", "0100000000000000 01000000 ff 00000000 0000000000000000",
         ipc_rpc::status::success, 1},
        {"no_parameters_with_extra_bytes", "enum_interfaces", "ffffffff", ipc_rpc::status::success, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new fake for each row starts the count at zero, so the expected calls of one row do
        // not depend on the rows before it.
        fake_system system;
        EXPECT_EQ(invoke<gds_ipc_interface::system_service>(registrar_, system, r.method, from_hex(r.params)), r.status);
        EXPECT_EQ(system.calls, r.calls);
    }
}

TEST_F(invoker_test, a_string_past_the_end_fails_even_when_more_parameters_follow)
{
    const ipc_rpc::rpc_function* function =
        registrar_.tables().find(ipc_rpc::class_key<gds_ipc_interface::interface_service>(), "open_device");
    // An assertion that ends the test is needed here, because the pointer is dereferenced below.
    ASSERT_NE(function, nullptr);
    // open_device(string id, uint32 mode): the id's count runs past the block.
    fake_system unused;
    ipc_rpc::rpc_call_context context;
    context.target = &unused; // never reached: decoding fails first
    // The count claims 8 bytes and 5 remain. Those 5 would be enough for the 32-bit mode, so a
    // decoder that went on after the failed string could read a mode and lose the failure.
    context.params = ipc_rpc::rpc_param_reader(from_hex("08000000 41 02000000"));
    EXPECT_EQ((*function)(context), ipc_rpc::status::bad_parameter);
    EXPECT_EQ(unused.calls, 0);
}

// Each call checks both directions: what the method received, through the fake's copies, and what
// the reply holds.
TEST_F(invoker_test, views_reach_the_method_with_the_bytes_sent)
{
    fake_system system;
    std::vector<std::byte> out;
    ASSERT_EQ(invoke<gds_ipc_interface::system_service>(registrar_, system, "property_store_read_string", from_hex("03000000 6b6579"), &out),
              ipc_rpc::status::success);
    EXPECT_EQ(system.last_key, "key");
    EXPECT_EQ(to_hex(out), hex_of("0000000000000000 03000000 6b6579"));

    ASSERT_EQ(invoke<gds_ipc_interface::system_service>(registrar_, system, "genicam_write_mem",
                     from_hex("0400000000000000 02000000 0102 00000000 0000000000000000"), &out),
              ipc_rpc::status::success);
    EXPECT_EQ(system.last_address, 4u);
    EXPECT_EQ(to_hex(system.last_data), "0102");
    // The written size comes back as a 64-bit value after the success code, 16 bytes in all, while
    // a string result uses a 32-bit count.
    EXPECT_EQ(to_hex(out), hex_of("0000000000000000 0200000000000000"));

    ASSERT_EQ(invoke<gds_ipc_interface::system_service>(registrar_, system, "property_store_has_entry", from_hex("07000000 70726573656e74"), &out),
              ipc_rpc::status::success);
    // A plain bool result is a single byte with no error code before it, unlike the results that
    // are an expected.
    EXPECT_EQ(to_hex(out), "01");
}

// The lists are compared as vectors, so a moved, renamed, added or missing method fails the test
// even when the total stays the same.
TEST_F(invoker_test, registrar_lists_the_four_tables_in_order)
{
    struct table {
        std::string key;
        std::vector<std::string> names;
    };
    // The keys are type names as the Itanium C++ ABI mangles them, with each part preceded by its
    // length: 17 for gds_ipc_interface and 14 for system_service. Renaming a class or its
    // namespace therefore changes the key.
    const table tables[] = {
        {"N17gds_ipc_interface14system_serviceE",
         {"enum_interfaces", "open_interface", "get_interface_list_notification_id", "genicam_document",
          "genicam_read_mem", "genicam_write_mem", "property_store_read_int64", "property_store_read_string",
          "property_store_read_double", "property_store_has_entry"}},
        {"N17gds_ipc_interface17interface_serviceE",
         {"enum_devices", "open_device", "send_force_ip", "send_action_cmd", "get_device_dyn_info",
          "get_event_messages", "get_interface_service_info", "genicam_document", "genicam_read_mem",
          "genicam_write_mem", "execute_device_function", "firmware_package_upload",
          "firmware_package_upload_progress", "firmware_package_upload_state_info"}},
        {"N17gds_ipc_interface14device_serviceE",
         {"get_url_info_list", "get_device_service_info", "get_remote_device_original_genicam", "read_mem",
          "write_mem", "gev_read_reg", "gev_write_reg", "acquire_stream_channel", "get_stream_channel_setup_info",
          "get_stream_channel_payload_size", "get_event_messages", "genicam_document", "genicam_read_mem",
          "genicam_write_mem", "get_DeviceUserID", "set_DeviceUserID", "send_write_auto_values_cmd",
          "get_stream_channel_holder"}},
        {"N17gds_ipc_interface22stream_channel_serviceE",
         {"get_stream_open_info", "stream_close", "queue_free_buffer", "get_pending_buffers"}},
    };
    EXPECT_EQ(ipc_rpc::class_key<gds_ipc_interface::system_service>(), tables[0].key);
    EXPECT_EQ(ipc_rpc::class_key<gds_ipc_interface::interface_service>(), tables[1].key);
    EXPECT_EQ(ipc_rpc::class_key<gds_ipc_interface::device_service>(), tables[2].key);
    EXPECT_EQ(ipc_rpc::class_key<gds_ipc_interface::stream_channel_service>(), tables[3].key);
    std::size_t total = 0;
    for (const table& t : tables) {
        SCOPED_TRACE(t.key);
        const auto* registered = registrar_.tables().find_class(t.key);
        ASSERT_NE(registered, nullptr);
        std::vector<std::string> names;
        for (const auto& entry : registered->entries()) {
            EXPECT_LE(entry.name.size(), 64u); // the call packet's name field
            names.push_back(entry.name);
        }
        EXPECT_EQ(names, t.names);
        total += names.size();
    }
    // The sum of the four tables: 10 + 14 + 18 + 4.
    EXPECT_EQ(total, 46u);
    // The global function belongs to the service's registration, not to these tables.
    EXPECT_TRUE(registrar_.tables().find_class("")->entries().empty());
}

} // namespace
