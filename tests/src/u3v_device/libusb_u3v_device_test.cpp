// The USB3 Vision device through the real libusb against an emulated camera:
// opening, claim, chunked register access at the camera's limits, the
// description fetched from cameras with and without strict word alignment,
// pending and foreign acknowledges, statuses, silence, refused cameras and
// the user-defined name.
#include "u3v_device/libusb_u3v_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "gds_helper/logging_fixture.h"
#include "gds_helper/sha1.h"
#include "genicam_parser/create_genicam_doc.h"
#include "libusb_wrapper/context.h"
#include "u3v_device/u3vdrv_error_category.h"
#include "usb_camera/genicam_description.h"
#include "usb_camera/u3v_protocol.h"
#include "usb_camera/usb_fixture.h"

namespace {

using namespace std::chrono_literals;
using u3vdrv::mem_access_flags;
using u3vdrv::u3vdrv_errc;
using u3vdrv::impl::libusb::libusb_u3v_device;
using usb_camera::ack_fault;
using usb_camera::camera_options;
namespace u3v = usb_camera::u3v;
using bytes = std::vector<std::uint8_t>;

// Flags of an ordinary transfer that waits for its acknowledge; the writes that do not wait pass
// no_ack by name instead.
constexpr mem_access_flags none = mem_access_flags::none;

// Gives an error code to compare with ==, which checks the category as well as the value: a
// timed_out from std::errc would not equal the driver's own timed_out.
std::error_code driver(u3vdrv_errc code)
{
    return make_error_code(code);
}

// Counts up from 'A', so that a chunk that is lost, repeated or swapped changes the comparison.
// The longest use here is 64 bytes, values 65 to 128, which neither repeat nor wrap past 255.
bytes pattern(std::size_t size)
{
    bytes data(size);
    std::iota(data.begin(), data.end(), std::uint8_t{'A'});
    return data;
}

// Each test plugs its own emulated camera into a testbed shared by the process, finds it through a
// real libusb context and drives the device under test. A test can then look at both ends: device_
// for what the driver reports, cam_ for what the camera holds or for faults to queue before the
// next request.
class LibusbU3vDeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { logging_ = set_up_quiet_logging(gds_helper::log::level::off); }
    static void TearDownTestSuite() { logging_.reset(); }

    // The device goes before the context it was opened through, and the camera is unplugged last,
    // when nothing holds it open. cam_ is null when no camera was added, and then there is nothing
    // to unplug.
    void TearDown() override
    {
        device_.reset();
        context_.reset();
        if (cam_ != nullptr)
            usb_camera::testing::shared_testbed().unplug(*cam_);
    }

    // Plugs a camera with a serial number of its own and opens it.
    void open(camera_options options = {})
    {
        // Static, so the numbers go on across the tests of the process. The testbed is shared, and
        // a fresh serial number keeps the lookup below from finding another test's camera.
        static int counter = 0;
        serial_ = "GENCP" + std::to_string(++counter);
        // Replaces a serial number the caller may have set, since the lookup below goes by this
        // one.
        options.serial_number = serial_;
        cam_ = &usb_camera::testing::shared_testbed().add_camera(std::move(options));
        context_ = libusb_wrapper::context::create();
        // A fatal assertion returns from this function only, not from the test, so callers wrap
        // the call in ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(context_);
        auto usb_device = context_->open_device_by_serial(0x1209, 0x0001, serial_);
        ASSERT_TRUE(usb_device) << usb_device.error().message();
        // The device takes over the USB handle. It is open but not claimed after this: names and
        // ids can be asked for, while the transfer limits still answer not_connected.
        auto opened = libusb_u3v_device::open(std::move(*usb_device));
        ASSERT_TRUE(opened) << opened.error().message();
        device_ = std::move(*opened);
    }

    void open_and_claim(camera_options options = {})
    {
        ASSERT_NO_FATAL_FAILURE(open(std::move(options)));
        // An error code converts to true when it holds an error, so ASSERT_FALSE here means that
        // the claim succeeded.
        const std::error_code claimed = device_->claim({});
        ASSERT_FALSE(claimed) << claimed.message();
    }

    // One static member for this fixture and the one derived from it: set up before each suite and
    // released after it, so logging stays off while the tests run.
    static inline std::shared_ptr<gds_helper::log::log_control> logging_;
    usb_camera::camera* cam_ = nullptr;
    std::unique_ptr<libusb_wrapper::context> context_;
    std::shared_ptr<libusb_u3v_device> device_;
    std::string serial_;
};

TEST_F(LibusbU3vDeviceTest, OpensAndClaimsAndReadsTheLimits)
{
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(device_->model_name(), "EMU-U3V-1");
    EXPECT_EQ(device_->vendor_name(), "Orv Test Optics");
    EXPECT_EQ(device_->serial_number(), serial_);
    EXPECT_EQ(device_->display_name(), "EMU-U3V-1 (" + serial_ + ")");
    EXPECT_EQ(device_->vendor_id(), 0x1209);
    EXPECT_EQ(device_->product_id(), 0x0001);
    // The trailing space belongs to the location name and is compared with it.
    EXPECT_EQ(device_->get_usb_location_name(), "usb@1." + std::to_string(cam_->device_address()) + " ");
    // The family name and device version are available before the claim, like the names above.
    EXPECT_EQ(device_->read_family_name(), "EMU");
    EXPECT_EQ(device_->read_device_version(), "1.0.0");
    // The limits are not known until a claim, and asking early is reported as an error rather than
    // answered with a default.
    EXPECT_EQ(device_->max_read_mem_length().error(), std::make_error_code(std::errc::not_connected));

    ASSERT_FALSE(device_->claim({}));
    EXPECT_TRUE(device_->channels_open());
    // A write command spends 20 bytes on its header and register address, an acknowledge 12 on its
    // header. Of 1024 bytes that leaves 1004 for the data of a write and 1012 for that of a read.
    EXPECT_EQ(device_->max_write_mem_length(), 1024u - 20);
    EXPECT_EQ(device_->max_read_mem_length(), 1024u - 12);
    EXPECT_TRUE(cam_->events_enabled());
    ASSERT_EQ(device_->get_manifest_entries().size(), 2u);
    EXPECT_EQ(device_->get_manifest_entries()[0].register_address, u3v::layout::xml_base);
    EXPECT_EQ(device_->get_manifest_entries()[0].file_size, cam_->genicam_xml().size());
    const auto stream = device_->get_stream_channel_setup_info(0);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->sirm_address, u3v::layout::sirm_base);
    // The camera has one stream channel, number 0; asking for the next one yields no value.
    EXPECT_FALSE(device_->get_stream_channel_setup_info(1));

    device_->close_channels();
    EXPECT_FALSE(device_->channels_open());
    bytes word(4);
    // After closing, register access fails with the driver's device_not_open, not with the
    // not_connected that the limits gave before the claim.
    EXPECT_EQ(device_->read_mem(0, word, none, 0).error(), driver(u3vdrv_errc::device_not_open));
}

TEST_F(LibusbU3vDeviceTest, ReadsAndWritesAreChunkedAtTheCameraLimits)
{
    // 16 bytes of payload each way: the 64-byte user-defined name takes several writes.
    camera_options options;
    // The 20 and 12 bytes are the overhead of a write command and of a read acknowledge; what is
    // added to them is the room for data.
    options.maximum_command_transfer_length = 20 + 16;
    options.maximum_acknowledge_transfer_length = 12 + 16;
    ASSERT_NO_FATAL_FAILURE(open_and_claim(options));
    // Fatal, because the lengths below are chosen around 16 and would not test the chunk borders
    // with another limit.
    ASSERT_EQ(device_->max_read_mem_length(), 16u);

    // 16 fills one transfer, 17 needs a second for its last byte, 49 is three full ones and a
    // byte, and 64 is four full ones, the whole name field.
    for (const std::size_t length : {std::size_t{16}, std::size_t{17}, std::size_t{49}, std::size_t{64}}) {
        SCOPED_TRACE(length);
        const bytes data = pattern(length);
        const auto written = device_->write_mem(u3v::abrm::user_defined_name, data, none, 0);
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_EQ(*written, length);
        // Looks into the camera's memory directly. Reading back through the device alone would
        // miss an address error made alike in both directions.
        const auto stored = cam_->read_memory(u3v::abrm::user_defined_name, length);
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored, data);

        bytes back(length);
        const auto read = device_->read_mem(u3v::abrm::user_defined_name, back, none, 0);
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(*read, length);
        EXPECT_EQ(back, data);
    }
}

TEST_F(LibusbU3vDeviceTest, LargeReadsAtTheDefaultLimits)
{
    ASSERT_NO_FATAL_FAILURE(open_and_claim());
    const std::string& xml = cam_->genicam_xml();
    // With 1012 bytes to a read, these are one full transfer, one byte more, 3037 bytes that need
    // a fourth transfer, and the whole description.
    for (const std::size_t length : {std::size_t{1012}, std::size_t{1013}, std::size_t{3 * 1012 + 1}, xml.size()}) {
        SCOPED_TRACE(length);
        // The emulated description must be long enough for the lengths above, or the comparison
        // would run out of expected text.
        ASSERT_LE(length, xml.size());
        bytes out(length);
        const auto read = device_->read_mem(u3v::layout::xml_base, out, none, 0);
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(*read, length);
        EXPECT_EQ(std::string(out.begin(), out.end()), xml.substr(0, length));
    }
}

// Most cameras serve any byte range; a few only whole words. Our reads and
// writes must work with both.
class LibusbU3vDeviceAlignmentTest : public LibusbU3vDeviceTest, public ::testing::WithParamInterface<bool> {
protected:
    // Both variants get descriptions whose sizes are no multiple of four; the test parameter
    // decides whether the camera insists on whole words.
    camera_options camera() const
    {
        camera_options options = usb_camera::testing::with_odd_sized_descriptions();
        options.strict_alignment = GetParam();
        return options;
    }
};

TEST_P(LibusbU3vDeviceAlignmentTest, ClaimsAndFetchesTheDescription)
{
    ASSERT_NO_FATAL_FAILURE(open_and_claim(camera()));
    const auto entries = device_->get_manifest_entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.file_format());
        // Checks the premise of the test: with a size divisible by four, the end of the file would
        // never exercise the alignment handling.
        EXPECT_NE(entry.file_size % 4, 0u) << "the file should end off a word boundary";
        bytes file(entry.file_size);
        const auto read = device_->read_mem(entry.register_address, file, none, 0);
        ASSERT_TRUE(read) << read.error().message();
        // The count is the file's own size, even where whole words had to be requested to get its
        // last bytes.
        EXPECT_EQ(*read, file.size());
        gds_helper::sha1 hash;
        hash.update(file.data(), file.size());
        const auto digest = hash.finalize();
        // The hash covers the file as stored, so it is taken before unzipping. It shows wrong or
        // padded bytes at the end without relying on the parser.
        EXPECT_TRUE(std::equal(digest.begin(), digest.end(), entry.sha1_hash.begin()));

        std::string xml(file.begin(), file.end());
        if (entry.file_format() == u3v::manifest_file_zip) {
            const auto unzipped = usb_camera::unzip_description(file);
            ASSERT_TRUE(unzipped) << unzipped.error();
            xml = unzipped->xml;
        }
        // Plain or zipped, each entry must yield the same description text.
        EXPECT_EQ(xml, cam_->genicam_xml());
        const auto doc = GenICam::create_genicam_doc(xml, 0);
        ASSERT_TRUE(doc);
        EXPECT_NE(doc->find_node("Width"), nullptr);
    }
}

TEST_P(LibusbU3vDeviceAlignmentTest, ReadsAndWritesOfOddLengths)
{
    ASSERT_NO_FATAL_FAILURE(open_and_claim(camera()));
    // None of these is a multiple of four, and 63 ends one byte short of the name field. The
    // counts returned must be the lengths asked for, not ones rounded to words.
    for (const std::size_t length : {std::size_t{1}, std::size_t{3}, std::size_t{17}, std::size_t{63}}) {
        SCOPED_TRACE(length);
        const bytes data = pattern(length);
        const auto written = device_->write_mem(u3v::abrm::user_defined_name, data, none, 0);
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_EQ(*written, length);
        bytes back(length);
        const auto read = device_->read_mem(u3v::abrm::user_defined_name, back, none, 0);
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(*read, length);
        EXPECT_EQ(back, data);
    }
}

INSTANTIATE_TEST_SUITE_P(Cameras, LibusbU3vDeviceAlignmentTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& camera) {
                             // Becomes the suffix of the test names, where GoogleTest accepts
                             // letters, digits and underscores.
                             return camera.param ? "strict_alignment" : "byte_granular";
                         });

TEST_F(LibusbU3vDeviceTest, PendingAcknowledgeExtendsTheWait)
{
    camera_options options;
    options.maximum_device_response_time_ms = 200;
    ASSERT_NO_FATAL_FAILURE(open_and_claim(options));
    bytes out(4);
    // An answer 400 ms late is too late for a 200 ms response time ...
    cam_->queue_ack_faults({.delay = 400ms});
    EXPECT_EQ(device_->read_mem(u3v::abrm::user_defined_name, out, none, 0).error(), driver(u3vdrv_errc::timed_out));
    // ... unless a pending acknowledge asked for more time first.
    cam_->queue_ack_faults({.delay = 400ms, .pending_ack = 600ms});
    // The delay is the same 400 ms that just timed out, so success here is owed to the pending
    // acknowledge and its 600 ms.
    const auto read = device_->read_mem(u3v::abrm::user_defined_name, out, none, 0);
    EXPECT_TRUE(read) << read.error().message();
    // The same for a write: 300 ms is still beyond the 200 ms response time but within the
    // extension.
    cam_->queue_ack_faults({.delay = 300ms, .pending_ack = 600ms});
    const auto written = device_->write_mem(u3v::abrm::user_defined_name, pattern(4), none, 0);
    EXPECT_TRUE(written) << written.error().message();
}

TEST_F(LibusbU3vDeviceTest, ForeignRequestIdsAreSkipped)
{
    ASSERT_NO_FATAL_FAILURE(open_and_claim());
    // Puts known text into the register, so that the read below can tell the camera's real answer
    // from the foreign one.
    ASSERT_FALSE(device_->write_user_defined_name("kept"));
    bytes out(4);
    cam_->queue_ack_faults({.foreign_request_id_first = true});
    const auto read = device_->read_mem(u3v::abrm::user_defined_name, out, none, 0);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(std::string(out.begin(), out.end()), "kept");
    // Only a foreign answer: the request waits its budget out.
    cam_->queue_ack_faults({.wrong_request_id = true});
    // A wrong request id is not an error by itself: the answer is dropped and the wait goes on, so
    // the result is timed_out.
    EXPECT_EQ(device_->read_mem(u3v::abrm::user_defined_name, out, none, 0).error(), driver(u3vdrv_errc::timed_out));
}

TEST_F(LibusbU3vDeviceTest, StatusesMapToDriverCodes)
{
    ASSERT_NO_FATAL_FAILURE(open_and_claim());
    struct row {
        std::uint16_t status;
        u3vdrv_errc code;
    };
    const row rows[] = {
        {u3v::status::not_implemented, u3vdrv_errc::not_implemented},
        {u3v::status::invalid_address, u3vdrv_errc::invalid_address},
        {u3v::status::write_protect, u3vdrv_errc::write_protect},
        {u3v::status::bad_alignment, u3vdrv_errc::bad_alignment},
        {u3v::status::access_denied, u3vdrv_errc::access_denied},
        {u3v::status::busy, u3vdrv_errc::busy},
        {u3v::status::msg_timeout, u3vdrv_errc::message_timeout},
        {u3v::status::wrong_config, u3vdrv_errc::wrong_config},
        {u3v::status::generic_error, u3vdrv_errc::generic_error},
    };
    bytes out(8);
    for (const row& r : rows) {
        SCOPED_TRACE(r.status);
        // Two faults, one for the read and one for the write below. Eight bytes fit into one
        // transfer, so each call uses up one and none is left over for the next row.
        cam_->queue_ack_faults({.status = r.status}, 2);
        EXPECT_EQ(device_->read_mem(0, out, none, 0).error(), driver(r.code));
        EXPECT_EQ(device_->write_mem(u3v::abrm::user_defined_name, out, none, 0).error(), driver(r.code));
    }
    // The camera's own answers to what it refuses.
    EXPECT_EQ(device_->write_mem(0, out, none, 0).error(), driver(u3vdrv_errc::write_protect));
    // No fault is queued any more; this address lies outside what the camera serves, and it says
    // so itself.
    EXPECT_EQ(device_->read_mem(0x7000'0000, out, none, 0).error(), driver(u3vdrv_errc::invalid_address));
}

TEST_F(LibusbU3vDeviceTest, SilentCameraTimesOutAndNoAckWritesDoNotWait)
{
    ASSERT_NO_FATAL_FAILURE(open_and_claim());
    cam_->set_unresponsive(true);
    bytes out(4);
    EXPECT_EQ(device_->read_mem(0, out, none, 0).error(), driver(u3vdrv_errc::timed_out));
    EXPECT_EQ(device_->write_mem(u3v::abrm::user_defined_name, pattern(4), none, 0).error(),
              driver(u3vdrv_errc::timed_out));
    // Without an acknowledge requested, nothing is read, so the silence costs nothing.
    const auto written = device_->write_mem(u3v::abrm::user_defined_name, pattern(10), mem_access_flags::no_ack, 0);
    ASSERT_TRUE(written) << written.error().message();
    // The count reports bytes sent, not bytes confirmed, so it is complete although the camera
    // kept silent.
    EXPECT_EQ(*written, 10u);

    cam_->set_unresponsive(false);
    const auto name = pattern(8);
    ASSERT_TRUE(device_->write_mem(u3v::abrm::user_defined_name, name, mem_access_flags::no_ack, 0));
    bytes back(8);
    // The write before had no acknowledge to prove it arrived; this acknowledged read of the same
    // register does.
    ASSERT_TRUE(device_->read_mem(u3v::abrm::user_defined_name, back, none, 0));
    EXPECT_EQ(back, name);
}

TEST_F(LibusbU3vDeviceTest, LimitsBeyondOneTransferAreUsedUpToIt)
{
    // A camera that takes 64 KiB or more per transfer is driven with the
    // largest transfers this layer sends, in whole words.
    camera_options options;
    options.maximum_command_transfer_length = 0x10000;
    options.maximum_acknowledge_transfer_length = 0x0100'0000;
    ASSERT_NO_FATAL_FAILURE(open_and_claim(options));
    // Both limits come from a transfer of 0xFFFC bytes, the largest multiple of four below 64 KiB:
    // 0xFFFC - 20 = 0xFFE8 for writes and 0xFFFC - 12 = 0xFFF0 for reads.
    EXPECT_EQ(device_->max_write_mem_length(), 0xFFE8u);
    EXPECT_EQ(device_->max_read_mem_length(), 0xFFF0u);
}

TEST_F(LibusbU3vDeviceTest, RefusedCamerasStayUnclaimed)
{
    struct row {
        const char* name;
        camera_options options;
        std::error_code error;
    };
    // Starts from the default options and applies one change, so each row's refusal can be traced
    // to that change.
    const auto with = [](auto change) {
        camera_options options;
        change(options);
        return options;
    };
    const std::error_code wrong_config = driver(u3vdrv_errc::wrong_config);
    const row rows[] = {
        {"without SBRM", with([](auto& o) { o.sbrm_supported = false; }),
         std::make_error_code(std::errc::operation_not_supported)},
        {"manifest count 0", with([](auto& o) { o.manifest_entry_count = 0; }), wrong_config},
        {"manifest count 65", with([](auto& o) { o.manifest_entry_count = 65; }), wrong_config},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_NO_FATAL_FAILURE(open(r.options));
        EXPECT_EQ(device_->claim({}), r.error);
        // A claim that fails must leave no channel open and no limits behind, just as if it had
        // not been tried.
        EXPECT_FALSE(device_->channels_open());
        EXPECT_EQ(device_->max_read_mem_length().error(), std::make_error_code(std::errc::not_connected));
        // Run by hand to drop this row's camera before the next is plugged. GoogleTest calls it
        // once more after the test, and cam_ must be null by then or the last camera would be
        // unplugged twice.
        TearDown();
        cam_ = nullptr;
    }
}

TEST_F(LibusbU3vDeviceTest, UserDefinedNameReadsAndWrites)
{
    camera_options options;
    options.user_defined_name = "left bench";
    ASSERT_NO_FATAL_FAILURE(open_and_claim(options));
    EXPECT_EQ(device_->read_user_defined_name(), "left bench");
    // Two ways to the name, through the register and through the USB string descriptor, must
    // agree.
    EXPECT_EQ(device_->read_user_defined_name_descriptor(), "left bench");

    ASSERT_FALSE(device_->write_user_defined_name("right"));
    EXPECT_EQ(cam_->user_defined_name(), "right");
    EXPECT_EQ(device_->read_user_defined_name(), "right");

    // The field holds 64 bytes. A longer name is cut to that and still reported as written, and
    // reading it back must cope with a field that has no terminating zero.
    ASSERT_FALSE(device_->write_user_defined_name(std::string(70, 'x')));
    EXPECT_EQ(cam_->user_defined_name(), std::string(64, 'x'));
    EXPECT_EQ(device_->read_user_defined_name(), std::string(64, 'x'));
}

TEST_F(LibusbU3vDeviceTest, CameraWithoutUserNameOrEvents)
{
    camera_options options;
    options.user_name_available = false;
    options.event_interface = false;
    ASSERT_NO_FATAL_FAILURE(open_and_claim(options));
    // Neither the event interface nor the name is required: the claim succeeded without them,
    // unlike one without SBRM.
    EXPECT_FALSE(device_->usb_layout().has_event_interface);
    // The missing name is answered with operation_not_supported in both directions, not with an
    // empty string.
    EXPECT_EQ(device_->read_user_defined_name().error(), std::make_error_code(std::errc::operation_not_supported));
    EXPECT_EQ(device_->write_user_defined_name("x"), std::make_error_code(std::errc::operation_not_supported));
}

} // namespace
