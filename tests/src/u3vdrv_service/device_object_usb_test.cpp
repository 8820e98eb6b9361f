// The remote device object of the real service among emulated cameras: the
// served camera descriptions, write rights, the user id, stream channel
// ownership, the device document's LinkCommandTimeout, the camera-register
// features, events, loss, a killed client and notification id exhaustion.
#include "service_usb_fixture.h"

#include "gds_helper/sha1.h"
#include "gds_service/device_property_block.h"
#include "ipc_rpc/shared_memory_region.h"
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/icommand.h"
#include "genicam_parser/idevice_port.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/iport.h"
#include "genicam_parser/iregister.h"
#include "ipc_rpc/rpc_error_category.h"
#include "support/service_process/self_start.h"
#include "usb_camera/camera.h"
#include "usb_camera/u3v_protocol.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>

namespace {

using namespace service_usb_test;

// Fetches the description twice, once through the address window and once as the camera's own
// file, and checks each against an independent source: the served text against the hash in its
// listed file name, the original against the emulated camera's XML. The camera is opened with mode
// 1, since nothing here writes.
TEST_F(interface_object_usb_test, an_opened_camera_serves_its_document_in_the_first_window_under_its_hash)
{
    using url_list = std::expected<std::vector<gds_ipc_interface::device_genicam_url_info>, std::error_code>;
    const std::uint64_t interface = open_interface();
    // The suite's first camera; other tests may have added more by now.
    const std::string serial = usb_camera::camera_options{}.serial_number;
    const std::string id = listed_id(interface, serial);
    ASSERT_FALSE(id.empty()) << program_->standard_output();
    const auto opened = client_->call_as<handle_result>(interface, "open_device", std::string_view(id),
                                                        std::uint32_t{1});
    // Two layers of result: the outer one tells whether the call itself went through, the inner
    // one carries what the service's method answered. Both must hold a value before the double
    // dereference below may unwrap the handle.
    ASSERT_TRUE(opened.has_value() && opened->has_value()) << program_->standard_output();
    const std::uint64_t device = **opened;

    const auto list = client_->call_as<url_list>(device, "get_url_info_list");
    ASSERT_TRUE(list.has_value() && list->has_value()) << program_->standard_output();
    // The emulated camera's manifest lists its description plain and zipped.
    ASSERT_EQ((*list)->size(), 2u);
    const auto& info = (**list)[0];
    // The first window runs from 0x6F51AA54F2400000 up to 0x6F51AA54F6400000, which is 0x4000000
    // bytes or 64 MiB. The text has to end inside it, because the second entry's addresses start
    // at or after that upper bound.
    EXPECT_GE(info.register_address, 0x6F51AA54F2400000u);
    EXPECT_LT(info.register_address + info.file_size, 0x6F51AA54F6400000u);
    EXPECT_GE((**list)[1].register_address, 0x6F51AA54F6400000u);
    EXPECT_TRUE(info.url.ends_with("?SchemaVersion=1.1.0")) << info.url;
    // The literal is the name without its digest: 18 characters of prefix plus 4 of ".xml". With
    // the 40 hex digits of a SHA-1 that makes 62. This has to be an assertion that ends the test,
    // as the substr further down relies on the length.
    ASSERT_EQ(info.file_name.size(), std::string_view("srv-genicam-url_0_.xml").size() + 40) << info.file_name;
    EXPECT_TRUE(info.file_name.starts_with("srv-genicam-url_0_")) << info.file_name;
    EXPECT_TRUE(info.file_name.ends_with(".xml")) << info.file_name;

    const auto served = client_->call_as<bytes_result>(device, "read_mem", info.register_address, info.file_size,
                                                       std::uint32_t{0}, std::uint64_t{0});
    ASSERT_TRUE(served.has_value() && served->has_value());
    // A short reply would make the hash below differ for the wrong reason, so the size is settled
    // first.
    ASSERT_EQ((*served)->size(), info.file_size);
    gds_helper::sha1 hasher;
    hasher.update((*served)->data(), (*served)->size());
    const auto digest = hasher.finalize();
    // Skips the 18 characters of "srv-genicam-url_0_" and takes the 40 hex digits before ".xml".
    EXPECT_EQ(info.file_name.substr(18, 40), gds_helper::to_hex_string(digest));
    // The form of std::equal with four iterators also fails when the two lengths differ, so a hash
    // field of another size cannot pass on a matching beginning.
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), info.sha1_hash.begin(), info.sha1_hash.end()));

    // The read limit is 100 MiB: exactly that much is served (the text answers with its own length), one byte
    // more is refused before anything is read.
    const auto at_limit = client_->call_as<bytes_result>(device, "read_mem", info.register_address,
                                                         std::uint64_t{0x6400000}, std::uint32_t{0}, std::uint64_t{0});
    ASSERT_TRUE(at_limit.has_value() && at_limit->has_value());
    EXPECT_EQ((*at_limit)->size(), info.file_size);
    // 0x6400001 is 104,857,601, one more than 100 * 1,048,576. The same start address was served
    // just before, so only the requested size can be the cause of the refusal.
    const auto past_limit = client_->call_as<bytes_result>(device, "read_mem", info.register_address,
                                                           std::uint64_t{0x6400001}, std::uint32_t{0},
                                                           std::uint64_t{0});
    // The call must succeed while the method refuses: a broken connection would show up in the
    // outer result and must not count as the expected refusal.
    ASSERT_TRUE(past_limit.has_value());
    ASSERT_FALSE(past_limit->has_value());
    EXPECT_EQ(past_limit->error(), std::errc::not_enough_memory);

    // The camera's own file, as fetched, and nothing past the list's end.
    const auto original =
        client_->call_as<bytes_result>(device, "get_remote_device_original_genicam", std::uint64_t{0});
    ASSERT_TRUE(original.has_value() && original->has_value());
    // Relies on the suite's first camera staying at index 0 of the bus. It has to be the camera
    // whose default serial number was looked up above, or the comparison would be between two
    // devices.
    const std::string& camera_xml = emulated_bus().camera_at(0).genicam_xml();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>((*original)->data()), (*original)->size()), camera_xml);
    // The list holds entries 0 and 1, so 2 is the first index past its end.
    const auto past = client_->call_as<bytes_result>(device, "get_remote_device_original_genicam", std::uint64_t{2});
    ASSERT_TRUE(past.has_value());
    ASSERT_FALSE(past->has_value());
    EXPECT_EQ(past->error(), std::errc::invalid_argument);

    // PayloadSize as the camera computes it, read through the served document.
    const auto payload = client_->call_as<count_result>(device, "get_stream_channel_payload_size", std::uint32_t{0});
    ASSERT_TRUE(payload.has_value() && payload->has_value()) << program_->standard_output();
    // Read straight from the emulated camera, not through the service, so the expected value does
    // not depend on the document being tested.
    const auto expected_payload = emulated_bus().camera_at(0).read_u32(usb_camera::u3v::feature::payload_size);
    ASSERT_TRUE(expected_payload.has_value());
    EXPECT_EQ(**payload, *expected_payload);
    // Equality alone would also hold if both sides were 0.
    EXPECT_GT(**payload, 0u);
}

// ---- The remote device object end to end: rights, stream ownership, the
// device document, camera-register features, events and loss.

class device_object_usb_test : public interface_object_usb_test {
protected:
    // Serial number that sets this suite's camera apart from the others on the shared bus; ids are
    // looked up by it, not by position.
    static constexpr std::string_view serial = "DEVOBJ01";

    // Runs once before the suite's first test. The error category is registered here because a
    // later test compares an error returned by the service with a GenICam code. The camera is
    // added once and shared by the whole suite, so what a test changes in it, such as its user
    // name, is still there for the next test.
    static void SetUpTestSuite()
    {
        gds_service::rpc::register_genicam_error_category();
        the_camera = &emulated_bus().add_camera({.serial_number = std::string(serial)});
    }
    // Valid only after SetUpTestSuite has set the pointer; there is no check for null.
    static usb_camera::camera& camera() { return *the_camera; }

    // The id of this suite's camera as `client` lists it (bounded wait).
    std::string first_camera_id(service_test::service_client& client, std::uint64_t interface)
    {
        return listed_id(client, interface, serial);
    }
    // Opens this suite's camera and returns its handle, or 0 after a recorded failure. It uses
    // EXPECT because gtest's ASSERT macros need a function returning void, so the calling test
    // runs on with 0. The tests show the modes: 1 may read but is refused writes, 2 may write and
    // can be held by two clients at once, 3 shuts out a second opener.
    std::uint64_t open(service_test::service_client& client, std::uint64_t interface, std::uint32_t mode)
    {
        const std::string id = first_camera_id(client, interface);
        EXPECT_FALSE(id.empty());
        const auto opened = client.call_as<handle_result>(interface, "open_device", std::string_view(id), mode);
        EXPECT_TRUE(opened.has_value() && opened->has_value()) << program_->standard_output();
        return opened && *opened ? **opened : 0;
    }
    // Builds the second connection's own chain, from service instance to interface, using the same
    // adapter id as the first client, so that both clients reach the same camera. As in open, 0
    // stands for a failure already recorded.
    std::uint64_t open_other_interface(second_client& other)
    {
        const auto system = other.client.create_service_instance();
        EXPECT_TRUE(system.has_value());
        const auto opened = other.client.call_as<handle_result>(system.value_or(0), "open_interface",
                                                                std::string_view(adapter_id_));
        EXPECT_TRUE(opened.has_value() && opened->has_value());
        return opened && *opened ? **opened : 0;
    }
    // Points at the camera that add_camera returned by reference; the fixture does not own it and
    // must not delete it.
    static inline usb_camera::camera* the_camera = nullptr;

    // Copies the float's four bytes in the host's byte order, with no conversion. On a
    // little-endian machine 200000.0F, whose bits are 0x48435000, becomes 00 50 43 48.
    static std::vector<std::byte> float_bytes(float value)
    {
        std::vector<std::byte> bytes(4);
        std::memcpy(bytes.data(), &value, 4);
        return bytes;
    }
};

using error_result = std::expected<std::error_code, std::error_code>;
using string_result = std::expected<std::string, std::error_code>;
// Address at which genicam_read_mem and genicam_write_mem reach the timeout as a 4-byte float in
// microseconds.
constexpr std::uint64_t link_timeout_register = 0x400000000000;

// One client writes the name and another reads it back, and the camera is asked directly as well,
// so a value merely remembered by the writer's own object would not pass. The refusals then go
// through both routes to the name, the dedicated call and a raw memory write.
TEST_F(device_object_usb_test, the_user_id_and_camera_writes_need_write_access)
{
    const std::uint64_t interface = open_interface();
    const std::uint64_t writer = open(*client_, interface, 2);
    second_client other(sandbox_);
    const std::uint64_t reader = open(other.client, open_other_interface(other), 1);

    const auto info = client_->call_as<gds_ipc_interface::device_service_info>(writer, "get_device_service_info");
    ASSERT_TRUE(info.has_value());
    // The refusal table below uses this limit: a name of 65 characters is the shortest one that is
    // too long.
    EXPECT_EQ(info->user_id_length, 64u);

    // This method answers with a plain error code, so there is only one inner value to look at,
    // and an empty code means success.
    const auto set = client_->call_as<std::error_code>(writer, "set_DeviceUserID", std::string_view("line-3"));
    ASSERT_TRUE(set.has_value());
    EXPECT_FALSE(*set) << set->message();
    const auto name = other.client.call_as<string_result>(reader, "get_DeviceUserID");
    ASSERT_TRUE(name.has_value() && name->has_value());
    EXPECT_EQ(**name, "line-3");
    EXPECT_EQ(camera().user_defined_name(), "line-3");

    // One refused attempt to set the name: who asks, through which connection and handle, and the
    // error that must come back.
    struct refusal {
        std::string_view what;
        std::uint64_t device;
        service_test::service_client* client;
        std::string name;
        std::errc expected;
    };
    // Each row has just one reason to fail. The reader's name is well under 64 bytes, so only its
    // access mode is at fault; the writer may write, so only the length is.
    const refusal refusals[] = {
        {"reader", reader, &other.client, "reader-name", std::errc::permission_denied},
        {"name past the camera's 64 bytes", writer, &*client_, std::string(65, 'n'), std::errc::invalid_argument},
    };
    for (const auto& row : refusals) {
        SCOPED_TRACE(row.what);
        const auto refused =
            row.client->call_as<std::error_code>(row.device, "set_DeviceUserID", std::string_view(row.name));
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(*refused, row.expected);
    }
    // Shows that the refused names left no trace, for instance that the long one was not cut to 64
    // characters and stored.
    EXPECT_EQ(camera().user_defined_name(), "line-3");

    // Four zero bytes for 0x184, the register that another test of this suite uses as the user
    // name. Had the write gone through, it would have wiped the start of the name.
    const std::vector<std::byte> data(4);
    const auto write = other.client.call_as<count_result>(reader, "write_mem", std::uint64_t{0x184},
                                                          std::span<const std::byte>(data), std::uint32_t{0},
                                                          std::uint64_t{0});
    ASSERT_TRUE(write.has_value());
    ASSERT_FALSE(write->has_value());
    EXPECT_EQ(write->error(), std::errc::permission_denied);
}

// Three device objects on two connections compete for the channel of one camera: two with write
// access and one without. The order of the requests matters, since each refusal is meant to have a
// single cause.
TEST_F(device_object_usb_test, one_stream_channel_per_camera_until_its_object_is_released)
{
    using stream_result = std::expected<std::uint64_t, std::error_code>;
    const std::uint64_t interface = open_interface();
    const std::uint64_t writer = open(*client_, interface, 2);
    second_client other(sandbox_);
    const std::uint64_t other_interface = open_other_interface(other);
    const std::uint64_t other_writer = open(other.client, other_interface, 2);
    const std::uint64_t reader = open(other.client, other_interface, 1);

    // Asked while the channel is still free, so the refusal can only come from the missing write
    // access and not from the channel being taken.
    const auto by_reader = other.client.call_as<stream_result>(reader, "acquire_stream_channel");
    ASSERT_TRUE(by_reader.has_value());
    ASSERT_FALSE(by_reader->has_value());
    EXPECT_EQ(by_reader->error(), std::errc::permission_denied);

    const auto stream = client_->call_as<stream_result>(writer, "acquire_stream_channel");
    ASSERT_TRUE(stream.has_value() && stream->has_value()) << program_->standard_output();
    // The holder itself is refused too: a second request does not hand out the existing channel
    // again.
    const auto again = client_->call_as<stream_result>(writer, "acquire_stream_channel");
    ASSERT_TRUE(again.has_value());
    ASSERT_FALSE(again->has_value());
    EXPECT_EQ(again->error(), std::errc::device_or_resource_busy);
    const auto by_other = other.client.call_as<stream_result>(other_writer, "acquire_stream_channel");
    ASSERT_TRUE(by_other.has_value());
    ASSERT_FALSE(by_other->has_value());
    EXPECT_EQ(by_other->error(), std::errc::device_or_resource_busy);

    // The stream channel serves no buffers: the producer streams itself.
    const auto open_info =
        client_->call_as<std::expected<gds_ipc_interface::stream_channel_shm_info, std::error_code>>(
            **stream, "get_stream_open_info");
    ASSERT_TRUE(open_info.has_value());
    ASSERT_FALSE(open_info->has_value());
    EXPECT_EQ(open_info->error(), std::errc::operation_not_supported);
    const auto setup =
        client_->call_as<gds_ipc_interface::stream_channel_setup_info>(writer, "get_stream_channel_setup_info",
                                                                       std::uint32_t{0});
    ASSERT_TRUE(setup.has_value());
    // SetUpTestSuite gave the camera only a serial number, so its product and vendor ids are still
    // the defaults of camera_options.
    EXPECT_EQ(setup->product_id, usb_camera::camera_options{}.product_id);
    EXPECT_EQ(setup->vendor_id, usb_camera::camera_options{}.vendor_id);

    // Closes only the stream object. The writer's device object stays open, so the channel must
    // come free through the stream's release and not through the end of the device object.
    ASSERT_FALSE(client_->close(**stream));
    // The channel may come free some time after the close has been answered, so the other client
    // asks again every 20 ms for up to 15 seconds.
    const auto bounded = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::optional<stream_result> taken;
    while (std::chrono::steady_clock::now() < bounded) {
        auto reply = other.client.call_as<stream_result>(other_writer, "acquire_stream_channel");
        // A failed call ends the test at once; only a refusal by the service is worth another try.
        ASSERT_TRUE(reply.has_value());
        if (reply->has_value()) {
            taken = *reply;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The optional is filled only by a granted request, so it is still empty if the time ran out
    // on refusals.
    ASSERT_TRUE(taken.has_value()) << "the released stream channel was never free again";
}

// LinkCommandTimeout is each client's own: what one client writes it reads
// back, and another client of the camera keeps the camera's default.
TEST_F(device_object_usb_test, link_command_timeout_is_each_clients_own)
{
    const std::uint64_t interface = open_interface();
    const std::uint64_t writer = open(*client_, interface, 2);
    second_client other(sandbox_);
    const std::uint64_t reader = open(other.client, open_other_interface(other), 1);

    const auto document = client_->call_as<std::string>(writer, "genicam_document");
    ASSERT_TRUE(document.has_value());
    EXPECT_NE(document->find("<Float Name=\"LinkCommandTimeout\" NameSpace=\"Standard\">"), std::string::npos);
    // Both clients get the same text, so the difference in timeouts checked below cannot come from
    // different documents. A failed call turns into an empty string and fails the comparison.
    EXPECT_EQ(other.client.call_as<std::string>(reader, "genicam_document").value_or(""), *document);
    auto parsed = GenICam::create_genicam_doc(*document, 0);
    ASSERT_NE(parsed, nullptr);

    // Returns the timeout as the given device object sees it. A failed call, a refusal or a reply
    // that is not 4 bytes long gives -1, which none of the expected values equals, so each of
    // these fails the check that uses it.
    const auto read_timeout = [&](service_test::service_client& client, std::uint64_t device) {
        auto reply = client.call_as<bytes_result>(device, "genicam_read_mem", link_timeout_register,
                                                  std::uint64_t{4}, std::uint32_t{0}, std::uint64_t{0});
        float value = -1;
        if (reply && *reply && (*reply)->size() == 4)
            std::memcpy(&value, (*reply)->data(), 4);
        return value;
    };
    // The starting value, 5,000,000 microseconds or 5 seconds. The second client and the object
    // opened at the end must show the same.
    EXPECT_EQ(read_timeout(*client_, writer), 5000000.0F);

    // One write and its outcome: the value sent, the refusal if one is expected, and what the
    // writer must read afterwards.
    struct row {
        float written;
        std::optional<std::errc> refusal;
        float read_back;
    };
    // The rows build on each other and cannot be reordered freely. 200000 is stored, then 1234.9
    // is stored with its fraction cut off as 1234, and each refused row after that must still read
    // 1234. Since 999 is refused and 1234.9 is taken, the lower limit lies between them.
    const row rows[] = {
        {200000.0F, std::nullopt, 200000.0F},
        {1234.9F, std::nullopt, 1234.0F},
        {-1.0F, std::errc::invalid_argument, 1234.0F},
        {3e9F, std::errc::invalid_argument, 1234.0F},
        {std::numeric_limits<float>::quiet_NaN(), std::errc::invalid_argument, 1234.0F},
        {999.0F, std::errc::invalid_argument, 1234.0F},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.written);
        const auto data = float_bytes(r.written);
        const auto written = client_->call_as<count_result>(writer, "genicam_write_mem", link_timeout_register,
                                                            std::span<const std::byte>(data), std::uint32_t{0},
                                                            std::uint64_t{0});
        ASSERT_TRUE(written.has_value());
        if (r.refusal)
            EXPECT_EQ(written->error(), *r.refusal);
        else
            EXPECT_EQ(written->value_or(0), 4u);
        // Read after refused writes as well, to show that a refusal keeps the last accepted value
        // and does not fall back to the default.
        EXPECT_EQ(read_timeout(*client_, writer), r.read_back);
        // The other client of the camera keeps its own.
        EXPECT_EQ(read_timeout(other.client, reader), 5000000.0F);
    }
    // A device object opened afterwards starts from the camera's default too.
    ASSERT_FALSE(client_->close(writer));
    // This new object belongs to the same client that had written 1234, so the value must have
    // ended with the closed object and not stayed with the connection.
    const std::uint64_t later = open(*client_, interface, 2);
    EXPECT_EQ(read_timeout(*client_, later), 5000000.0F);
}

// A writer may set LinkCommandTimeout far beyond the 10 s a client may ask
// for a camera access; a client's access that takes the camera's timeout
// instead of its own (no use_timeout) still ends at the 10 s, since it holds
// an executor thread that every client shares.
TEST_F(device_object_usb_test, an_access_with_the_cameras_long_link_timeout_ends_at_the_clients_cap)
{
    const std::uint64_t interface = open_interface();
    const std::uint64_t writer = open(*client_, interface, 2);
    // Writes the timeout in microseconds and reports success only if both the call and the
    // service's answer succeeded. It returns a bool and does not assert, so the caller decides
    // whether a failure ends the test.
    const auto set_link_timeout = [&](float microseconds) {
        const auto data = float_bytes(microseconds);
        const auto written = client_->call_as<count_result>(writer, "genicam_write_mem", link_timeout_register,
                                                            std::span<const std::byte>(data), std::uint32_t{0},
                                                            std::uint64_t{0});
        return written.has_value() && written->has_value();
    };
    // The first read also fetches what the open left to fetch: the one that
    // finds the camera silent is the client's own register read.
    const auto read_register = [&] {
        constexpr std::uint32_t no_response_time_limit = 0x4;
        return client_->call_as<bytes_result>(writer, "read_mem", std::uint64_t{usb_camera::u3v::abrm::gencp_version},
                                              std::uint64_t{4}, no_response_time_limit, std::uint64_t{0});
    };
    // The same read with the camera answering. It shows that the address and the flag are fine, so
    // the later failure can be put down to the silence.
    const auto answered = read_register();
    ASSERT_TRUE(answered.has_value() && answered->has_value());
    // 60e6 microseconds are 60 seconds, six times the client's cap, which keeps the two possible
    // waiting times far apart. It is set while the camera still answers.
    ASSERT_TRUE(set_link_timeout(60e6F));
    // Whatever fails, the camera answers again and keeps the suite's timeout.
    const std::unique_ptr<usb_camera::camera, void (*)(usb_camera::camera*)> answer_again(&camera(), [](auto* cam) {
        // Used as a deleter only to run at the end of the scope, also after a failed assertion; it
        // frees nothing, as the camera belongs to the bus. On the normal path the camera has been
        // switched back already and this repeats the call.
        cam->set_unresponsive(false);
    });
    // Comes after the guard has been created, so there is no way out of the test that leaves the
    // shared camera silent.
    camera().set_unresponsive(true);
    const auto started = std::chrono::steady_clock::now();
    const auto silent = read_register();
    const auto took = std::chrono::steady_clock::now() - started;
    // The camera has to answer again before the timeout is put back, and before the checks that
    // may fail.
    camera().set_unresponsive(false);
    // Puts back the 5 seconds the camera started with. An EXPECT, so that the measured time is
    // still checked if this fails.
    EXPECT_TRUE(set_link_timeout(5e6F));

    ASSERT_TRUE(silent.has_value());
    EXPECT_FALSE(silent->has_value()) << "a silent camera's read succeeded";
    // Half a second of slack below the 10 second cap. The lower bound also rules out a read that
    // failed at once or gave up after the default 5 seconds.
    EXPECT_GE(took, std::chrono::milliseconds{9500});
    // 20 seconds leaves room for a slow machine above the 10 second cap and is still far from the
    // 60 seconds that were set.
    EXPECT_LT(took, std::chrono::seconds{20}) << "the access waited for the camera's 60 s";
}

// The served document's port, through the device object over RPC.
class rpc_device_port final : public GenICam::IDevicePort {
public:
    // Keeps a reference to the client and a bare handle. Both the connection and the device object
    // must stay open for as long as a document bound to this port is used.
    rpc_device_port(service_test::service_client& client, std::uint64_t device) : client_(client), device_(device) {}
    // Turns a read by the document into a read_mem call. The last parameter is ignored, and the
    // call is sent with zeros for its final two arguments.
    GenICam::expected<std::size_t> read(std::uint64_t address, std::span<std::byte> destination,
                                        std::uint32_t) override
    {
        auto reply = client_.call_as<bytes_result>(device_, "read_mem", address, std::uint64_t{destination.size()},
                                                   std::uint32_t{0}, std::uint64_t{0});
        // Folds the two layers of result into one: a failed call and a refusal by the service both
        // reach the document as a plain error code.
        if (!reply)
            return std::unexpected(reply.error());
        if (!*reply)
            return std::unexpected(reply->error());
        // Copies no more than fits, whichever side is shorter. After a short reply the rest of the
        // destination is left untouched, and the returned size tells the caller so.
        std::memcpy(destination.data(), (*reply)->data(), std::min(destination.size(), (*reply)->size()));
        return (*reply)->size();
    }
    // The counterpart of read. The number of bytes the service reports is dropped: the document
    // only learns whether the write failed, and an empty code means it did not.
    std::error_code write(std::uint64_t address, std::span<const std::byte> source, std::uint32_t) override
    {
        auto reply = client_.call_as<count_result>(device_, "write_mem", address, source, std::uint32_t{0},
                                                   std::uint64_t{0});
        if (!reply)
            return reply.error();
        return *reply ? std::error_code() : reply->error();
    }

private:
    service_test::service_client& client_;
    std::uint64_t device_;
};

// Fetches the served text, parses it in the test and binds it to a port that goes back through the
// service. Setting a feature here therefore travels from the local document over RPC to the device
// object and on to the camera, whose memory is then compared directly.
TEST_F(device_object_usb_test, camera_register_features_reach_camera_memory)
{
    const std::uint64_t interface = open_interface();
    const std::uint64_t writer = open(*client_, interface, 2);
    using url_list = std::expected<std::vector<gds_ipc_interface::device_genicam_url_info>, std::error_code>;
    const auto list = client_->call_as<url_list>(writer, "get_url_info_list");
    ASSERT_TRUE(list.has_value() && list->has_value() && !(*list)->empty());
    const auto& info = (*list)->front();
    const auto text = client_->call_as<bytes_result>(writer, "read_mem", info.register_address, info.file_size,
                                                     std::uint32_t{0}, std::uint64_t{0});
    ASSERT_TRUE(text.has_value() && text->has_value());
    auto document = GenICam::create_genicam_doc(
        std::string_view(reinterpret_cast<const char*>((*text)->data()), (*text)->size()), 0);
    ASSERT_NE(document, nullptr);
    rpc_device_port port(*client_, writer);
    auto* device_port = dynamic_cast<GenICam::IPort*>(document->find_node("Device", GenICam::interface_kind::IPort));
    ASSERT_NE(device_port, nullptr);
    // The document has no way to reach the device until its port is bound, so this comes before
    // the first feature is used.
    ASSERT_FALSE(device_port->bind(&port, 0));
    auto* address = dynamic_cast<GenICam::IInteger*>(document->find_node("CameraRegisterAddress"));
    auto* value = dynamic_cast<GenICam::IInteger*>(document->find_node("CameraRegisterValue"));
    auto* read = dynamic_cast<GenICam::ICommand*>(document->find_node("CameraRegisterRead"));
    auto* write = dynamic_cast<GenICam::ICommand*>(document->find_node("CameraRegisterWrite"));
    ASSERT_TRUE(address && value && read && write);

    // The address is chosen first, then the command moves the data, then the value is read.
    // Register 0 serves as the example for reading.
    ASSERT_FALSE(address->set_val(0, 0));
    ASSERT_FALSE(read->execute(0));
    // The fallbacks differ, -1 and 0, so two failed reads cannot pass as equal.
    EXPECT_EQ(value->get_val(0).value_or(-1), camera().read_u32(0).value_or(0));

    constexpr std::uint64_t user_name_register = 0x184;
    // For a write, both the address and the value must be in place before the command is executed.
    ASSERT_FALSE(address->set_val(user_name_register, 0));
    ASSERT_FALSE(value->set_val(0x34333231, 0));
    ASSERT_FALSE(write->execute(0));
    // Asks the camera itself, since reading CameraRegisterValue back would not prove that the
    // write reached it. Stored in little-endian order, the number is the text "1234".
    EXPECT_EQ(camera().read_u32(user_name_register).value_or(0), 0x34333231u);

    // An address range that leaves the 64-bit space never reaches the camera.
    auto* space = dynamic_cast<GenICam::IRegister*>(document->find_node("CameraRegisterAddressSpace"));
    ASSERT_NE(space, nullptr);
    const auto space_address = space->get_address(0);
    ASSERT_TRUE(space_address.has_value());
    // The address is a signed integer in the document, so 0xFFFFFFFFFFFFFFF0 is passed as -16 with
    // the same 64 bits. It leaves 16 bytes before the end of the address space.
    ASSERT_FALSE(address->set_val(static_cast<std::int64_t>(0xFFFFFFFFFFFFFFF0), 0x400));
    // Offset 0x20 into the space is added to the chosen base: 0xFFFFFFFFFFFFFFF0 + 0x20 wraps to
    // 0x10 in 64 bits. Without an overflow check this would read a perfectly ordinary low address
    // of the camera.
    const auto wrapped = client_->call_as<bytes_result>(writer, "read_mem", *space_address + 0x20, std::uint64_t{4},
                                                        std::uint32_t{0}, std::uint64_t{0});
    ASSERT_TRUE(wrapped.has_value());
    ASSERT_FALSE(wrapped->has_value());
    // A code of the GenICam category that has crossed the RPC connection; it compares equal here
    // because the suite registered that category at its start.
    EXPECT_EQ(wrapped->error(), GenICam::make_error_code(GenICam::errors::invalid_parameter));

    // A reader cannot run the camera write.
    second_client other(sandbox_);
    const std::uint64_t reader = open(other.client, open_other_interface(other), 1);
    const std::vector<std::byte> one{std::byte{1}};
    const auto refused = other.client.call_as<count_result>(reader, "write_mem", info.register_address - 4,
                                                            std::span<const std::byte>(one), std::uint32_t{0},
                                                            std::uint64_t{0});
    ASSERT_TRUE(refused.has_value());
    ASSERT_FALSE(refused->has_value());
    EXPECT_EQ(refused->error(), std::errc::permission_denied);
}

// Plays both sides of the automatic gain: the test posts a result into the shared property block,
// as a producer would, and the service must carry it to the camera, send an event and update the
// block.
TEST_F(device_object_usb_test, software_automatics_are_served_and_write_posted_values_to_the_camera)
{
    const std::uint64_t interface = open_interface();
    const std::uint64_t writer = open(*client_, interface, 2);
    const auto block = map_property_block(writer);
    ASSERT_TRUE(block);
    // A reference to the fields of the mapped block, so block has to live as long as fields is
    // used. The service changes these fields from its own process.
    auto& fields = property_fields(block);

    // The automatics come into being when the document is served, so this has to precede the
    // checks of the block's fields.
    const auto text = served_document_text(writer);
    ASSERT_TRUE(text.has_value());
    auto document = GenICam::create_genicam_doc(*text, 0);
    ASSERT_NE(document, nullptr);
    for (const char* name : {"GainAuto", "ExposureAuto", "GainAutoUpperLimit", "ExposureAutoReference"})
        EXPECT_NE(document->find_node(name), nullptr) << name;
    EXPECT_EQ(fields.gain_auto, 1u);
    EXPECT_EQ(fields.exposure_auto, 1u);
    EXPECT_EQ(fields.gain_auto_upper_limit, 24.0F);

    // The producer's part, done by hand: post a gain, then ask for the write.
    const float posted = fields.gain == 6.5F ? 7.5F : 6.5F;
    // The posted gain is whichever of 6.5 and 7.5 the block does not hold already, so seeing it in
    // the camera proves a new write. Both are exact as floats and below the upper limit of 24, so
    // they can be compared with plain equality.
    gds_service::device_property_block::post_result(fields.gain_result, posted);
    const auto writer_info =
        client_->call_as<gds_ipc_interface::device_service_info>(writer, "get_device_service_info").value();
    ASSERT_TRUE(client_->call(writer, "send_write_auto_values_cmd").has_value());
    // Reads the gain register and takes its 32 bits as a float, without converting the number. A
    // failed read gives -1, which is not a value the test posts.
    const auto camera_gain = [&] {
        float value = -1.0F;
        if (const auto raw = camera().read_u32(usb_camera::u3v::feature::gain))
            std::memcpy(&value, &*raw, 4);
        return value;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The answer to the command does not say that the camera has been written, so the register is
    // polled until the posted gain shows up or 15 seconds have passed.
    while (camera_gain() != posted && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(camera_gain(), posted);
    ASSERT_TRUE(client_->wait_for_notification(writer_info.event_notification_id)) << program_->standard_output();
    const auto events =
        client_->call_as<std::vector<gds_ipc_interface::device_event_entry>>(writer, "get_event_messages");
    ASSERT_TRUE(events.has_value());
    // Looks through the whole list and not just its last entry, so other events in it do no harm.
    EXPECT_TRUE(std::ranges::any_of(*events, [](const auto& entry) { return entry.event_id == 0x8210u; }));
    // Checked only after the notification and the event have come in: by then the service must
    // have taken the posted value over as the current gain in the block.
    EXPECT_EQ(fields.gain, posted);
    ASSERT_FALSE(client_->close(writer));
}

// The end of a connection runs on the thread that takes every new client:
// a client that leaves while the service writes its posted values back to a
// camera that does not answer must not make new clients wait for that camera.
TEST_F(device_object_usb_test, a_client_that_leaves_during_a_write_back_to_a_silent_camera_holds_up_no_new_client)
{
    using namespace std::chrono_literals;
    camera_for_one_test added({.serial_number = "AUTO-SILENT", .maximum_device_response_time_ms = 5000});
    usb_camera::camera& cam = added.camera();
    // Opened for writing, as the posted gain is to be written. A handle of 0 means the camera was
    // not listed or could not be opened.
    const std::uint64_t device = open_listed(open_interface(), "AUTO-SILENT", 2).device;
    ASSERT_NE(device, 0u);
    ASSERT_TRUE(served_document_text(device).has_value()); // the automatics exist from here on
    const auto block = map_property_block(device);
    ASSERT_TRUE(block);
    auto& fields = property_fields(block);
    // Again picks a gain other than the current one, so that there is something to write back.
    gds_service::device_property_block::post_result(fields.gain_result, fields.gain == 6.5F ? 7.5F : 6.5F);

    // The camera goes silent before the command is sent, so the write-back is bound to get stuck
    // waiting for an answer.
    cam.set_unresponsive(true);
    // Taken after the camera went silent and before the command, so a higher count later means the
    // write-back has arrived. The camera goes on counting commands it does not answer.
    const std::uint64_t commands_before = cam.commands_received();
    ASSERT_TRUE(client_->call(device, "send_write_auto_values_cmd").has_value());
    const auto reached_by = std::chrono::steady_clock::now() + 15s;
    while (cam.commands_received() == commands_before && std::chrono::steady_clock::now() < reached_by)
        std::this_thread::sleep_for(5ms);
    // Without this the client might leave before the write-back has started, and the test would
    // pass without having tried the case it is about.
    ASSERT_GT(cam.commands_received(), commands_before) << "the write-back did not reach the camera";
    // Ends the connection in the middle of the write-back. The pointer is empty from here on, so
    // nothing below may use client_.
    client_.reset();

    // Measured while the camera still owes its answer. The limit of 2.5 seconds is half the
    // camera's 5, and together with the 2 seconds allowed for the stop it stays below them, so
    // neither step can pass by simply waiting the camera out.
    const auto served_in = time_to_serve_a_new_client(sandbox_);
    ASSERT_TRUE(served_in.has_value()) << program_->standard_output();
    // Unloaded some milliseconds; waiting for the write-back takes the camera's 5 s.
    EXPECT_LT(*served_in, 2500ms) << "a new client waited for a write-back to a silent camera";

    // The write-back still waits for the camera: the stop ends it.
    expect_stop_within(program_, 2s);
}

// Two clients on separate connections hold the same camera, each with its own notification ids. An
// event and then the loss must reach both of them, and the camera must open again afterwards.
TEST_F(device_object_usb_test, events_reach_every_client_and_loss_raises_every_lost_id)
{
    const std::uint64_t interface = open_interface();
    const std::uint64_t writer = open(*client_, interface, 2);
    second_client other(sandbox_);
    const std::uint64_t reader = open(other.client, open_other_interface(other), 1);
    const auto writer_info =
        client_->call_as<gds_ipc_interface::device_service_info>(writer, "get_device_service_info").value();
    const auto reader_info =
        other.client.call_as<gds_ipc_interface::device_service_info>(reader, "get_device_service_info").value();

    // Sent only after both clients have opened the camera and know their ids.
    camera().send_event(0x9001);
    ASSERT_TRUE(client_->wait_for_notification(writer_info.event_notification_id)) << program_->standard_output();
    ASSERT_TRUE(other.client.wait_for_notification(reader_info.event_notification_id));
    const auto events =
        client_->call_as<std::vector<gds_ipc_interface::device_event_entry>>(writer, "get_event_messages");
    ASSERT_TRUE(events.has_value());
    ASSERT_FALSE(events->empty());
    // Looks at the last entry, so earlier events of the shared camera may come before it in the
    // list.
    EXPECT_EQ(events->back().event_id, 0x9001u);

    emulated_bus().unplug(camera());
    // EXPECT and not ASSERT: a missing notification must not skip the replug below, or the suite's
    // other tests would be left without their camera.
    EXPECT_TRUE(client_->wait_for_notification(writer_info.device_lost_notification_id));
    EXPECT_TRUE(other.client.wait_for_notification(reader_info.device_lost_notification_id));
    ASSERT_TRUE(emulated_bus().replug(camera()));
    // Listed again and opened again once the lost objects are gone.
    ASSERT_FALSE(client_->close(writer));
    ASSERT_FALSE(other.client.close(reader));
    const std::uint64_t again = open(*client_, interface, 2);
    EXPECT_NE(again, 0u);
}

// The killed client is this program started afresh (start_self), never a
// forked copy of this threaded test: it finds its answer pipe at the first
// handed descriptor and the service, interface and camera in these variables.
constexpr int killed_client_answer_fd = service_test::first_handed_descriptor;
// The test that starts the client and the client itself both use these names, so the two sides
// cannot drift apart.
constexpr const char* killed_client_socket_variable = "ORV_KILLED_CLIENT_SOCKET";
constexpr const char* killed_client_interface_variable = "ORV_KILLED_CLIENT_INTERFACE";
constexpr const char* killed_client_device_variable = "ORV_KILLED_CLIENT_DEVICE";

// A client process of its own: exclusive access and the stream channel, then
// it answers '1' (or '0' when any step failed) and waits to be killed. Should
// the parent die on an assertion, the alarm start_self sets ends this.
TEST(killed_client_process, DISABLED_hold_access_and_stream_channel)
{
    using stream_result = std::expected<std::uint64_t, std::error_code>;
    const char* socket = std::getenv(killed_client_socket_variable);
    const char* interface_id = std::getenv(killed_client_interface_variable);
    const char* device_id = std::getenv(killed_client_device_variable);
    // Without the variables there is no parent waiting, for example when the disabled tests are
    // run by hand. The process leaves before it touches the answer descriptor or enters the
    // endless wait.
    if (socket == nullptr || interface_id == nullptr || device_id == nullptr)
        _exit(1);
    // This is a new process and a test without the fixture, so the registration done in
    // SetUpTestSuite has not happened here.
    gds_service::rpc::register_genicam_error_category();
    service_test::service_client killed(std::filesystem::path(socket), "service-test-client");
    // Becomes '1' only at the innermost step, so a failure at any stage leaves '0' without further
    // handling.
    char outcome = '0';
    const auto system = killed.create_service_instance();
    const auto opened_interface = system ? killed.call_as<handle_result>(*system, "open_interface",
                                                                         std::string_view(interface_id))
                                         : std::unexpected(std::make_error_code(std::errc::io_error));
    if (opened_interface && *opened_interface) {
        // Mode 3 is the exclusive one: the parent checks that its own open is refused while this
        // handle exists.
        const auto device = killed.call_as<handle_result>(**opened_interface, "open_device",
                                                          std::string_view(device_id), std::uint32_t{3});
        if (device && *device) {
            const auto stream = killed.call_as<stream_result>(**device, "acquire_stream_channel");
            if (stream && *stream)
                outcome = '1';
        }
    }
    // The result is not used: if the byte does not arrive, the parent counts that as a failure
    // itself.
    [[maybe_unused]] const auto written = ::write(killed_client_answer_fd, &outcome, 1);
    // pause returns after a handled signal, hence the loop. The process must not leave by itself,
    // as that would run the client's orderly close and not the sudden end the parent wants to
    // test.
    for (;;)
        pause();
}

// Starts a client that takes exclusive access and the stream channel, confirms that a second open
// is refused, kills it, and then waits until both can be taken again. The refusal in the middle
// shows that there really was something to give up.
TEST_F(device_object_usb_test, a_killed_client_gives_up_its_access_and_stream_channel)
{
    using stream_result = std::expected<std::uint64_t, std::error_code>;
    const std::uint64_t interface = open_interface();
    const std::string id = first_camera_id(*client_, interface);
    ASSERT_FALSE(id.empty());
    int ready[2];
    // With O_CLOEXEC neither end passes on by accident. The child gets the write end only because
    // start_self is handed it, so no other process can keep the pipe open.
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = service_test::start_self({
        .test = "killed_client_process.DISABLED_hold_access_and_stream_channel",
        .variables = {{killed_client_socket_variable, sandbox_.socket_path().string()},
                      {killed_client_interface_variable, adapter_id_},
                      {killed_client_device_variable, id}},
        .descriptors = {ready[1]},
    });
    ::close(ready[1]);
    // The read end is closed by hand here because the assertion that follows would leave the test
    // without reaching the later close.
    if (child < 0)
        ::close(ready[0]);
    ASSERT_GT(child, 0) << "the client process could not be started";
    pollfd wait_ready{ready[0], POLLIN, 0};
    char outcome = 0;
    // The parent has closed its own write end, so a child that dies early wakes poll by the
    // hang-up. The read then returns 0 bytes and the answer counts as missing, without the full 30
    // seconds of waiting.
    const bool answered = poll(&wait_ready, 1, 30'000) == 1 && ::read(ready[0], &outcome, 1) == 1;
    ::close(ready[0]);
    // EXPECT lets the test go on to the kill and the wait for the child even after a bad answer.
    EXPECT_TRUE(answered && outcome == '1') << program_->standard_output();

    const auto refused = client_->call_as<handle_result>(interface, "open_device", std::string_view(id),
                                                         std::uint32_t{2});
    ASSERT_TRUE(refused.has_value());
    ASSERT_FALSE(refused->has_value()) << "a second exclusive open was granted";
    EXPECT_EQ(refused->error(), std::errc::permission_denied);

    // SIGKILL cannot be caught, so the client has no chance to close its handles; the service sees
    // nothing but the connection ending.
    kill(child, SIGKILL);
    int status = 0;
    // Collects the child, which also makes sure that it has ended and its socket is closed before
    // the attempts below start.
    ASSERT_EQ(waitpid(child, &status, 0), child);

    // The service notices the closed connection and drops the client's objects.
    std::uint64_t device = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (device == 0 && std::chrono::steady_clock::now() < deadline) {
        // Asks for exclusive access, which can be granted only once the dead client's own has been
        // dropped. Until then each refusal is followed by 20 ms of rest, for up to 15 seconds.
        const auto opened = client_->call_as<handle_result>(interface, "open_device", std::string_view(id),
                                                            std::uint32_t{3});
        if (opened && *opened)
            device = **opened;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(device, 0u) << "the killed client's exclusive access was never given up";
    // The channel is checked separately, because getting the access back does not by itself show
    // that the channel was released too.
    const auto stream = client_->call_as<stream_result>(device, "acquire_stream_channel");
    ASSERT_TRUE(stream.has_value());
    EXPECT_TRUE(stream->has_value()) << stream->error().message();
}

// Uses up the connection's notification ids, frees exactly enough for half an open, and checks
// that the failed open returns the one id it had taken.
TEST_F(device_object_usb_test, an_open_that_runs_out_of_ids_frees_what_it_took)
{
    const std::uint64_t interface = open_interface();
    const std::string id = first_camera_id(*client_, interface);
    ASSERT_FALSE(id.empty());
    const auto exhausted = ipc_rpc::make_error_code(ipc_rpc::status::resource_exhausted);
    // Each device object takes two ids of the connection; open until none is left (bounded).
    std::vector<std::uint64_t> devices;
    // An empty code means that nothing has been refused yet, so it also serves as the loop's
    // condition.
    std::error_code refusal;
    for (int attempt = 0; attempt < 1024 && !refusal; ++attempt) {
        const auto opened =
            client_->call_as<handle_result>(interface, "open_device", std::string_view(id), std::uint32_t{1});
        if (opened && *opened)
            devices.push_back(**opened);
        else
            refusal = opened ? opened->error() : opened.error();
    }
    ASSERT_EQ(refusal, exhausted) << devices.size() << " opened\n" << program_->output_report();
    // The steps below need a device object to close.
    ASSERT_FALSE(devices.empty());
    // A system object takes one id: use up an odd one left over.
    (void)client_->create_service_instance();
    // Confirms that the count is now exactly zero, which the arithmetic of the next steps starts
    // from.
    ASSERT_EQ(client_->create_service_instance().error(), exhausted);

    // Two ids free, one of them taken by a system object: an open finds one and must give it back.
    ASSERT_FALSE(client_->close(devices.back()));
    // Closing the device object brought the free ids from 0 to 2, and this system object takes one
    // of them, leaving 1.
    ASSERT_TRUE(client_->create_service_instance().has_value());
    // The open needs two ids and finds one. It takes that one, fails on the second, and has to
    // bring the count back from 0 to 1.
    const auto partial =
        client_->call_as<handle_result>(interface, "open_device", std::string_view(id), std::uint32_t{1});
    ASSERT_FALSE(partial.has_value() && partial->has_value());
    EXPECT_EQ(partial ? partial->error() : partial.error(), exhausted);
    // Succeeds only if that single id is free again; had the failed open kept it, this would be
    // refused as exhausted.
    EXPECT_TRUE(client_->create_service_instance().has_value()) << "the failed open kept the id it had taken";
}

} // namespace
