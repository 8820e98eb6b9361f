// The USB tests' testbed and per-test camera.
#include "usb_camera/usb_fixture.h"

#include <fmt/format.h>

#include <memory>
#include <stdexcept>

#include "usb_camera/genicam_description.h"
#include "usb_camera/u3v_protocol.h"

namespace usb_camera::testing {
namespace {

// The holder is empty until the environment's SetUp fills it and again after its TearDown.
std::unique_ptr<testbed>& testbed_instance()
{
    static std::unique_ptr<testbed> instance;
    return instance;
}

class testbed_environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        auto created = testbed::create();
        // A fatal assertion returns from SetUp at once, so after a failed creation the holder
        // stays empty.
        ASSERT_TRUE(created.has_value()) << created.error();
        testbed_instance() = std::move(*created);
    }
    void TearDown() override { testbed_instance().reset(); }
};

// Runs during static initialisation, before main can start the tests; googletest takes ownership
// of the environment.
[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new testbed_environment);

} // namespace

// Valid only between the environment's SetUp and TearDown: the pointer is dereferenced unchecked.
testbed& shared_testbed()
{
    return *testbed_instance();
}

camera_options with_odd_sized_descriptions(camera_options options)
{
    // Each name changes the lengths of the XML and its zip: an XML of 4096 bytes is rejected, one
    // of 4097 leaves 1 byte past the last word.
    for (int variant = 1; variant < 100; ++variant) {
        options.model_name = fmt::format("EMU-U3V-{}", variant);
        const std::string xml = make_genicam_xml(options);
        const auto zip = make_zip(genicam_file_name(options), xml);
        if (zip && xml.size() % 4 != 0 && zip->size() % 4 != 0 && zip->size() % 1012 != 0) {
            return options;
        }
    }
    ADD_FAILURE() << "no model name gives odd-sized descriptions";
    return options;
}

// ASSERT macros only return from the function they stand in, so open_camera checks for their
// failure afterwards.
void usb_camera_test::open_camera_or_fail(camera_options options)
{
    static int counter = 0;
    // Replaces any serial number the caller set; the first camera gets EMU00001.
    serial_ = fmt::format("EMU{:05}", ++counter);
    options.serial_number = serial_;
    cam_ = &shared_testbed().add_camera(std::move(options));
    ASSERT_EQ(libusb_init(&context_), 0);
    device_ = plain::find_by_serial(context_, serial_);
    ASSERT_NE(device_, nullptr) << "libusb does not list camera " << serial_;
    ASSERT_EQ(libusb_open(device_, &handle_), 0);
}

void usb_camera_test::open_camera(camera_options options)
{
    open_camera_or_fail(std::move(options));
    if (HasFatalFailure()) {
        // Ends the test body, which would otherwise go on without a camera.
        throw std::runtime_error("the emulated camera could not be opened");
    }
}

// Also runs after a partly failed open, when the members not reached are still null. The handle
// and device go before their context, and the camera is unplugged last.
void usb_camera_test::TearDown()
{
    if (handle_ != nullptr) {
        libusb_close(handle_);
    }
    if (device_ != nullptr) {
        libusb_unref_device(device_);
    }
    if (context_ != nullptr) {
        libusb_exit(context_);
    }
    if (cam_ != nullptr) {
        shared_testbed().unplug(*cam_);
    }
}

bool usb_camera_test::handle_events_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        // Waits at most 50 ms at a time, so that `done` and the deadline are looked at again even
        // when no event arrives.
        timeval tv{0, 50'000};
        libusb_handle_events_timeout_completed(context_, &tv, nullptr);
    }
    return done();
}

uint64_t usb_camera_test::sirm_address()
{
    // Two reads: the ABRM gives the SBRM's base, and the SIRM's address stands at a fixed offset
    // from it.
    plain::gencp_client gencp(handle_);
    const uint64_t sbrm = gencp.read_u64(u3v::abrm::sbrm_address).value_or(0);
    return gencp.read_u64(sbrm + u3v::sbrm::sirm_address).value_or(0);
}

uint64_t usb_camera_test::eirm_address()
{
    plain::gencp_client gencp(handle_);
    const uint64_t sbrm = gencp.read_u64(u3v::abrm::sbrm_address).value_or(0);
    return gencp.read_u64(sbrm + u3v::sbrm::eirm_address).value_or(0);
}

} // namespace usb_camera::testing
