// Image acquisition end to end: the producer file loaded with dlopen, the
// real service in its own process and emulated cameras streaming their test
// pattern over the real libusb. Frames reach the consumer through
// EVENT_NEW_BUFFER with the camera's bytes and block ids; the stream's
// settings, its failures, a camera lost and found again mid-stream, a
// consumer killed mid-stream and two consumer processes sharing a camera.
#include "gentl_producer/gentl_api.h"
#include "genicam_parser/icategory.h"
#include "genicam_parser/iinteger.h"

#include "gentl_port_adapter.h"
#include "cti_stream_fixture.h"
#include "support/service_process/program_run.h"
#include "support/service_process/service_process.h"
#include "usb_camera/camera.h"
#include "usb_camera/emulated_bus.h"
#include "usb_camera/frame_builder.h"
#include "usb_camera/testbed.h"
#include "usb_camera/u3v_protocol.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using namespace std::chrono_literals;

constexpr STREAM_INFO_CMD transmission_drops_info = 1000;
constexpr STREAM_INFO_CMD transform_queue_drops_info = 1002;

using usb_camera::testing::emulated_bus;

/// A program of the build (the test consumer) run with its output read as it comes.
using child_program = service_test::program_run;

/// How many frames the test consumer has reported ("frame N: ..." lines).
size_t frames_reported(const std::string& output)
{
    size_t count = 0;
    for (size_t at = output.find("\nframe "); at != std::string::npos; at = output.find("\nframe ", at + 1))
        ++count;
    return count;
}

/// The camera's pattern for a block, as the camera computes it.
std::vector<uint8_t> expected_pattern(const usb_camera::camera_options& options, uint64_t block_id)
{
    const usb_camera::image_format format{options.width, options.height, options.pixel_format};
    std::vector<uint8_t> bytes(usb_camera::payload_size(format));
    usb_camera::fill_test_pattern(bytes, format, block_id);
    return bytes;
}

class stream_acquisition : public gentl_test::cti_stream_fixture {
protected:
    void start_service()
    {
        service.emplace(sandbox, service_test::service_options{{"--log-level", "2"}});
        ASSERT_TRUE(service->wait_listening()) << service->standard_output();
    }

    /// System, interface, device (control access) and stream of the camera with this serial.
    struct opened_camera {
        TL_HANDLE system = nullptr;
        IF_HANDLE iface = nullptr;
        DEV_HANDLE device = nullptr;
        PORT_HANDLE remote = nullptr;
        DS_HANDLE stream = nullptr;
        std::string id;
    };

    /// GCInitLib once per test: the library refuses a second one.
    void init_once()
    {
        if (!initialised) {
            ASSERT_EQ(init(), GC_ERR_SUCCESS);
        }
        initialised = true;
    }

    void open_camera(std::string_view serial, opened_camera& opened)
    {
        ASSERT_NO_FATAL_FAILURE(init_once());
        ASSERT_EQ(open_system(&opened.system), GC_ERR_SUCCESS) << last_error_text();
        opened.iface = find_camera(opened.system, serial, opened.id);
        ASSERT_NE(opened.iface, nullptr) << service->standard_output();
        ASSERT_EQ(open_device(opened.iface, opened.id.c_str(), DEVICE_ACCESS_CONTROL, &opened.device), GC_ERR_SUCCESS)
            << last_error_text() << service->standard_output();
        ASSERT_EQ(device_port(opened.device, &opened.remote), GC_ERR_SUCCESS) << last_error_text();
        open_device_stream(opened);
    }

    void open_device_stream(opened_camera& opened)
    {
        char id[256] = {};
        size_t size = sizeof id;
        ASSERT_EQ(stream_id(opened.device, 0, id, &size), GC_ERR_SUCCESS) << last_error_text();
        EXPECT_EQ(std::string(id), opened.id + "/Stream0");
        ASSERT_EQ(open_stream(opened.device, id, &opened.stream), GC_ERR_SUCCESS) << last_error_text();
    }

    void close_camera(opened_camera& opened)
    {
        if (opened.stream != nullptr) {
            EXPECT_EQ(close_stream(opened.stream), GC_ERR_SUCCESS) << last_error_text();
        }
        EXPECT_EQ(close_device(opened.device), GC_ERR_SUCCESS) << last_error_text();
        EXPECT_EQ(close_interface(opened.iface), GC_ERR_SUCCESS);
        EXPECT_EQ(close_system(opened.system), GC_ERR_SUCCESS);
    }

    /// Buffers of `size` bytes each, announced and queued; the memory stays with the fixture.
    std::vector<BUFFER_HANDLE> announce_and_queue(DS_HANDLE stream, size_t count, size_t size)
    {
        std::vector<BUFFER_HANDLE> handles;
        for (size_t i = 0; i < count; ++i) {
            memory.emplace_back(size);
            BUFFER_HANDLE buffer = nullptr;
            EXPECT_EQ(announce(stream, memory.back().data(), size, nullptr, &buffer), GC_ERR_SUCCESS)
                << last_error_text();
            EXPECT_EQ(queue(stream, buffer), GC_ERR_SUCCESS) << last_error_text();
            handles.push_back(buffer);
        }
        return handles;
    }

    void revoke_all(DS_HANDLE stream, const std::vector<BUFFER_HANDLE>& buffers)
    {
        EXPECT_EQ(flush(stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
        for (BUFFER_HANDLE buffer : buffers)
            EXPECT_EQ(revoke(stream, buffer, nullptr, nullptr), GC_ERR_SUCCESS) << last_error_text();
    }

    GC_ERROR write_camera_u32(PORT_HANDLE remote, uint64_t address, uint32_t value)
    {
        size_t size = sizeof value;
        return write_port(remote, address, &value, &size);
    }

    template <typename T>
    T info_of(DS_HANDLE stream, STREAM_INFO_CMD command)
    {
        T value{};
        size_t size = sizeof value;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        EXPECT_EQ(stream_info(stream, command, &type, &value, &size), GC_ERR_SUCCESS) << command;
        return value;
    }

    template <typename T>
    T buffer_value(DS_HANDLE stream, BUFFER_HANDLE buffer, BUFFER_INFO_CMD command)
    {
        T value{};
        size_t size = sizeof value;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        EXPECT_EQ(buffer_info(stream, buffer, command, &type, &value, &size), GC_ERR_SUCCESS) << command;
        return value;
    }

    /// Every frame the stream lost: block ids the camera skipped while a
    /// buffer was waiting (transmission drops) and while none was
    /// (underruns), and frames the delivery queue had to give up.
    uint64_t frames_lost(DS_HANDLE stream)
    {
        return info_of<uint64_t>(stream, transmission_drops_info) + info_of<uint64_t>(stream, STREAM_INFO_NUM_UNDERRUN) +
               info_of<uint64_t>(stream, transform_queue_drops_info);
    }

    /// The next delivered buffer, or nothing within the limit.
    std::optional<BUFFER_HANDLE> next_buffer(EVENT_HANDLE event, uint64_t timeout_ms = 10000)
    {
        EVENT_NEW_BUFFER_DATA record{};
        size_t size = sizeof record;
        if (event_data(event, &record, &size, timeout_ms) != GC_ERR_SUCCESS)
            return std::nullopt;
        return record.BufferHandle;
    }

    /// A module's own description, its port bound.
    struct module_document {
        std::unique_ptr<gentl_test::gentl_port_adapter> adapter;
        std::unique_ptr<GenICam::IGenICamDoc> document;
        std::string text;
    };

    module_document load_module_document(void* module, const char* port_name)
    {
        module_document loaded;
        loaded.adapter = std::make_unique<gentl_test::gentl_port_adapter>(read_port, write_port, module);
        loaded.text = loaded.adapter->read_document(port_url);
        if (!loaded.text.empty())
            loaded.document = GenICam::create_genicam_doc(loaded.text, 0);
        if (loaded.document)
            (void)dynamic_cast<GenICam::IPort&>(*loaded.document->find_node(port_name)).bind(loaded.adapter.get(), 0);
        return loaded;
    }

    /// Acquires `count` frames into six buffers and checks each: pattern,
    /// geometry and consecutive block ids. Leaves the stream stopped, its
    /// buffers revoked.
    void acquire_and_check(const opened_camera& opened, const usb_camera::camera_options& options, int count)
    {
        const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});
        const std::vector<BUFFER_HANDLE> buffers = announce_and_queue(opened.stream, 6, payload);
        EVENT_HANDLE event = nullptr;
        ASSERT_EQ(register_event(opened.stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS) << last_error_text();
        ASSERT_EQ(start(opened.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS) << last_error_text();
        // Taken once started (a start may reset the counts) and before the camera streams.
        const uint64_t lost_before = frames_lost(opened.stream);
        ASSERT_EQ(write_camera_u32(opened.remote, usb_camera::u3v::feature::acquisition_start, 1), GC_ERR_SUCCESS);
        // A loaded machine may make the camera drop a frame now and then: its
        // block id is then missing, and the stream counts it as dropped.
        std::optional<uint64_t> previous;
        uint64_t missing = 0;
        for (int frame = 0; frame < count; ++frame) {
            SCOPED_TRACE(frame);
            const auto buffer = next_buffer(event);
            ASSERT_TRUE(buffer.has_value()) << last_error_text() << service->standard_output();
            const auto block_id = buffer_value<uint64_t>(opened.stream, *buffer, BUFFER_INFO_FRAMEID);
            if (previous) {
                ASSERT_GT(block_id, *previous);
                missing += block_id - *previous - 1;
            }
            previous = block_id;
            EXPECT_EQ(buffer_value<size_t>(opened.stream, *buffer, BUFFER_INFO_WIDTH), options.width);
            EXPECT_EQ(buffer_value<size_t>(opened.stream, *buffer, BUFFER_INFO_HEIGHT), options.height);
            EXPECT_EQ(buffer_value<uint64_t>(opened.stream, *buffer, BUFFER_INFO_PIXELFORMAT), options.pixel_format);
            EXPECT_EQ(buffer_value<bool8_t>(opened.stream, *buffer, BUFFER_INFO_IS_INCOMPLETE), 0);
            const auto* base = static_cast<const uint8_t*>(buffer_value<void*>(opened.stream, *buffer, BUFFER_INFO_BASE));
            ASSERT_NE(base, nullptr);
            const std::vector<uint8_t> pattern = expected_pattern(options, block_id);
            EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), base)) << "block " << block_id;
            ASSERT_EQ(queue(opened.stream, *buffer), GC_ERR_SUCCESS) << last_error_text();
        }
        EXPECT_EQ(write_camera_u32(opened.remote, usb_camera::u3v::feature::acquisition_stop, 1), GC_ERR_SUCCESS);
        EXPECT_EQ(stop(opened.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS) << last_error_text();
        EXPECT_GE(info_of<uint64_t>(opened.stream, STREAM_INFO_NUM_DELIVERED), static_cast<uint64_t>(count));
        // Frames lost after the last one taken may add to the count, never take from it.
        EXPECT_GE(frames_lost(opened.stream) - lost_before, missing);
        EXPECT_EQ(unregister_event(opened.stream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
        revoke_all(opened.stream, buffers);
    }

    std::vector<std::vector<uint8_t>> memory;
    bool initialised = false;
};

usb_camera::camera_options camera_with_serial(std::string serial)
{
    usb_camera::camera_options options;
    options.serial_number = std::move(serial);
    options.width = 320;
    options.height = 240;
    options.frame_interval = 20ms;
    return options;
}

TEST_F(stream_acquisition, frames_arrive_with_the_cameras_pattern_block_ids_and_statistics)
{
    const usb_camera::camera_options options = camera_with_serial("STREAM01");
    usb_camera::camera& camera = emulated_bus().add_camera(options);
    start_service();
    opened_camera opened;
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, opened));
    EXPECT_EQ(info_of<uint64_t>(opened.stream, STREAM_INFO_BUF_ANNOUNCE_MIN), 6u);
    EXPECT_EQ(info_of<size_t>(opened.stream, STREAM_INFO_PAYLOAD_SIZE),
              usb_camera::payload_size({options.width, options.height, options.pixel_format}));

    ASSERT_NO_FATAL_FAILURE(acquire_and_check(opened, options, 8));
    // Stream registers programmed with the stream disabled, enabled at start, disabled at stop.
    EXPECT_EQ(camera.stream_control_writes(), (std::vector<uint32_t>{0, 1, 0}));

    // A frame the camera loses shows as a gap in the block ids: counted as a
    // transmission drop, and the stream delivers the frames after it.
    const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});
    const std::vector<BUFFER_HANDLE> buffers = announce_and_queue(opened.stream, 6, payload);
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(register_event(opened.stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    ASSERT_EQ(start(opened.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS) << last_error_text();
    const uint64_t lost_before = frames_lost(opened.stream);
    const uint64_t delivered_before = info_of<uint64_t>(opened.stream, STREAM_INFO_NUM_DELIVERED);
    usb_camera::frame_fault lost;
    lost.drop_frame = true;
    camera.queue_frame_faults({}, 2);
    camera.queue_frame_faults(lost);
    ASSERT_EQ(write_camera_u32(opened.remote, usb_camera::u3v::feature::acquisition_start, 1), GC_ERR_SUCCESS);
    std::vector<uint64_t> block_ids;
    for (int frame = 0; frame < 5; ++frame) {
        const auto buffer = next_buffer(event);
        ASSERT_TRUE(buffer.has_value()) << last_error_text();
        block_ids.push_back(buffer_value<uint64_t>(opened.stream, *buffer, BUFFER_INFO_FRAMEID));
        ASSERT_EQ(queue(opened.stream, *buffer), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(std::ranges::find(block_ids, 2u), block_ids.end());
    EXPECT_TRUE(std::ranges::is_sorted(block_ids));
    EXPECT_EQ(write_camera_u32(opened.remote, usb_camera::u3v::feature::acquisition_stop, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(stop(opened.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    // The frames delivered after the last one taken are waiting in the output queue.
    for (auto buffer = next_buffer(event, 0); buffer; buffer = next_buffer(event, 0))
        block_ids.push_back(buffer_value<uint64_t>(opened.stream, *buffer, BUFFER_INFO_FRAMEID));
    ASSERT_TRUE(std::ranges::is_sorted(block_ids));
    EXPECT_EQ(info_of<uint64_t>(opened.stream, STREAM_INFO_NUM_DELIVERED) - delivered_before, block_ids.size());
    // Every block id up to the last one delivered was delivered or counted
    // lost (the camera starts at block 0 when streaming is enabled; a first
    // block above 0 counts the ids from 1 to it as lost), and nothing is
    // counted twice: the losses never exceed the blocks the camera made and
    // the stream did not deliver. (A frame that finished while the stop was
    // under way is not delivered, so ids just before it may count as lost.)
    const uint64_t first_lost = block_ids.front() == 0 ? 0 : block_ids.front() - 1;
    const uint64_t counted_lost = frames_lost(opened.stream) - lost_before;
    EXPECT_GE(counted_lost, first_lost + block_ids.back() - block_ids.front() + 1 - block_ids.size());
    EXPECT_LE(counted_lost, camera.next_block_id() - block_ids.size());
    EXPECT_GE(frames_lost(opened.stream) - lost_before, 1u);
    EXPECT_EQ(unregister_event(opened.stream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
    revoke_all(opened.stream, buffers);
    EXPECT_FALSE(camera.streaming_enabled());

    // Stopped, this process released the stream interface and the stream
    // channel while it keeps the camera open: another process streams from it.
    child_program consumer({ORV_GENTL_CONSUMER, "--cti", ORV_GENTL_TEST_CTI, "--frames", "2", "--device", opened.id,
                            "--timeout-ms", "20000"});
    ASSERT_TRUE(consumer.started());
    EXPECT_EQ(consumer.wait_exit(60s), 0) << consumer.output();
    EXPECT_NE(consumer.output().find("received 2 of 2 frames"), std::string::npos) << consumer.output();
    close_camera(opened);
}

TEST_F(stream_acquisition, another_process_is_refused_the_stream_this_one_holds_as_a_resource_in_use)
{
    const usb_camera::camera_options options = camera_with_serial("STREAMHELD");
    emulated_bus().add_camera(options);
    start_service();
    opened_camera opened;
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, opened));
    const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});
    const std::vector<BUFFER_HANDLE> buffers = announce_and_queue(opened.stream, 6, payload);
    ASSERT_EQ(start(opened.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS) << last_error_text();

    child_program consumer({ORV_GENTL_CONSUMER, "--cti", ORV_GENTL_TEST_CTI, "--frames", "1", "--device", opened.id,
                            "--timeout-ms", "5000"});
    ASSERT_TRUE(consumer.started());
    EXPECT_NE(consumer.wait_exit(60s).value_or(0), 0) << consumer.output();
    // The same user: the service names this process.
    EXPECT_NE(consumer.output().find(fmt::format("error: DSStartAcquisition: -1004 The camera's data stream is held by "
                                                 "another process (pid {} '",
                                                 ::getpid())),
              std::string::npos)
        << consumer.output();

    EXPECT_EQ(stop(opened.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    revoke_all(opened.stream, buffers);
    close_camera(opened);
}

TEST_F(stream_acquisition, a_second_opening_in_this_process_is_refused_the_stream_and_told_this_process_holds_it)
{
    const usb_camera::camera_options options = camera_with_serial("HELDHERE");
    emulated_bus().add_camera(options);
    start_service();
    // Two systems of one process open the same camera, each with its stream.
    ASSERT_EQ(resolve<PGCInitLibShared>("GCInitLibShared")(), GC_ERR_SUCCESS);
    initialised = true;
    opened_camera first;
    opened_camera second;
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, first));
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, second));
    const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});
    const std::vector<BUFFER_HANDLE> first_buffers = announce_and_queue(first.stream, 6, payload);
    const std::vector<BUFFER_HANDLE> second_buffers = announce_and_queue(second.stream, 6, payload);
    ASSERT_EQ(start(first.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS) << last_error_text();

    EXPECT_EQ(start(second.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(last_error_text(), "The camera's data stream is held by this process, through another opening of the "
                                 "camera; it is free again once that opening stops its acquisition");

    EXPECT_EQ(stop(first.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    revoke_all(first.stream, first_buffers);
    revoke_all(second.stream, second_buffers);
    close_camera(second);
    close_camera(first);
}

// While one opening streams, a write the camera itself answers with its
// busy status (a setting it locks while it acquires) says so, and only the
// service's refusal of a write that would start or stop the holder's
// acquisition names the holder.
TEST_F(stream_acquisition, a_cameras_own_busy_answer_is_told_apart_from_the_stream_holders_refusal)
{
    const usb_camera::camera_options options = camera_with_serial("BUSYTEXT");
    emulated_bus().add_camera(options);
    start_service();
    ASSERT_EQ(resolve<PGCInitLibShared>("GCInitLibShared")(), GC_ERR_SUCCESS);
    initialised = true;
    opened_camera holder;
    opened_camera other;
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, holder));
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, other));
    const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});
    const std::vector<BUFFER_HANDLE> buffers = announce_and_queue(holder.stream, 6, payload);
    ASSERT_EQ(start(holder.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS) << last_error_text();
    ASSERT_EQ(write_camera_u32(holder.remote, usb_camera::u3v::feature::acquisition_start, 1), GC_ERR_SUCCESS);

    const std::string holder_refusal =
        "This register belongs to the camera's acquisition (its start, stop, mode or a setting locked while it "
        "streams), which only the holder of its data stream may change: another opening of the camera in this "
        "process holds it";
    struct write_case {
        const char* name;
        PORT_HANDLE port;
        uint64_t address;
        uint32_t value;
        GC_ERROR code;
        std::string text;
    };
    const write_case cases[] = {
        {"the holder writes Width, which the acquiring camera refuses as busy", holder.remote,
         usb_camera::u3v::feature::width, options.width / 2, GC_ERR_BUSY,
         fmt::format("The camera answered the write at 0x{:x} with its busy status: the camera refuses this while "
                     "acquiring (a setting it locks while it streams, such as Width or PixelFormat); stop the "
                     "acquisition, write, and start it again",
                     usb_camera::u3v::feature::width)},
        {"another opening writes PixelFormat, which TLParamsLocked locks, so the service keeps it for the holder",
         other.remote, usb_camera::u3v::feature::pixel_format, options.pixel_format, GC_ERR_RESOURCE_IN_USE,
         holder_refusal},
        {"another opening writes AcquisitionStop, which the service keeps for the holder", other.remote,
         usb_camera::u3v::feature::acquisition_stop, 1, GC_ERR_RESOURCE_IN_USE, holder_refusal},
    };
    for (const write_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write_camera_u32(c.port, c.address, c.value), c.code);
        EXPECT_EQ(last_error_text(), c.text);
    }

    EXPECT_EQ(write_camera_u32(holder.remote, usb_camera::u3v::feature::acquisition_stop, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(stop(holder.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    revoke_all(holder.stream, buffers);
    close_camera(other);
    close_camera(holder);
}

// Refused opens and starts say why: that others have the camera open, that
// another client holds it exclusively, that a reader cannot take the stream.
TEST_F(stream_acquisition, refused_opens_and_starts_say_why)
{
    const usb_camera::camera_options options = camera_with_serial("REFUSALS");
    emulated_bus().add_camera(options);
    start_service();
    ASSERT_EQ(resolve<PGCInitLibShared>("GCInitLibShared")(), GC_ERR_SUCCESS);
    initialised = true;
    opened_camera first;
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, first));
    opened_camera second;
    ASSERT_EQ(open_system(&second.system), GC_ERR_SUCCESS) << last_error_text();
    second.iface = find_camera(second.system, options.serial_number, second.id);
    ASSERT_NE(second.iface, nullptr);

    EXPECT_EQ(open_device(second.iface, second.id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &second.device),
              GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(last_error_text(),
              fmt::format("The camera {} is open in other clients (other processes, or other openings in this one): "
                          "DEVICE_ACCESS_EXCLUSIVE needs it open nowhere else; close them first, or open it with "
                          "DEVICE_ACCESS_CONTROL or DEVICE_ACCESS_READONLY, which share it",
                          second.id));

    ASSERT_EQ(open_device(second.iface, second.id.c_str(), DEVICE_ACCESS_READONLY, &second.device), GC_ERR_SUCCESS)
        << last_error_text();
    ASSERT_NO_FATAL_FAILURE(open_device_stream(second));
    const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});
    const std::vector<BUFFER_HANDLE> buffers = announce_and_queue(second.stream, 6, payload);
    EXPECT_EQ(start(second.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(last_error_text(), "The camera is opened for reading only (DEVICE_ACCESS_READONLY): an acquisition "
                                 "takes its data stream, which needs write access; open the camera with "
                                 "DEVICE_ACCESS_CONTROL or DEVICE_ACCESS_EXCLUSIVE to acquire");
    revoke_all(second.stream, buffers);
    EXPECT_EQ(close_stream(second.stream), GC_ERR_SUCCESS);
    second.stream = nullptr;
    EXPECT_EQ(close_device(second.device), GC_ERR_SUCCESS);
    EXPECT_EQ(close_stream(first.stream), GC_ERR_SUCCESS);
    first.stream = nullptr;
    EXPECT_EQ(close_device(first.device), GC_ERR_SUCCESS);

    // Held exclusively by one opening, the camera opens for no other.
    ASSERT_EQ(open_device(first.iface, first.id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &first.device), GC_ERR_SUCCESS)
        << last_error_text();
    EXPECT_EQ(open_device(second.iface, second.id.c_str(), DEVICE_ACCESS_CONTROL, &second.device),
              GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(last_error_text(), fmt::format("The camera {} is held with DEVICE_ACCESS_EXCLUSIVE by another client: "
                                             "it opens for no one else until that client closes it",
                                             second.id));
    EXPECT_EQ(close_device(first.device), GC_ERR_SUCCESS);
    EXPECT_EQ(close_interface(second.iface), GC_ERR_SUCCESS);
    EXPECT_EQ(close_system(second.system), GC_ERR_SUCCESS);
    EXPECT_EQ(close_interface(first.iface), GC_ERR_SUCCESS);
    EXPECT_EQ(close_system(first.system), GC_ERR_SUCCESS);
}

TEST_F(stream_acquisition, the_test_consumer_writes_camera_features_by_name_before_it_acquires)
{
    const usb_camera::camera_options options = camera_with_serial("STREAMSET");
    usb_camera::camera& camera = emulated_bus().add_camera(options);
    start_service();
    opened_camera opened;
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, opened));
    const std::string device = opened.id;
    close_camera(opened);
    auto run = [&](std::vector<std::string> writes) {
        std::vector<std::string> arguments{ORV_GENTL_CONSUMER, "--cti", ORV_GENTL_TEST_CTI, "--frames", "2",
                                           "--device", device, "--timeout-ms", "20000"};
        for (std::string& write : writes) {
            arguments.push_back("--set");
            arguments.push_back(std::move(write));
        }
        child_program consumer(arguments);
        EXPECT_TRUE(consumer.started());
        const int code = consumer.wait_exit(60s).value_or(-1);
        return std::pair{code, consumer.output()};
    };

    // An enumeration by entry name and an integer by value; the stream's payload follows them.
    {
        const auto [code, output] = run({"Width=160", "PixelFormat=Mono16"});
        EXPECT_EQ(code, 0) << output;
        EXPECT_NE(output.find("set Width=160\nset PixelFormat=Mono16\n"), std::string::npos) << output;
        EXPECT_NE(output.find("width=160 height=240 format=0x1100007 size_filled=76800"), std::string::npos) << output;
        EXPECT_EQ(camera.read_u32(usb_camera::u3v::feature::width).value_or(0), 160u);
    }

    struct refusal {
        const char* write;
        const char* message;
    };
    for (const refusal& r : {refusal{"NoSuchFeature=1", "error: the camera has no feature NoSuchFeature"},
                             refusal{"PixelFormat=Mono99", "error: PixelFormat has no entry Mono99"},
                             refusal{"Width=wide", "error: Width takes a whole number, not wide"},
                             refusal{"Width=12", "error: Width=12 was refused: "},
                             refusal{"AcquisitionStart=1", "error: AcquisitionStart is not an enumeration"}}) {
        const auto [code, output] = run({r.write});
        EXPECT_EQ(code, 2) << r.write << "\n" << output;
        EXPECT_NE(output.find(r.message), std::string::npos) << r.write << "\n" << output;
        EXPECT_EQ(output.find("frame 1:"), std::string::npos) << r.write << "\n" << output;
    }
    // A refused write leaves the camera free for the next consumer.
    const auto [code, output] = run({});
    EXPECT_EQ(code, 0) << output;
}

TEST_F(stream_acquisition, frames_whose_size_is_off_the_transfer_alignment_arrive_complete)
{
    // 641 x 480 Mono8: 307680 bytes, not a multiple of the camera's 1 KiB
    // transfer alignment, so the transfers reach past the image's end.
    usb_camera::camera_options options = camera_with_serial("STREAM07");
    options.width = 641;
    options.height = 480;
    emulated_bus().add_camera(options);
    start_service();
    opened_camera opened;
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, opened));
    // Every frame of this size was dropped as incomplete under the old rule,
    // so none would arrive; the check also sees each delivered frame complete.
    // The drop count is not asserted: a loaded machine makes the emulated
    // camera skip a frame now and then, which counts there too.
    ASSERT_NO_FATAL_FAILURE(acquire_and_check(opened, options, 3));
    close_camera(opened);
}

TEST_F(stream_acquisition, a_buffer_smaller_than_the_payload_fails_the_start_and_stays_queued)
{
    const usb_camera::camera_options options = camera_with_serial("STREAM02");
    usb_camera::camera& camera = emulated_bus().add_camera(options);
    start_service();
    opened_camera opened;
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, opened));
    const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});
    const std::vector<BUFFER_HANDLE> buffers = announce_and_queue(opened.stream, 6, payload - 1);

    EXPECT_EQ(start(opened.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_INVALID_BUFFER);
    EXPECT_EQ(last_error_text(), fmt::format("Failed to queue buffer of {} bytes, expected a buffer of at least {} "
                                             "bytes.",
                                             payload - 1, payload));
    EXPECT_EQ(info_of<size_t>(opened.stream, STREAM_INFO_NUM_QUEUED), 6u);
    EXPECT_EQ(info_of<bool8_t>(opened.stream, STREAM_INFO_IS_GRABBING), 0);
    EXPECT_FALSE(camera.streaming_enabled());
    // Refused before the stream channel was taken: its set-up never began.
    EXPECT_TRUE(camera.stream_control_writes().empty());
    revoke_all(opened.stream, buffers);

    // The undone start released the stream channel: large enough buffers stream.
    ASSERT_NO_FATAL_FAILURE(acquire_and_check(opened, options, 2));
    close_camera(opened);
}

// A buffer too small for the frame that reaches the input pool while the
// stream acquires never holds back the good buffers queued before it: the
// pool is last in, first out, so it lies on top of them. Queued, it is
// refused at once with the size it would need; put there by a flush to the
// input pool, the refill passes it over and it stays queued, unfilled.
TEST_F(stream_acquisition, a_buffer_too_small_for_the_frame_queued_while_acquiring_never_starves_the_others)
{
    const usb_camera::camera_options options = camera_with_serial("SMALLQ01");
    usb_camera::camera& camera = emulated_bus().add_camera(options);
    start_service();
    opened_camera opened;
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, opened));
    const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});
    enum class entry { queued_one_by_one, flushed_to_the_input_pool };
    struct small_buffer_case {
        const char* name;
        entry way;
    };
    const small_buffer_case cases[] = {{"queued one by one", entry::queued_one_by_one},
                                       {"flushed to the input pool", entry::flushed_to_the_input_pool}};
    for (const small_buffer_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three buffers in flight from the start (the stream keeps three
        // frames pending), then three more good ones and, last, one of half
        // the payload.
        const std::vector<BUFFER_HANDLE> in_flight = announce_and_queue(opened.stream, 3, payload);
        std::vector<BUFFER_HANDLE> later;
        for (const size_t size : {payload, payload, payload, payload / 2}) {
            memory.emplace_back(size);
            BUFFER_HANDLE buffer = nullptr;
            ASSERT_EQ(announce(opened.stream, memory.back().data(), size, nullptr, &buffer), GC_ERR_SUCCESS);
            later.push_back(buffer);
        }
        const BUFFER_HANDLE small = later.back();
        EVENT_HANDLE event = nullptr;
        ASSERT_EQ(register_event(opened.stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
        ASSERT_EQ(start(opened.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS) << last_error_text();
        // Into the pool before the camera sends its first frame, so that the
        // first refill meets the small buffer on top.
        if (c.way == entry::queued_one_by_one) {
            for (size_t i = 0; i + 1 < later.size(); ++i)
                EXPECT_EQ(queue(opened.stream, later[i]), GC_ERR_SUCCESS) << last_error_text();
            EXPECT_EQ(queue(opened.stream, small), GC_ERR_INVALID_BUFFER);
            EXPECT_EQ(last_error_text(), fmt::format("Failed to queue buffer of {} bytes, expected a buffer of at "
                                                     "least {} bytes.",
                                                     payload / 2, payload));
            EXPECT_EQ(buffer_value<bool8_t>(opened.stream, small, BUFFER_INFO_IS_QUEUED), 0);
        } else {
            EXPECT_EQ(flush(opened.stream, ACQ_QUEUE_UNQUEUED_TO_INPUT), GC_ERR_SUCCESS) << last_error_text();
        }
        ASSERT_EQ(write_camera_u32(opened.remote, usb_camera::u3v::feature::acquisition_start, 1), GC_ERR_SUCCESS);
        // None of the frames is given back: six good buffers, six frames.
        std::vector<BUFFER_HANDLE> delivered;
        for (int frame = 0; frame < 6; ++frame) {
            const auto buffer = next_buffer(event);
            ASSERT_TRUE(buffer.has_value()) << "frame " << frame << " of 6 did not arrive; queued "
                                            << info_of<size_t>(opened.stream, STREAM_INFO_NUM_QUEUED);
            delivered.push_back(*buffer);
        }
        EXPECT_EQ(std::ranges::find(delivered, small), delivered.end());
        EXPECT_EQ(buffer_value<bool8_t>(opened.stream, small, BUFFER_INFO_IS_QUEUED),
                  c.way == entry::flushed_to_the_input_pool ? 1 : 0);
        EXPECT_EQ(write_camera_u32(opened.remote, usb_camera::u3v::feature::acquisition_stop, 1), GC_ERR_SUCCESS);
        EXPECT_EQ(stop(opened.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS) << last_error_text();
        EXPECT_EQ(unregister_event(opened.stream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
        std::vector<BUFFER_HANDLE> all = in_flight;
        all.insert(all.end(), later.begin(), later.end());
        revoke_all(opened.stream, all);
    }
    EXPECT_FALSE(camera.streaming_enabled());
    close_camera(opened);
}

// When the host keeps the stream's requests past the stop's bound (it honours
// neither their cancels nor the release of the stream interface), the
// acquisition still ends, but the stop says so instead of answering success:
// -1022 with the count of transfers still with libusb and that the buffers
// must not be freed until DSRevokeBuffer succeeds, which refuses the buffers
// being filled meanwhile. A second stop answers as for any stopped stream;
// the stream's close ends the transfers, and a stream opened again streams.
TEST_F(stream_acquisition, a_stop_that_leaves_transfers_with_libusb_ends_the_acquisition_and_says_so)
{
    const usb_camera::camera_options options = camera_with_serial("KEPTSTP1");
    usb_camera::camera& camera = emulated_bus().add_camera(options);
    start_service();
    opened_camera opened;
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, opened));
    const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});
    const std::vector<BUFFER_HANDLE> buffers = announce_and_queue(opened.stream, 4, payload);
    camera.keep_discarded_stream_requests(true);
    camera.keep_released_stream_requests(true);
    // The camera does not stream: every transfer of the frames in flight is pending at the stop.
    ASSERT_EQ(start(opened.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS) << last_error_text();

    EXPECT_EQ(stop(opened.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_BUSY);
    const std::string text = last_error_text();
    EXPECT_TRUE(text.starts_with("The acquisition of ")) << text;
    EXPECT_NE(text.find("USB transfers are still with libusb"), std::string::npos) << text;
    EXPECT_NE(text.find("do not free a buffer until DSRevokeBuffer succeeds for it"), std::string::npos) << text;
    EXPECT_EQ(info_of<bool8_t>(opened.stream, STREAM_INFO_IS_GRABBING), 0);
    EXPECT_FALSE(camera.streaming_enabled());

    // Stopped: a second stop is refused as for any stream that does not acquire.
    EXPECT_EQ(stop(opened.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(last_error_text(), "Acquisition not running");

    // The buffers libusb may still write into cannot be revoked; the others can.
    EXPECT_EQ(flush(opened.stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS) << last_error_text();
    size_t refused = 0;
    for (BUFFER_HANDLE buffer : buffers) {
        const GC_ERROR revoked = revoke(opened.stream, buffer, nullptr, nullptr);
        if (revoked != GC_ERR_SUCCESS) {
            EXPECT_EQ(revoked, GC_ERR_BUSY) << last_error_text();
            ++refused;
        }
    }
    EXPECT_GT(refused, 0u);

    // The close ends them; the stream opened again streams.
    camera.keep_released_stream_requests(false);
    camera.keep_discarded_stream_requests(false);
    EXPECT_EQ(close_stream(opened.stream), GC_ERR_SUCCESS) << last_error_text();
    opened.stream = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_device_stream(opened));
    ASSERT_NO_FATAL_FAILURE(acquire_and_check(opened, options, 2));
    close_camera(opened);
}

// A stop answers success only when the camera took the stop command. When
// the camera refused it or did not answer, the stop answers the command's
// error and says that the acquisition has ended in this process all the
// same: the stream is stopped, its buffers can be revoked and the next start
// streams.
TEST_F(stream_acquisition, a_stop_the_camera_did_not_take_answers_its_error_and_still_ends_the_acquisition)
{
    struct stop_case {
        const char* name;
        usb_camera::ack_fault fault;
        GC_ERROR code;
        const char* cause;
    };
    const stop_case cases[] = {
        {"refused by the camera", {.status = usb_camera::u3v::status::access_denied}, GC_ERR_ACCESS_DENIED,
         "refused"},
        {"no answer from the camera", {.drop = true}, GC_ERR_TIMEOUT, "answer"},
    };
    const usb_camera::camera_options options = camera_with_serial("REFSTOP1");
    usb_camera::camera& camera = emulated_bus().add_camera(options);
    start_service();
    opened_camera opened;
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, opened));
    const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<BUFFER_HANDLE> buffers = announce_and_queue(opened.stream, 4, payload);
        ASSERT_EQ(start(opened.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS) << last_error_text();
        camera.set_standing_ack_fault(c.fault);
        const GC_ERROR stopped = stop(opened.stream, ACQ_STOP_FLAGS_DEFAULT);
        const std::string text = last_error_text();
        camera.set_standing_ack_fault(std::nullopt);
        EXPECT_EQ(stopped, c.code) << text;
        EXPECT_TRUE(text.starts_with(fmt::format("The camera {} did not take the command to stop its acquisition (",
                                                 opened.id)))
            << text;
        EXPECT_NE(text.find(c.cause), std::string::npos) << text;
        EXPECT_NE(text.find("The acquisition has ended in this process"), std::string::npos) << text;
        EXPECT_EQ(info_of<bool8_t>(opened.stream, STREAM_INFO_IS_GRABBING), 0);
        EXPECT_EQ(stop(opened.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_RESOURCE_IN_USE) << "told once";
        EXPECT_EQ(flush(opened.stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS) << last_error_text();
        revoke_all(opened.stream, buffers);
    }
    // The stream streams again, and its stop, which the camera takes, is a success.
    ASSERT_NO_FATAL_FAILURE(acquire_and_check(opened, options, 2));
    EXPECT_FALSE(camera.streaming_enabled());
    close_camera(opened);
}

// A stop ends every transfer of the stream before it returns, also when the
// host does not honour their cancels: the stream interface is released,
// which ends every request still pending, and libusb reaps them within the
// stop's bound. A large payload (128 MiB frames, eight in flight: 360
// transfers) stopped before its first frame leaves no buffer being filled,
// so the consumer may free them all; the interface is claimed again, and the
// next start streams.
TEST_F(stream_acquisition, a_large_payload_stop_ends_every_transfer_even_when_the_host_keeps_cancelled_requests)
{
    usb_camera::camera_options options = camera_with_serial("BIGSTOP1");
    options.width = options.max_width = 16384;
    options.height = options.max_height = 8192;
    usb_camera::camera& camera = emulated_bus().add_camera(options);
    start_service();
    opened_camera opened;
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, opened));
    constexpr size_t buffer_count = 8;
    {
        module_document loaded = load_module_document(opened.stream, "StreamPort");
        ASSERT_NE(loaded.document, nullptr) << loaded.text;
        auto* pending = dynamic_cast<GenICam::IInteger*>(loaded.document->find_node("USBStreamMaxPendingFrameCount"));
        ASSERT_NE(pending, nullptr);
        ASSERT_FALSE(pending->set_val(static_cast<int64_t>(buffer_count), 0));
    }
    const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});
    // Allocated by the producer: never touched unless a frame lands in them.
    const auto alloc_announce = resolve<PDSAllocAndAnnounceBuffer>("DSAllocAndAnnounceBuffer");
    std::vector<BUFFER_HANDLE> buffers;
    for (size_t i = 0; i < buffer_count; ++i) {
        BUFFER_HANDLE buffer = nullptr;
        ASSERT_EQ(alloc_announce(opened.stream, payload, nullptr, &buffer), GC_ERR_SUCCESS) << last_error_text();
        ASSERT_EQ(queue(opened.stream, buffer), GC_ERR_SUCCESS) << last_error_text();
        buffers.push_back(buffer);
    }
    camera.keep_discarded_stream_requests(true);
    ASSERT_EQ(start(opened.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS) << last_error_text();
    ASSERT_EQ(write_camera_u32(opened.remote, usb_camera::u3v::feature::acquisition_start, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(stop(opened.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS) << last_error_text();
    EXPECT_EQ(write_camera_u32(opened.remote, usb_camera::u3v::feature::acquisition_stop, 1), GC_ERR_SUCCESS);
    // Every buffer is back with the consumer: in the input pool, or
    // delivered if a frame made it; none is left being filled.
    EXPECT_EQ(info_of<size_t>(opened.stream, STREAM_INFO_NUM_QUEUED) +
                  info_of<size_t>(opened.stream, STREAM_INFO_NUM_AWAIT_DELIVERY),
              buffer_count);
    for (BUFFER_HANDLE buffer : buffers) {
        EXPECT_EQ(revoke(opened.stream, buffer, nullptr, nullptr), GC_ERR_BUSY);
        EXPECT_NE(last_error_text(), "hBuffer is being filled");
    }

    // Claimed again: with cancels honoured, the same buffers stream.
    camera.keep_discarded_stream_requests(false);
    EXPECT_EQ(flush(opened.stream, ACQ_QUEUE_ALL_TO_INPUT), GC_ERR_SUCCESS);
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(register_event(opened.stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    ASSERT_EQ(start(opened.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS) << last_error_text();
    ASSERT_EQ(write_camera_u32(opened.remote, usb_camera::u3v::feature::acquisition_start, 1), GC_ERR_SUCCESS);
    const auto frame = next_buffer(event, 60000);
    EXPECT_TRUE(frame.has_value()) << last_error_text();
    if (frame) {
        EXPECT_EQ(buffer_value<size_t>(opened.stream, *frame, BUFFER_INFO_SIZE_FILLED), payload);
    }
    EXPECT_EQ(write_camera_u32(opened.remote, usb_camera::u3v::feature::acquisition_stop, 1), GC_ERR_SUCCESS);
    // This stop's 360 cancels are honoured, but on a slow machine (a
    // sanitizer build, a loaded host) libusb may reap some after the stop's
    // bound; the stop then answers -1022 naming them, and the buffers come
    // back (to the input pool) once the transfers do. What is checked above
    // is the first stop.
    const GC_ERROR second_stop = stop(opened.stream, ACQ_STOP_FLAGS_DEFAULT);
    EXPECT_TRUE(second_stop == GC_ERR_SUCCESS || second_stop == GC_ERR_BUSY) << second_stop << last_error_text();
    EXPECT_EQ(info_of<bool8_t>(opened.stream, STREAM_INFO_IS_GRABBING), 0);
    EXPECT_EQ(unregister_event(opened.stream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
    std::vector<BUFFER_HANDLE> held = buffers;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        EXPECT_EQ(flush(opened.stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
        std::erase_if(held, [&](BUFFER_HANDLE buffer) {
            return revoke(opened.stream, buffer, nullptr, nullptr) == GC_ERR_SUCCESS;
        });
        if (held.empty() || std::chrono::steady_clock::now() >= give_up)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(held.empty()) << held.size() << " buffers still held 60 s after the stop: " << last_error_text();
    close_camera(opened);
}

// A camera that is there but does not answer the read of its serial number
// while its data stream is being opened (the stream finds its own USB
// device by that number) fails the open as a timeout that names the
// request, not as an unplug.
TEST_F(stream_acquisition, a_serial_number_read_that_times_out_fails_the_open_as_a_timeout_not_an_unplug)
{
    const usb_camera::camera_options options = camera_with_serial("STREAM09");
    usb_camera::camera& camera = emulated_bus().add_camera(options);
    start_service();
    ASSERT_NO_FATAL_FAILURE(init_once());
    opened_camera opened;
    ASSERT_EQ(open_system(&opened.system), GC_ERR_SUCCESS) << last_error_text();
    opened.iface = find_camera(opened.system, options.serial_number, opened.id);
    ASSERT_NE(opened.iface, nullptr) << service->standard_output();
    camera.leave_string_reads_unanswered(100);

    EXPECT_EQ(open_device(opened.iface, opened.id.c_str(), DEVICE_ACCESS_CONTROL, &opened.device), GC_ERR_TIMEOUT);
    const std::string text = last_error_text();
    EXPECT_NE(text.find(fmt::format("The camera {} did not answer the request for its serial number (a USB string "
                                    "descriptor read at /dev/bus/usb/",
                                    opened.id)),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("unplugged"), std::string::npos) << text;

    // Answered again, the camera opens and streams.
    camera.leave_string_reads_unanswered(0);
    ASSERT_EQ(open_device(opened.iface, opened.id.c_str(), DEVICE_ACCESS_CONTROL, &opened.device), GC_ERR_SUCCESS)
        << last_error_text();
    ASSERT_EQ(device_port(opened.device, &opened.remote), GC_ERR_SUCCESS) << last_error_text();
    ASSERT_NO_FATAL_FAILURE(open_device_stream(opened));
    ASSERT_NO_FATAL_FAILURE(acquire_and_check(opened, options, 2));
    close_camera(opened);
}

TEST_F(stream_acquisition, frames_failed_by_a_stall_leave_the_stream_to_the_buffers_in_the_input_pool)
{
    const usb_camera::camera_options options = camera_with_serial("STREAM08");
    usb_camera::camera& camera = emulated_bus().add_camera(options);
    start_service();
    opened_camera opened;
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, opened));
    const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});
    // Three frames go pending, three buffers wait in the input pool.
    const std::vector<BUFFER_HANDLE> buffers = announce_and_queue(opened.stream, 6, payload);
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(register_event(opened.stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    ASSERT_EQ(start(opened.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS) << last_error_text();
    // Every pending frame fails; the consumer queues nothing from here on.
    camera.stall_endpoint(usb_camera::u3v::stream_endpoint);
    ASSERT_EQ(write_camera_u32(opened.remote, usb_camera::u3v::feature::acquisition_start, 1), GC_ERR_SUCCESS);
    for (int frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE(frame);
        const auto buffer = next_buffer(event);
        ASSERT_TRUE(buffer.has_value()) << "the stream stalled with buffers in the input pool";
        EXPECT_EQ(buffer_value<bool8_t>(opened.stream, *buffer, BUFFER_INFO_IS_INCOMPLETE), 0);
        const auto block_id = buffer_value<uint64_t>(opened.stream, *buffer, BUFFER_INFO_FRAMEID);
        const auto* base = static_cast<const uint8_t*>(buffer_value<void*>(opened.stream, *buffer, BUFFER_INFO_BASE));
        ASSERT_NE(base, nullptr);
        const std::vector<uint8_t> pattern = expected_pattern(options, block_id);
        EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), base)) << "block " << block_id;
    }
    // The halt was cleared once, after the last stalled transfer was back.
    EXPECT_EQ(camera.halt_clears(usb_camera::u3v::stream_endpoint), 1u);
    EXPECT_EQ(write_camera_u32(opened.remote, usb_camera::u3v::feature::acquisition_stop, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(stop(opened.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS) << last_error_text();
    EXPECT_EQ(unregister_event(opened.stream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
    revoke_all(opened.stream, buffers);
    close_camera(opened);
}

TEST_F(stream_acquisition, the_pending_frame_count_applies_at_the_next_start)
{
    const usb_camera::camera_options options = camera_with_serial("STREAM03");
    emulated_bus().add_camera(options);
    start_service();
    opened_camera opened;
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, opened));
    module_document loaded = load_module_document(opened.stream, "StreamPort");
    ASSERT_NE(loaded.document, nullptr) << loaded.text;
    auto* pending = dynamic_cast<GenICam::IInteger*>(loaded.document->find_node("USBStreamMaxPendingFrameCount"));
    ASSERT_NE(pending, nullptr) << loaded.text;
    auto* transfer = dynamic_cast<GenICam::IInteger*>(loaded.document->find_node("USBStreamMaxPayloadTransferSize"));
    ASSERT_NE(transfer, nullptr) << loaded.text;
    const int64_t page = ::sysconf(_SC_PAGESIZE);
    EXPECT_EQ(transfer->get_min(0).value_or(-1), page);
    EXPECT_EQ(transfer->get_max(0).value_or(-1), 33554432);
    EXPECT_EQ(transfer->get_inc(0).value_or(-1), page);
    EXPECT_EQ(transfer->get_val(0).value_or(-1), 3145728);
    EXPECT_EQ(pending->get_val(0).value_or(-1), 3);
    // The device's description holds the same settings, under DataStreamControl.
    module_document device_document = load_module_document(opened.device, "DevicePort");
    ASSERT_NE(device_document.document, nullptr) << device_document.text;
    auto* control = dynamic_cast<GenICam::ICategory*>(device_document.document->find_node("DataStreamControl"));
    ASSERT_NE(control, nullptr) << device_document.text;
    std::vector<std::string> listed;
    for (const GenICam::INode* feature : control->get_features())
        listed.emplace_back(feature->get_name());
    for (const char* name : {"USBStreamMaxPendingFrameCount", "USBStreamMaxPayloadTransferSize"})
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
    device_document = {};

    const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});
    // Before the camera sends anything, the buffers the stream took are the ones pending in USB.
    struct pending_case {
        int64_t written;
        size_t pending;
    };
    for (const pending_case& row : {pending_case{0, 3}, pending_case{1, 1}, pending_case{5, 5}}) {
        SCOPED_TRACE(row.written);
        ASSERT_FALSE(pending->set_val(row.written, 0));
        const std::vector<BUFFER_HANDLE> buffers = announce_and_queue(opened.stream, 6, payload);
        ASSERT_EQ(start(opened.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS)
            << last_error_text();
        EXPECT_EQ(info_of<size_t>(opened.stream, STREAM_INFO_NUM_QUEUED), 6 - row.pending);
        EXPECT_EQ(stop(opened.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS) << last_error_text();
        EXPECT_EQ(info_of<size_t>(opened.stream, STREAM_INFO_NUM_QUEUED), 6u) << "stop returns the pending buffers";
        revoke_all(opened.stream, buffers);
    }
    loaded = {};
    close_camera(opened);
}

TEST_F(stream_acquisition, a_camera_unplugged_mid_stream_is_reported_lost_and_streams_again_after_replug)
{
    const usb_camera::camera_options options = camera_with_serial("STREAM04");
    usb_camera::camera& camera = emulated_bus().add_camera(options);
    start_service();
    opened_camera opened;
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, opened));
    EVENT_HANDLE error_event = nullptr;
    ASSERT_EQ(register_event(opened.device, EVENT_ERROR, &error_event), GC_ERR_SUCCESS) << last_error_text();
    const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});
    const std::vector<BUFFER_HANDLE> buffers = announce_and_queue(opened.stream, 6, payload);
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(register_event(opened.stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    ASSERT_EQ(start(opened.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS) << last_error_text();
    ASSERT_EQ(write_camera_u32(opened.remote, usb_camera::u3v::feature::acquisition_start, 1), GC_ERR_SUCCESS);
    for (int frame = 0; frame < 3; ++frame) {
        const auto buffer = next_buffer(event);
        ASSERT_TRUE(buffer.has_value()) << last_error_text();
        ASSERT_EQ(queue(opened.stream, *buffer), GC_ERR_SUCCESS);
    }

    emulated_bus().unplug(camera);
    std::array<unsigned char, 260> error_record{};
    size_t size = error_record.size();
    ASSERT_EQ(event_data(error_event, error_record.data(), &size, 15000), GC_ERR_SUCCESS)
        << last_error_text() << service->standard_output();
    int32_t code = 0;
    std::memcpy(&code, error_record.data(), sizeof code);
    EXPECT_EQ(code, -10000);
    EXPECT_STREQ(reinterpret_cast<const char*>(error_record.data() + 4), "Device lost");
    // A grab thread waiting for frames that no longer come ends with EventKill, as consumers stop.
    std::jthread waiter([&] {
        EVENT_NEW_BUFFER_DATA record{};
        size_t record_size = sizeof record;
        while (event_data(event, &record, &record_size, GENTL_INFINITE) == GC_ERR_SUCCESS)
            record_size = sizeof record;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(event_kill(event), GC_ERR_SUCCESS);
    waiter.join();
    // Stopping the stream of a lost camera ends; the buffers come back.
    (void)stop(opened.stream, ACQ_STOP_FLAGS_DEFAULT);
    EXPECT_EQ(unregister_event(opened.stream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
    revoke_all(opened.stream, buffers);
    EXPECT_EQ(unregister_event(opened.device, EVENT_ERROR), GC_ERR_SUCCESS);
    close_camera(opened);

    // Plugged in again: the same loaded library opens and streams it.
    ASSERT_TRUE(emulated_bus().replug(camera));
    opened_camera again;
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, again));
    ASSERT_NO_FATAL_FAILURE(acquire_and_check(again, options, 3));
    close_camera(again);
}

TEST_F(stream_acquisition, a_consumer_killed_mid_stream_leaves_the_service_serving_and_the_camera_free)
{
    const usb_camera::camera_options options = camera_with_serial("STREAM05");
    usb_camera::camera& camera = emulated_bus().add_camera(options);
    start_service();
    std::string id;
    {
        ASSERT_NO_FATAL_FAILURE(init_once());
        TL_HANDLE system = nullptr;
        ASSERT_EQ(open_system(&system), GC_ERR_SUCCESS) << last_error_text();
        IF_HANDLE iface = find_camera(system, options.serial_number, id);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(close_interface(iface), GC_ERR_SUCCESS);
        EXPECT_EQ(close_system(system), GC_ERR_SUCCESS);
    }
    {
        child_program consumer({ORV_GENTL_CONSUMER, "--cti", ORV_GENTL_TEST_CTI, "--frames", "100000", "--device",
                                id, "--timeout-ms", "60000"});
        ASSERT_TRUE(consumer.started());
        ASSERT_TRUE(consumer.wait_for_output("frame 3:", 30s)) << consumer.output() << service->standard_output();
        consumer.kill();
    }
    // Nobody turned the camera's stream off: the next owner's set-up copes with that.
    EXPECT_TRUE(camera.streaming_enabled());

    // Once the service has seen the client go (its socket closed) and the
    // dead process's claim of the stream interface is gone, the camera and
    // its stream are free for the next one (bounded wait).
    opened_camera opened;
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, opened));
    const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});
    const std::vector<BUFFER_HANDLE> buffers = announce_and_queue(opened.stream, 6, payload);
    bool started = false;
    std::string refused;
    for (const auto deadline = std::chrono::steady_clock::now() + 5s;
         !started && std::chrono::steady_clock::now() < deadline;) {
        started = start(opened.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) == GC_ERR_SUCCESS;
        if (!started) {
            refused = last_error_text();
            std::this_thread::sleep_for(50ms);
        }
    }
    if (!started) {
        // The service gave the stream channel to this client (a refusal there
        // would name the channel); the interface claim of the dead process
        // lingers because umockdev does not always report a killed client's
        // file as closed, which a kernel does at once.
        EXPECT_TRUE(refused.starts_with("Failed to open U3V usb streaming interface. Error: Device or resource "
                                        "busy: the camera's stream interface"))
            << refused << service->standard_output();
        revoke_all(opened.stream, buffers);
        close_camera(opened);
        return;
    }
    EXPECT_EQ(stop(opened.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    revoke_all(opened.stream, buffers);
    ASSERT_NO_FATAL_FAILURE(acquire_and_check(opened, options, 3));
    close_camera(opened);
}

TEST_F(stream_acquisition, while_one_process_streams_another_reads_features_but_cannot_take_the_stream)
{
    const usb_camera::camera_options options = camera_with_serial("STREAM06");
    emulated_bus().add_camera(options);
    start_service();
    opened_camera opened;
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, opened));
    child_program consumer({ORV_GENTL_CONSUMER, "--cti", ORV_GENTL_TEST_CTI, "--frames", "100000", "--device",
                            opened.id, "--timeout-ms", "60000"});
    ASSERT_TRUE(consumer.started());
    ASSERT_TRUE(consumer.wait_for_output("frame 3:", 30s)) << consumer.output() << service->standard_output();

    // Reading the camera's registers still works while the other process streams.
    uint32_t width = 0;
    size_t size = sizeof width;
    EXPECT_EQ(read_port(opened.remote, usb_camera::u3v::feature::width, &width, &size), GC_ERR_SUCCESS)
        << last_error_text();
    EXPECT_EQ(width, options.width);
    // Its stream channel is taken: the start is refused, and nothing stays half started.
    const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});
    const std::vector<BUFFER_HANDLE> buffers = announce_and_queue(opened.stream, 6, payload);
    EXPECT_NE(start(opened.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    // Refused by the service's one owner per stream channel, before any USB set-up.
    const std::string refusal = last_error_text();
    EXPECT_FALSE(refusal.starts_with("Failed to open U3V usb streaming interface")) << refusal;
    // The holder is a process of this user: named with its pid and whole program (not the 15-character comm).
    EXPECT_TRUE(refusal.starts_with(fmt::format("The camera's data stream is held by another process (pid {} "
                                                "'{}', user ",
                                                consumer.pid(), ORV_GENTL_CONSUMER)))
        << refusal;
    EXPECT_NE(refusal.find(fmt::format(", uid {});", ::geteuid())), std::string::npos) << refusal;
    EXPECT_EQ(info_of<size_t>(opened.stream, STREAM_INFO_NUM_QUEUED), 6u);
    EXPECT_TRUE(consumer.wait_for_output(fmt::format("\nframe {}:", frames_reported(consumer.output()) + 3), 10s))
        << "the other process keeps streaming\n"
        << consumer.output();
    revoke_all(opened.stream, buffers);
    consumer.kill();
    close_camera(opened);
}

TEST_F(stream_acquisition, a_stream_interface_claimed_outside_the_service_is_refused_with_the_device_node_to_look_at)
{
    const usb_camera::camera_options options = camera_with_serial("STREAM10");
    usb_camera::camera& camera = emulated_bus().add_camera(options);
    // Control, event, stream: the stream interface comes last.
    const int stream_interface = options.event_interface ? 2 : 1;
    // Another program, no client of the service, claims the stream interface
    // through libusb directly.
    child_program holder({ORV_USB_INTERFACE_HOLDER, std::to_string(camera.bus_number()),
                          std::to_string(camera.device_address()), std::to_string(stream_interface)});
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(holder.wait_for_output("holding the interface\n", 30s))
        << "the other program could not claim the stream interface: " << holder.output();

    start_service();
    opened_camera opened;
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, opened));
    const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});
    const std::vector<BUFFER_HANDLE> buffers = announce_and_queue(opened.stream, 6, payload);
    EXPECT_EQ(start(opened.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_RESOURCE_IN_USE);
    const std::string node = fmt::format("/dev/bus/usb/{:03}/{:03}", camera.bus_number(), camera.device_address());
    EXPECT_EQ(last_error_text(),
              fmt::format("Failed to open U3V usb streaming interface. Error: Device or resource busy: the camera's "
                          "stream interface (interface {} of {}) is claimed by a program outside this service, such "
                          "as a tool using the camera through libusb directly; the acquisition can start once that "
                          "program releases it or ends. To find it, 'fuser -v {}' (as root) lists the processes that "
                          "have the device open (among them this service and the camera's other GenTL clients, "
                          "which keep it open without claiming that interface).",
                          stream_interface, node, node));
    EXPECT_EQ(info_of<size_t>(opened.stream, STREAM_INFO_NUM_QUEUED), 6u);

    // The program ended, its claim is gone: the same buffers stream.
    holder.kill();
    bool started = false;
    for (const auto deadline = std::chrono::steady_clock::now() + 10s;
         !started && std::chrono::steady_clock::now() < deadline;) {
        started = start(opened.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) == GC_ERR_SUCCESS;
        if (!started)
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(started) << last_error_text();
    if (started) {
        EXPECT_EQ(stop(opened.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    }
    revoke_all(opened.stream, buffers);
    ASSERT_NO_FATAL_FAILURE(acquire_and_check(opened, options, 3));
    close_camera(opened);
}

TEST_F(stream_acquisition, a_camera_unplugged_during_open_or_start_is_named_lost_with_what_to_do)
{
    enum class step { opening, starting };
    // When the camera leaves: just before the call, while the host waits for
    // the answer to the call's first camera command, or (at the start) to
    // the write that enables the camera's stream (SI_Control 1).
    enum class moment { before, first_command, stream_enable };
    struct unplug_case {
        const char* name;
        step at;
        moment when;
        std::vector<GC_ERROR> codes; // before an open: whether the service has seen the unplug yet
        const char* while_text;
    };
    const unplug_case cases[] = {
        {"listed, then unplugged before the open", step::opening, moment::before, {GC_ERR_INVALID_PARAMETER, -10000},
         "being opened"},
        {"unplugged while the service opens it", step::opening, moment::first_command, {-10000}, "being opened"},
        {"opened, then unplugged before the start", step::starting, moment::before, {-10000},
         "the acquisition was being started"},
        {"unplugged while the start reads the stream registers", step::starting, moment::first_command, {-10000},
         "the acquisition was being started"},
        {"unplugged while the start enables the stream", step::starting, moment::stream_enable, {-10000},
         "the acquisition was being started"},
    };
    start_service();
    int index = 0;
    for (const unplug_case& c : cases) {
        SCOPED_TRACE(c.name);
        const usb_camera::camera_options options = camera_with_serial(fmt::format("UNPLUG{:02}", index++));
        usb_camera::camera& camera = emulated_bus().add_camera(options);
        opened_camera opened;
        ASSERT_NO_FATAL_FAILURE(init_once());
        ASSERT_EQ(open_system(&opened.system), GC_ERR_SUCCESS) << last_error_text();
        opened.iface = find_camera(opened.system, options.serial_number, opened.id);
        ASSERT_NE(opened.iface, nullptr) << service->standard_output();
        std::vector<BUFFER_HANDLE> buffers;
        if (c.at == step::starting) {
            ASSERT_EQ(open_device(opened.iface, opened.id.c_str(), DEVICE_ACCESS_CONTROL, &opened.device),
                      GC_ERR_SUCCESS)
                << last_error_text();
            ASSERT_NO_FATAL_FAILURE(open_device_stream(opened));
            buffers = announce_and_queue(opened.stream, 6,
                                         usb_camera::payload_size({options.width, options.height, options.pixel_format}));
        }
        // The camera holds its answers back (executing each command at
        // once), and leaves the bus while the host waits for the one that matters.
        std::jthread unplugger;
        if (c.when == moment::first_command) {
            const uint64_t before = camera.commands_received();
            camera.queue_ack_faults({.delay = 5000ms});
            unplugger = std::jthread([&camera, before](std::stop_token token) {
                while (camera.commands_received() == before && !token.stop_requested())
                    std::this_thread::sleep_for(1ms);
                if (!token.stop_requested())
                    emulated_bus().unplug(camera);
            });
        } else if (c.when == moment::stream_enable) {
            camera.set_standing_ack_fault(usb_camera::ack_fault{.delay = 300ms});
            unplugger = std::jthread([&camera](std::stop_token token) {
                while (!token.stop_requested()) {
                    const std::vector<uint32_t> writes = camera.stream_control_writes();
                    if (!writes.empty() && writes.back() == 1)
                        break;
                    std::this_thread::sleep_for(1ms);
                }
                if (!token.stop_requested())
                    emulated_bus().unplug(camera);
            });
        } else {
            emulated_bus().unplug(camera);
        }
        const GC_ERROR code = c.at == step::opening
                                  ? open_device(opened.iface, opened.id.c_str(), DEVICE_ACCESS_CONTROL, &opened.device)
                                  : start(opened.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
        const std::string text = last_error_text();
        unplugger = {};
        camera.set_standing_ack_fault(std::nullopt);
        EXPECT_FALSE(camera.plugged());
        EXPECT_NE(std::ranges::find(c.codes, code), c.codes.end()) << code << " " << text;
        EXPECT_NE(text.find(fmt::format("The camera {} was unplugged (or lost its USB connection) while {}: plug it "
                                        "in again and reopen it.",
                                        opened.id, c.while_text)),
                  std::string::npos)
            << text;
        if (c.at == step::starting) {
            // Nothing stays half started: the buffers wait in the input pool.
            EXPECT_EQ(info_of<size_t>(opened.stream, STREAM_INFO_NUM_QUEUED), 6u);
            revoke_all(opened.stream, buffers);
            EXPECT_EQ(close_stream(opened.stream), GC_ERR_SUCCESS);
        }
        if (opened.device != nullptr) {
            EXPECT_EQ(close_device(opened.device), GC_ERR_SUCCESS);
        }
        EXPECT_EQ(close_interface(opened.iface), GC_ERR_SUCCESS);
        EXPECT_EQ(close_system(opened.system), GC_ERR_SUCCESS);
    }
}

} // namespace
