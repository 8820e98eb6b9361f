// Software image processing end to end: emulated cameras stream through the
// real service and the dlopen'ed producer file. A consumer that turns the
// processed formats on in a polarization camera's document receives BGRa8
// frames at half size whose pixels are the pipeline's own conversion of the
// camera's test pattern; with the automatics continuous, a dark scene makes
// the exposure and gain written to the camera rise; a white balance run once
// ends with its event at the consumer; the camera's ExposureEnd events, read
// through its document over the event data the consumer gets, name the
// frames they belong to.
#include "gentl_producer/gentl_api.h"
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/iboolean.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/iport.h"
#include "genicam_parser/igenicam_doc.h"

#include "gds_gentl_producer/transform_params_fill.h"
#include "gds_helper/fourcc.h"
#include "gds_helper/pixel_format_fourcc.h"
#include "gds_service/device_property_block.h"
#include "gds_service/software_prop/colour_camera.h"
#include "gds_service/software_prop/polarization_camera.h"
#include "gentl_port_adapter.h"
#include "img_pipe/img_descriptor.h"
#include "img_pipe/transform_state.h"
#include "cti_stream_fixture.h"
#include "support/service_process/service_process.h"
#include "usb_camera/camera.h"
#include "usb_camera/emulated_bus.h"
#include "usb_camera/frame_builder.h"
#include "usb_camera/testbed.h"
#include "usb_camera/u3v_protocol.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <bit>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using namespace std::chrono_literals;
namespace u3v = usb_camera::u3v;

// The polarization tests pass this serial number to the emulated camera and then look the camera
// up by it in the producer, so both sides must use the same text.
constexpr std::string_view camera_serial = "PROC0001";
constexpr uint32_t camera_width = 64;
constexpr uint32_t camera_height = 32;
constexpr uint32_t bgra8 = 0x02200017;

// The register addresses are filled in by position, so their order must follow the fields of the
// struct. The last one points into the camera's scratch memory, which exists only because the
// options below ask for a scratch size.
constexpr software_prop_test::polarization_registers camera_registers{
    u3v::feature::width,        u3v::feature::height,           u3v::feature::pixel_format,
    u3v::feature::payload_size, u3v::feature::tl_params_locked, u3v::layout::scratch_base};

using usb_camera::testing::emulated_bus;

// A test gives the returned options to the emulated bus and passes the same object to
// expected_conversion. The camera and the expected picture therefore share one size and pixel
// format; a change made to only one of them would break the comparison.
usb_camera::camera_options polarization_camera_options()
{
    usb_camera::camera_options options;
    options.serial_number = std::string(camera_serial);
    options.width = camera_width;
    options.height = camera_height;
    options.max_width = software_prop_test::sensor_width;
    options.max_height = software_prop_test::sensor_height;
    options.pixel_format = u3v::pixel_format::polarized_mono8;
    options.scratch_size = 0x400;
    // The camera serves this generated document instead of a default one. It is built from
    // camera_registers, so the features in it reach the registers of this emulated camera.
    options.description = usb_camera::description_file{
        "polar.xml", software_prop_test::polarization_camera_xml(camera_registers, {.user_sets = false,
                                                                                   .file_access = false})};
    return options;
}

/// The pipeline's own conversion of the camera's pattern for a block, with
/// the settings a fresh service block holds once the processed format is on.
std::vector<uint8_t> expected_conversion(const usb_camera::camera_options& options, uint64_t block_id)
{
    // The raw frame is built again here from the format and the block id alone. The pattern
    // depends on the block id, so the caller has to pass the id that came with the received
    // buffer, not a count of its own.
    const usb_camera::image_format format{options.width, options.height, options.pixel_format};
    std::vector<uint8_t> raw(usb_camera::payload_size(format));
    usb_camera::fill_test_pattern(raw, format, block_id);
    const auto source = img::make_img_descriptor(gds_helper::pixel_format_to_fourcc(options.pixel_format),
                                                 static_cast<int>(options.width), static_cast<int>(options.height),
                                                 static_cast<int32_t>(raw.size()), raw.data());

    // The block starts zeroed, then takes the service's initial values, and only then the three
    // output fields. Writing the initial values after the output fields could overwrite them. For
    // the 64 x 32 camera the output becomes 32 x 16.
    gds_service::device_property_fields block{};
    gds_service::device_property_block::write_initial_values(block);
    block.output_fourcc = gds_helper::make_fourcc("BGR4");
    block.output_width = static_cast<int32_t>(options.width / 2);
    block.output_height = static_cast<int32_t>(options.height / 2);
    // The cast to size_t comes first so that the whole product is computed in that type. For this
    // camera it is 32 * 16 * 4 = 2048 bytes. The descriptor below points into this vector, so it
    // must not be resized before the conversion has run.
    std::vector<uint8_t> converted(static_cast<size_t>(block.output_width) * block.output_height * 4);
    const auto destination =
        img::make_img_descriptor(block.output_fourcc, block.output_width, block.output_height,
                                 static_cast<int32_t>(converted.size()), converted.data());
    // Each call makes its own transform state, so nothing the pipeline may keep from one frame can
    // reach the expected picture of another, and two calls for neighbouring blocks can be compared
    // with the same received frame.
    auto state = img_pipe::create_transform_state({});
    img_pipe::transform_pipe_params params;
    gds_producer::fill_transform_params(block, {}, params);
    img_pipe::transform_result result{};
    // This is an EXPECT because a GoogleTest ASSERT cannot be used in a function that returns a
    // value. After a failure the vector is still returned and the caller's comparison runs on
    // whatever it holds.
    EXPECT_TRUE(img_pipe::transform_pipe(*state, destination, source, params, result));
    return converted;
}

// The tests call the helpers in a fixed order: open_camera, start_streaming, next_buffer with a
// queue call for each frame, stop_streaming, close_camera. The stream, its event, its memory and
// its buffer handles are shared through the members. An ASSERT inside a helper leaves only that
// helper, so the tests wrap such calls in ASSERT_NO_FATAL_FAILURE to stop as well.
class processed_stream : public gentl_test::cti_stream_fixture {
protected:
    /// System, interface and device (control access) of the camera, its remote document bound.
    struct opened_camera {
        TL_HANDLE system = nullptr;
        IF_HANDLE iface = nullptr;
        DEV_HANDLE device = nullptr;
        PORT_HANDLE remote = nullptr;
        // The document keeps a plain pointer to this adapter once its port is bound. The adapter
        // is declared before the document because members are destroyed in reverse order, so the
        // document goes first. Keeping it on the heap leaves its address unchanged if the struct
        // is moved.
        std::unique_ptr<gentl_test::gentl_port_adapter> adapter;
        std::unique_ptr<GenICam::IGenICamDoc> document;
    };

    // The results go into a caller's struct because the ASSERT macros need a void function. The
    // camera must already be on the emulated bus, since the service is started here and the search
    // for the serial number follows directly.
    void open_camera(std::string_view serial, opened_camera& opened)
    {
        service.emplace(sandbox, service_test::service_options{{"--log-level", "2"}});
        ASSERT_TRUE(service->wait_listening()) << service->standard_output();
        ASSERT_EQ(init(), GC_ERR_SUCCESS);
        ASSERT_EQ(open_system(&opened.system), GC_ERR_SUCCESS) << last_error_text();
        std::string id;
        // The search returns the interface that holds the camera and writes the device id into the
        // string, which the open call below needs. A null interface means that no camera with this
        // serial number was found.
        opened.iface = find_camera(opened.system, serial, id);
        ASSERT_NE(opened.iface, nullptr) << service->standard_output();
        ASSERT_EQ(open_device(opened.iface, id.c_str(), DEVICE_ACCESS_CONTROL, &opened.device), GC_ERR_SUCCESS)
            << last_error_text() << service->standard_output();
        // This port reaches the camera's own registers. The document works through it, and the
        // tests also use it directly for writes such as the acquisition start.
        ASSERT_EQ(device_port(opened.device, &opened.remote), GC_ERR_SUCCESS) << last_error_text();
        opened.adapter = std::make_unique<gentl_test::gentl_port_adapter>(read_port, write_port, opened.remote);
        const std::string text = opened.adapter->read_document(port_url);
        ASSERT_FALSE(text.empty()) << last_error_text();
        opened.document = GenICam::create_genicam_doc(text, 0);
        ASSERT_NE(opened.document, nullptr);
        auto* port =
            dynamic_cast<GenICam::IPort*>(opened.document->find_node("Device", GenICam::interface_kind::IPort));
        ASSERT_NE(port, nullptr);
        // The result of bind converts to true on failure, so ASSERT_FALSE checks for success here.
        // The set_val calls in the tests follow the same convention.
        ASSERT_FALSE(port->bind(opened.adapter.get(), 0));
    }

    // The stream must be closed before this is called. The document is dropped first because its
    // nodes reach the camera through the device's port; then the handles are closed from the
    // innermost outwards. The checks are EXPECTs so that one failed close does not skip the
    // remaining ones.
    void close_camera(opened_camera& opened)
    {
        opened.document.reset();
        EXPECT_EQ(close_device(opened.device), GC_ERR_SUCCESS) << last_error_text();
        EXPECT_EQ(close_interface(opened.iface), GC_ERR_SUCCESS);
        EXPECT_EQ(close_system(opened.system), GC_ERR_SUCCESS);
    }

    /// The device's stream with `count` buffers of `size` bytes queued, acquiring.
    void start_streaming(opened_camera& opened, size_t count, size_t size)
    {
        char name[256] = {};
        // The length goes in as the capacity of the name and comes back as the size used. That is
        // why it is set again further down before it serves as the size of a register write.
        size_t length = sizeof name;
        ASSERT_EQ(stream_id(opened.device, 0, name, &length), GC_ERR_SUCCESS) << last_error_text();
        ASSERT_EQ(open_stream(opened.device, name, &stream), GC_ERR_SUCCESS) << last_error_text();
        // The announced buffers point into these vectors, so they must not be resized or freed
        // until stop_streaming has revoked the buffers.
        memory.assign(count, std::vector<uint8_t>(size));
        for (auto& bytes : memory) {
            BUFFER_HANDLE buffer = nullptr;
            ASSERT_EQ(announce(stream, bytes.data(), bytes.size(), nullptr, &buffer), GC_ERR_SUCCESS)
                << last_error_text();
            ASSERT_EQ(queue(stream, buffer), GC_ERR_SUCCESS) << last_error_text();
            buffers.push_back(buffer);
        }
        // The event is registered before the acquisition starts, so the handle next_buffer waits
        // on exists before the first frame can arrive.
        ASSERT_EQ(register_event(stream, EVENT_NEW_BUFFER, &new_buffer), GC_ERR_SUCCESS) << last_error_text();
        // The host side starts before the camera is told to send. In the opposite order the first
        // frames could arrive while nothing is ready to receive them.
        ASSERT_EQ(start(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS) << last_error_text();
        uint32_t one = 1;
        length = sizeof one;
        ASSERT_EQ(write_port(opened.remote, u3v::feature::acquisition_start, &one, &length), GC_ERR_SUCCESS);
    }

    // Waits at most ten seconds for a filled buffer. A timeout and any other error both give an
    // empty result, so callers print the last error text to tell them apart. The buffer stays with
    // the caller until it is queued again.
    std::optional<BUFFER_HANDLE> next_buffer()
    {
        EVENT_NEW_BUFFER_DATA record{};
        size_t size = sizeof record;
        if (event_data(new_buffer, &record, &size, 10000) != GC_ERR_SUCCESS)
            return std::nullopt;
        return record.BufferHandle;
    }

    // The order matters: the acquisition ends, the flush takes the buffers out of the queues, and
    // only then are they revoked, because GenTL does not let a queued buffer be revoked. The
    // stream is closed last, while the memory behind the buffers still exists.
    void stop_streaming()
    {
        EXPECT_EQ(stop(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS) << last_error_text();
        EXPECT_EQ(flush(stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
        for (BUFFER_HANDLE buffer : buffers)
            EXPECT_EQ(revoke(stream, buffer, nullptr, nullptr), GC_ERR_SUCCESS) << last_error_text();
        EXPECT_EQ(close_stream(stream), GC_ERR_SUCCESS) << last_error_text();
    }

    // T must have the size and meaning of the value the command returns, because its bytes are
    // filled in directly. A failed query is reported but does not stop the test, and the caller
    // then normally sees a zero value.
    template <typename T>
    T buffer_value(BUFFER_HANDLE buffer, BUFFER_INFO_CMD command)
    {
        T value{};
        size_t size = sizeof value;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        EXPECT_EQ(buffer_info(stream, buffer, command, &type, &value, &size), GC_ERR_SUCCESS) << command;
        return value;
    }

    DS_HANDLE stream = nullptr;
    EVENT_HANDLE new_buffer = nullptr;
    // When the outer vector grows, the inner vectors are moved and their heap blocks keep their
    // addresses. A test can therefore add more buffers while earlier ones are already announced.
    std::vector<std::vector<uint8_t>> memory;
    std::vector<BUFFER_HANDLE> buffers;
};

// The picture is compared byte for byte with the pipeline's own output for the same block. The
// test thus checks that the frame, its id and the settings stay matched on their way through the
// service and the producer; it does not judge the conversion itself.
TEST_F(processed_stream, a_polarization_camera_delivers_the_pipelines_bgra8_conversion_of_its_pattern)
{
    const usb_camera::camera_options options = polarization_camera_options();
    usb_camera::camera& camera = emulated_bus().add_camera(options);
    opened_camera opened;
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, opened));

    // The consumer turns the processed formats on in the camera's document.
    auto* enable = dynamic_cast<GenICam::IBoolean*>(opened.document->find_node("ProcessedPixelFormatsEnable"));
    auto* payload_size = dynamic_cast<GenICam::IInteger*>(opened.document->find_node("PayloadSize"));
    ASSERT_NE(enable, nullptr);
    ASSERT_NE(payload_size, nullptr);
    // The processed format is turned on before the buffers are made, because it decides how large
    // a delivered frame is. Here 64 x 32 pixels become 32 x 16 at four bytes each, or 2048 bytes.
    ASSERT_FALSE(enable->set_val(true, 0)) << service->standard_output();
    const size_t output_size = size_t{camera_width / 2} * (camera_height / 2) * 4;
    EXPECT_EQ(payload_size->get_val(0).value_or(0), static_cast<int64_t>(output_size));
    // The camera's own register must still hold the raw format. Turning the feature on changes
    // what the consumer receives, while the camera goes on sending polarized Mono8 for the host to
    // convert.
    EXPECT_EQ(camera.read_u32(u3v::feature::pixel_format).value_or(0), u3v::pixel_format::polarized_mono8);

    ASSERT_NO_FATAL_FAILURE(start_streaming(opened, 4, output_size));
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        const auto buffer = next_buffer();
        ASSERT_TRUE(buffer.has_value()) << last_error_text() << service->standard_output();
        EXPECT_EQ(buffer_value<uint64_t>(*buffer, BUFFER_INFO_PIXELFORMAT), bgra8);
        EXPECT_EQ(buffer_value<size_t>(*buffer, BUFFER_INFO_WIDTH), camera_width / 2);
        EXPECT_EQ(buffer_value<size_t>(*buffer, BUFFER_INFO_HEIGHT), camera_height / 2);
        // The frame id selects the pattern for the expected picture, so the comparison stays right
        // even if the first delivered block has another number or a block is skipped.
        const auto block_id = buffer_value<uint64_t>(*buffer, BUFFER_INFO_FRAMEID);
        auto* base = buffer_value<uint8_t*>(*buffer, BUFFER_INFO_BASE);
        ASSERT_NE(base, nullptr);
        // The pixels are copied while the buffer still belongs to the test. Once it is queued
        // again at the end of the loop, the producer may write the next frame into the same
        // memory.
        const std::vector<uint8_t> received(base, base + output_size);
        EXPECT_EQ(received, expected_conversion(options, block_id)) << "block " << block_id;
        // The pattern moves with the block: the pixels are this frame's, not a constant image.
        EXPECT_NE(received, expected_conversion(options, block_id + 1));
        ASSERT_EQ(queue(stream, *buffer), GC_ERR_SUCCESS) << last_error_text();
    }
    stop_streaming();
    close_camera(opened);
}

// A consumer buffer too small for the converted frame never holds back the
// good buffers queued before it: the input pool is last in, first out, so it
// lies on top of them. Queued before the start, the start is refused with the
// size the converted frame needs; queued while acquiring, the buffer is
// refused at once with that size; put into the pool by a flush, the delivery
// passes it over and it stays queued, unfilled.
TEST_F(processed_stream, a_buffer_too_small_for_the_converted_frame_never_starves_the_others)
{
    const usb_camera::camera_options options = polarization_camera_options();
    usb_camera::camera& camera = emulated_bus().add_camera(options);
    opened_camera opened;
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, opened));
    auto* enable = dynamic_cast<GenICam::IBoolean*>(opened.document->find_node("ProcessedPixelFormatsEnable"));
    ASSERT_NE(enable, nullptr);
    ASSERT_FALSE(enable->set_val(true, 0)) << service->standard_output();
    const size_t output_size = size_t{camera_width / 2} * (camera_height / 2) * 4;
    // Large enough for the camera's raw frame (one byte a pixel), not for the
    // converted one: the size that counts is the output's.
    const size_t small_size = output_size / 2;
    ASSERT_GE(small_size, size_t{camera_width} * camera_height / 2);
    // The whole error text is compared, so a change to its wording in the producer has to be made
    // here as well. With these sizes it names 1024 bytes as given and 2048 bytes as needed.
    const std::string refusal = fmt::format(
        "Failed to queue buffer of {} bytes, expected a buffer of at least {} bytes.", small_size, output_size);

    char name[256] = {};
    size_t length = sizeof name;
    ASSERT_EQ(stream_id(opened.device, 0, name, &length), GC_ERR_SUCCESS) << last_error_text();
    ASSERT_EQ(open_stream(opened.device, name, &stream), GC_ERR_SUCCESS) << last_error_text();
    // Each call adds one memory block and one handle. The handle is returned without being queued,
    // so each part of the test can decide when and how it enters the input pool.
    const auto announce_one = [&](size_t size) {
        memory.emplace_back(size);
        BUFFER_HANDLE buffer = nullptr;
        EXPECT_EQ(announce(stream, memory.back().data(), size, nullptr, &buffer), GC_ERR_SUCCESS)
            << last_error_text();
        buffers.push_back(buffer);
        return buffer;
    };
    // Each part starts from an empty pool: what it announced goes at its end.
    const auto revoke_announced = [&] {
        // Buffers still in a queue cannot be revoked, so the flush has to come first. It also
        // takes out buffers that were delivered but not queued again.
        EXPECT_EQ(flush(stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS) << last_error_text();
        for (BUFFER_HANDLE buffer : buffers)
            EXPECT_EQ(revoke(stream, buffer, nullptr, nullptr), GC_ERR_SUCCESS) << last_error_text();
        // The handles are invalid once revoked, so they are forgotten here; otherwise the next
        // part would revoke them a second time. The memory blocks stay until the test ends, which
        // does no harm as nothing refers to them.
        buffers.clear();
    };
    // One registration serves both cases below, because the stream stays open between them and
    // only the acquisition is started and stopped.
    ASSERT_EQ(register_event(stream, EVENT_NEW_BUFFER, &new_buffer), GC_ERR_SUCCESS) << last_error_text();

    {
        SCOPED_TRACE("queued before the start");
        const BUFFER_HANDLE good = announce_one(output_size);
        const BUFFER_HANDLE small = announce_one(small_size);
        ASSERT_EQ(queue(stream, good), GC_ERR_SUCCESS) << last_error_text();
        ASSERT_EQ(queue(stream, small), GC_ERR_SUCCESS) << last_error_text();
        // The result is kept because two things depend on it: the check for the refusal, and the
        // stop that is needed if the start went through after all. Without that stop the buffers
        // would be revoked during a running acquisition.
        const GC_ERROR started = start(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
        EXPECT_EQ(started, GC_ERR_INVALID_BUFFER);
        EXPECT_EQ(last_error_text(), refusal);
        if (started == GC_ERR_SUCCESS) {
            EXPECT_EQ(stop(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS) << last_error_text();
        }
        revoke_announced();
    }

    enum class entry { queued_one_by_one, flushed_to_the_input_pool };
    struct small_buffer_case {
        const char* name;
        entry way;
    };
    const small_buffer_case cases[] = {{"queued one by one while acquiring", entry::queued_one_by_one},
                                       {"flushed to the input pool while acquiring", entry::flushed_to_the_input_pool}};
    for (const small_buffer_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two good buffers queued for the start, then two more good ones and,
        // last, the small one, before the camera sends its first frame.
        std::vector<BUFFER_HANDLE> good;
        for (int i = 0; i < 2; ++i) {
            good.push_back(announce_one(output_size));
            ASSERT_EQ(queue(stream, good.back()), GC_ERR_SUCCESS) << last_error_text();
        }
        // These two and the small buffer are announced before the start but not queued. The start
        // therefore meets only the two good buffers and succeeds, and the others enter the pool
        // while the acquisition is running.
        std::vector<BUFFER_HANDLE> later = {announce_one(output_size), announce_one(output_size)};
        const BUFFER_HANDLE small = announce_one(small_size);
        ASSERT_EQ(start(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS) << last_error_text();
        if (c.way == entry::queued_one_by_one) {
            for (const BUFFER_HANDLE buffer : later)
                EXPECT_EQ(queue(stream, buffer), GC_ERR_SUCCESS) << last_error_text();
            EXPECT_EQ(queue(stream, small), GC_ERR_INVALID_BUFFER);
            EXPECT_EQ(last_error_text(), refusal);
            // A refused queue call must leave the buffer unqueued, not half accepted in the pool.
            EXPECT_EQ(buffer_value<bool8_t>(small, BUFFER_INFO_IS_QUEUED), 0);
        } else {
            // The flush moves every announced buffer that is not queued into the input pool in one
            // call, the two later good ones and the small one together. It is expected to succeed
            // even though the small buffer is too small for a frame.
            EXPECT_EQ(flush(stream, ACQ_QUEUE_UNQUEUED_TO_INPUT), GC_ERR_SUCCESS) << last_error_text();
        }
        // The camera starts only now, so that even its first frame meets the complete pool with
        // the small buffer in it.
        uint32_t one = 1;
        length = sizeof one;
        ASSERT_EQ(write_port(opened.remote, u3v::feature::acquisition_start, &one, &length), GC_ERR_SUCCESS);
        // Four good buffers, four converted frames.
        std::vector<BUFFER_HANDLE> delivered;
        // The delivered buffers are not queued again, so four arrivals need four different
        // buffers: the two queued before the start and the two added later. If the small one
        // blocked the pool, fewer than four frames would arrive.
        for (int frame = 0; frame < 4; ++frame) {
            const auto buffer = next_buffer();
            ASSERT_TRUE(buffer.has_value()) << "frame " << frame << " of 4 did not arrive; "
                                            << camera.frames_sent() << " sent by the camera";
            EXPECT_EQ(buffer_value<uint64_t>(*buffer, BUFFER_INFO_PIXELFORMAT), bgra8);
            delivered.push_back(*buffer);
        }
        EXPECT_EQ(std::ranges::find(delivered, small), delivered.end());
        // After the flush the small buffer is still queued, because the delivery only passed it
        // over. In the other case its queue call was refused, so it was not queued at any time.
        EXPECT_EQ(buffer_value<bool8_t>(small, BUFFER_INFO_IS_QUEUED),
                  c.way == entry::flushed_to_the_input_pool ? 1 : 0);
        // The camera is stopped before the stream, so the next case again begins with a camera
        // that sends nothing until its pool is ready.
        ASSERT_EQ(write_port(opened.remote, u3v::feature::acquisition_stop, &one, &length), GC_ERR_SUCCESS);
        EXPECT_EQ(stop(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS) << last_error_text();
        revoke_announced();
    }
    // The stream is closed directly instead of through stop_streaming, because each case has
    // already stopped the acquisition and revoked its buffers.
    EXPECT_EQ(close_stream(stream), GC_ERR_SUCCESS) << last_error_text();
    close_camera(opened);
}

// Each value past a limit is written straight to the stream's port, and the start must then fail
// with an error that names the feature. At the end the same stream and the same queued buffers
// must still deliver a frame, which shows that the refusals left the stream usable.
TEST_F(processed_stream, transfer_settings_written_past_their_limits_refuse_the_start_before_anything_is_made)
{
    const usb_camera::camera_options options = polarization_camera_options();
    emulated_bus().add_camera(options);
    opened_camera opened;
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, opened));
    // Processed formats on: the start makes one internal buffer of a whole
    // payload per pending frame, so the pending count sizes an allocation.
    auto* enable = dynamic_cast<GenICam::IBoolean*>(opened.document->find_node("ProcessedPixelFormatsEnable"));
    ASSERT_NE(enable, nullptr);
    ASSERT_FALSE(enable->set_val(true, 0)) << service->standard_output();
    const size_t output_size = size_t{camera_width / 2} * (camera_height / 2) * 4;

    char name[256] = {};
    size_t length = sizeof name;
    ASSERT_EQ(stream_id(opened.device, 0, name, &length), GC_ERR_SUCCESS) << last_error_text();
    ASSERT_EQ(open_stream(opened.device, name, &stream), GC_ERR_SUCCESS) << last_error_text();
    // This adapter works on the stream's port, not on the camera's. The stream has a document of
    // its own, and it is bound to this adapter, so the adapter has to outlive it.
    gentl_test::gentl_port_adapter stream_adapter(read_port, write_port, stream);
    const std::string text = stream_adapter.read_document(port_url);
    std::unique_ptr<GenICam::IGenICamDoc> document = GenICam::create_genicam_doc(text, 0);
    ASSERT_NE(document, nullptr) << text;
    ASSERT_FALSE(dynamic_cast<GenICam::IPort&>(*document->find_node("StreamPort")).bind(&stream_adapter, 0));
    auto* pending = dynamic_cast<GenICam::IInteger*>(document->find_node("USBStreamMaxPendingFrameCount"));
    ASSERT_NE(pending, nullptr);
    // The feature shows its bound; a raw port write is not held to it.
    EXPECT_EQ(pending->get_max(0).value_or(-1), 256);
    // The registers' addresses as the stream's document gives them.
    const auto address_of = [&](std::string_view register_name) -> uint64_t {
        // The closing quote is part of the search, so a name does not match a longer one that
        // begins with it. The first Address tag after the name is taken, which relies on the node
        // carrying its own address.
        const size_t node = text.find(fmt::format("Name=\"{}\"", register_name));
        const size_t tag = text.find("<Address>", node);
        // A search that starts past the end finds nothing, so a missing name also leaves the tag
        // unfound. Zero stands for either failure, and the assertions below reject it before
        // anything is written.
        if (node == std::string::npos || tag == std::string::npos)
            return 0;
        // Base 0 lets the number be hexadecimal with its 0x prefix or plain decimal. The
        // conversion stops by itself at the tag that follows the digits.
        return std::strtoull(text.c_str() + tag + std::string_view("<Address>").size(), nullptr, 0);
    };
    const uint64_t pending_register = address_of("USBStreamMaxPendingFrameCount_Register");
    const uint64_t transfer_register = address_of("USBStreamMaxPayloadTransferSize_Register");
    ASSERT_NE(pending_register, 0u);
    ASSERT_NE(transfer_register, 0u);
    const auto write_raw = [&](uint64_t address, uint32_t value) {
        size_t size = sizeof value;
        return write_port(stream, address, &value, &size);
    };

    // The buffers are queued once, before the refused starts, and are not queued again for the
    // good one. The final delivery therefore also depends on a refused start leaving the input
    // pool as it was.
    memory.assign(4, std::vector<uint8_t>(output_size));
    for (auto& bytes : memory) {
        BUFFER_HANDLE buffer = nullptr;
        ASSERT_EQ(announce(stream, bytes.data(), bytes.size(), nullptr, &buffer), GC_ERR_SUCCESS) << last_error_text();
        ASSERT_EQ(queue(stream, buffer), GC_ERR_SUCCESS) << last_error_text();
        buffers.push_back(buffer);
    }
    struct refused_case {
        const char* feature;
        uint64_t address;
        uint32_t value;
    };
    // The pending count is tried one above its limit of 256 and at the largest 32-bit value, so
    // both a near miss and an extreme are covered. The transfer size is tried far too small and
    // far too large.
    const refused_case cases[] = {
        {"USBStreamMaxPendingFrameCount", pending_register, 0xFFFFFFFFu},
        {"USBStreamMaxPendingFrameCount", pending_register, 257},
        {"USBStreamMaxPayloadTransferSize", transfer_register, 1},
        {"USBStreamMaxPayloadTransferSize", transfer_register, 0xFFFFFFFFu},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(fmt::format("{} = {}", c.feature, c.value));
        // The write itself must succeed: the port accepts the value, and only the start checks it.
        // That is why the start has to refuse it before sizing any memory by it.
        ASSERT_EQ(write_raw(c.address, c.value), GC_ERR_SUCCESS) << last_error_text();
        const GC_ERROR started = start(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
        EXPECT_EQ(started, GC_ERR_INVALID_VALUE);
        EXPECT_NE(last_error_text().find(c.feature), std::string::npos) << last_error_text();
        // If a start went through unexpectedly, it is stopped here so that the next case does not
        // fail merely because an acquisition is already running.
        if (started == GC_ERR_SUCCESS) {
            EXPECT_EQ(stop(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS) << last_error_text();
        }
        // 0: the channel's default again.
        ASSERT_EQ(write_raw(c.address, 0), GC_ERR_SUCCESS) << last_error_text();
    }

    // Refused starts left nothing behind: the stream starts and delivers.
    ASSERT_FALSE(pending->set_val(256, 0));
    ASSERT_EQ(register_event(stream, EVENT_NEW_BUFFER, &new_buffer), GC_ERR_SUCCESS) << last_error_text();
    // The pending count now stands exactly at its limit. Together with the refused 257 this fixes
    // the edge: 256 is accepted and one more is not.
    ASSERT_EQ(start(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS) << last_error_text();
    uint32_t one = 1;
    length = sizeof one;
    ASSERT_EQ(write_port(opened.remote, u3v::feature::acquisition_start, &one, &length), GC_ERR_SUCCESS);
    const auto buffer = next_buffer();
    ASSERT_TRUE(buffer.has_value()) << last_error_text() << service->standard_output();
    EXPECT_EQ(buffer_value<uint64_t>(*buffer, BUFFER_INFO_PIXELFORMAT), bgra8);
    // The stream's document is released before stop_streaming closes the stream, because its nodes
    // read and write through that stream's port.
    document.reset();
    stop_streaming();
    close_camera(opened);
}

// The test waits until both exposure and gain have risen above their starting values, then takes
// twenty more frames and requires the last five samples to be equal. It checks the direction and
// the settling, not particular target values.
TEST_F(processed_stream, continuous_automatics_raise_exposure_and_gain_of_a_camera_in_a_dark_scene)
{
    usb_camera::camera_options options;
    options.serial_number = "AUTO0001";
    options.width = 128;
    options.height = 96;
    options.pixel_format = u3v::pixel_format::bayer_rg8;
    options.pattern_dim_shift = 4;  // pixel values 0..15 of 255
    usb_camera::camera& camera = emulated_bus().add_camera(options);
    opened_camera opened;
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, opened));

    // The value is read from the emulated camera itself, not through the producer, so it shows
    // what really reached the device. The register holds the bits of a float; a failed read would
    // show up as 0.0.
    const auto camera_float = [&](uint64_t address) {
        return std::bit_cast<float>(camera.read_u32(address).value_or(0));
    };
    const auto write_float = [&](uint64_t address, float value) {
        const auto bits = std::bit_cast<uint32_t>(value);
        size_t size = sizeof bits;
        return write_port(opened.remote, address, &bits, &size);
    };
    // Low starting values are written before the automatics are switched on. They leave room for a
    // rise and give the later comparisons a known first sample.
    ASSERT_EQ(write_float(u3v::feature::exposure_time, 1000.0F), GC_ERR_SUCCESS);
    ASSERT_EQ(write_float(u3v::feature::gain, 0.0F), GC_ERR_SUCCESS);
    for (const char* name : {"ExposureAuto", "GainAuto"}) {
        auto* mode = dynamic_cast<GenICam::IEnumeration*>(opened.document->find_node(name));
        ASSERT_NE(mode, nullptr) << name;
        ASSERT_FALSE(mode->set_val(mode->get_entry_by_name("Continuous"), 0)) << name;
    }

    const size_t payload = size_t{options.width} * options.height;
    ASSERT_NO_FATAL_FAILURE(start_streaming(opened, 4, payload));
    // Sampled after each frame.
    std::vector<float> exposures{camera_float(u3v::feature::exposure_time)};
    // The first element is read before any frame is taken. It stays at the front of the vector,
    // and each later sample is compared with it.
    std::vector<float> gains{camera_float(u3v::feature::gain)};
    // The loop goes on while either value has not yet risen, and 150 frames is its upper limit. If
    // the limit is reached, the checks at the end report the failure along with both series.
    for (int frame = 0; frame < 150 && (exposures.back() <= exposures.front() || gains.back() <= gains.front());
         ++frame) {
        const auto buffer = next_buffer();
        ASSERT_TRUE(buffer.has_value()) << last_error_text() << service->standard_output();
        ASSERT_EQ(queue(stream, *buffer), GC_ERR_SUCCESS) << last_error_text();
        exposures.push_back(camera_float(u3v::feature::exposure_time));
        gains.push_back(camera_float(u3v::feature::gain));
    }
    // Then they settle: the scene stays dark and the limits hold them.
    const size_t risen = exposures.size();
    for (int frame = 0; frame < 20; ++frame) {
        const auto buffer = next_buffer();
        ASSERT_TRUE(buffer.has_value()) << last_error_text() << service->standard_output();
        ASSERT_EQ(queue(stream, *buffer), GC_ERR_SUCCESS) << last_error_text();
        exposures.push_back(camera_float(u3v::feature::exposure_time));
        gains.push_back(camera_float(u3v::feature::gain));
    }
    stop_streaming();
    // This makes sure that the last five samples come from the settling frames alone. If the rise
    // ended with 11 samples, the twenty further frames bring the count to 31, well above 16.
    ASSERT_GT(exposures.size(), risen + 5);
    const auto trace = [&] {
        return fmt::format("exposures {}; gains {}", fmt::join(exposures, " "), fmt::join(gains, " "));
    };
    // Exact comparison of floats is right here: if nobody writes the register between two samples,
    // its bits are the same.
    EXPECT_TRUE(std::all_of(exposures.end() - 5, exposures.end(), [&](float v) { return v == exposures.back(); }))
        << trace();
    EXPECT_TRUE(std::all_of(gains.end() - 5, gains.end(), [&](float v) { return v == gains.back(); })) << trace();
    EXPECT_GT(exposures.back(), exposures.front()) << trace();
    EXPECT_GT(gains.back(), gains.front()) << trace();
    // Not checked step by step: the loop runs a frame or two behind the
    // camera, so on a loaded machine a pass may still work from a value the
    // service has since replaced and write a step back once.
    close_camera(opened);
}

TEST_F(processed_stream, white_balance_once_ends_with_its_event_at_the_consumer)
{
    // Both addresses lie in the camera's scratch memory. The three ratios take four bytes each
    // from offset 0x10, at 0x10, 0x14 and 0x18, so they stay clear of the selector and well inside
    // the 0x100 bytes requested below.
    constexpr uint64_t selector_address = u3v::layout::scratch_base;
    constexpr uint64_t ratio_address = u3v::layout::scratch_base + 0x10;
    constexpr uint16_t balance_white_auto_done = 0x8302;
    // The colour description over the camera's own pixel-format register; the
    // balance ratios are plain camera memory.
    const std::string pixel_format_nodes = fmt::format(
        R"(  <Enumeration Name="PixelFormat" NameSpace="Standard"><EnumEntry Name="BayerRG8"><Value>{}</Value></EnumEntry><pValue>PixelFormatReg</pValue></Enumeration>
  <IntReg Name="PixelFormatReg"><Address>0x{:X}</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
)",
        u3v::pixel_format::bayer_rg8, u3v::feature::pixel_format);
    usb_camera::camera_options options;
    options.serial_number = "BALANCE1";
    options.width = 128;
    options.height = 96;
    options.pixel_format = u3v::pixel_format::bayer_rg8;
    options.scratch_size = 0x100;
    options.description = usb_camera::description_file{
        "colour.xml", software_prop_test::colour_camera_xml(pixel_format_nodes, selector_address, ratio_address)};
    usb_camera::camera& camera = emulated_bus().add_camera(options);
    // Each of the three ratios starts at 1.0, written into the camera's memory before the service
    // opens it. The balance then begins from neutral values in plain memory that has no defaults
    // of its own.
    for (uint64_t channel = 0; channel < 3; ++channel) {
        const auto one = std::bit_cast<std::array<uint8_t, 4>>(1.0F);
        ASSERT_EQ(camera.write_memory(ratio_address + 4 * channel, one), u3v::status::success);
    }
    opened_camera opened;
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, opened));
    EVENT_HANDLE remote_event = nullptr;
    // The registration comes before the balance is requested, so the event that ends the run
    // cannot be sent before the consumer listens for it.
    ASSERT_EQ(register_event(opened.device, EVENT_REMOTE_DEVICE, &remote_event), GC_ERR_SUCCESS)
        << last_error_text();
    auto* mode = dynamic_cast<GenICam::IEnumeration*>(opened.document->find_node("BalanceWhiteAuto"));
    ASSERT_NE(mode, nullptr);
    ASSERT_FALSE(mode->set_val(mode->get_entry_by_name("Once"), 0));

    ASSERT_NO_FATAL_FAILURE(start_streaming(opened, 4, size_t{options.width} * options.height));
    std::vector<uint16_t> event_ids;
    // The loop ends as soon as the event has been seen and gives up after 150 frames. Buffers are
    // queued again on each pass because the balance needs a steady flow of pictures to work on.
    for (int frame = 0; frame < 150 && std::ranges::find(event_ids, balance_white_auto_done) == event_ids.end();
         ++frame) {
        const auto buffer = next_buffer();
        ASSERT_TRUE(buffer.has_value()) << last_error_text() << service->standard_output();
        ASSERT_EQ(queue(stream, *buffer), GC_ERR_SUCCESS) << last_error_text();
        std::array<unsigned char, 576> packet{};
        size_t size = packet.size();
        // A timeout of zero takes the events that are already there and returns at once, so
        // waiting for events does not hold up the frames. The size is restored after each event
        // because the call replaces it with the length of the packet.
        while (event_data(remote_event, packet.data(), &size, 0) == GC_ERR_SUCCESS) {
            uint16_t id = 0;
            // The event id is the two bytes at offset 14 of the packet. They are copied out
            // because the byte array gives no guarantee that a 16-bit read at that place would be
            // valid.
            std::memcpy(&id, packet.data() + 14, sizeof id);
            event_ids.push_back(id);
            size = packet.size();
        }
    }
    stop_streaming();
    EXPECT_NE(std::ranges::find(event_ids, balance_white_auto_done), event_ids.end()) << service->standard_output();
    EXPECT_EQ(unregister_event(opened.device, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
    close_camera(opened);
}

// The frame ids of eight buffers are collected on one side and the ids read from the ExposureEnd
// events on the other. Each buffer's id must appear among the events; events for further frames
// are allowed, since the camera goes on sending.
TEST_F(processed_stream, exposure_end_events_read_through_the_document_name_the_frames_they_belong_to)
{
    usb_camera::camera_options options;
    options.serial_number = "EVFRAME1";
    options.width = 64;
    options.height = 32;
    emulated_bus().add_camera(options);
    opened_camera opened;
    ASSERT_NO_FATAL_FAILURE(open_camera(options.serial_number, opened));
    EVENT_HANDLE remote_event = nullptr;
    ASSERT_EQ(register_event(opened.device, EVENT_REMOTE_DEVICE, &remote_event), GC_ERR_SUCCESS)
        << last_error_text();
    auto* selector = dynamic_cast<GenICam::IEnumeration*>(opened.document->find_node("EventSelector"));
    auto* notification = dynamic_cast<GenICam::IEnumeration*>(opened.document->find_node("EventNotification"));
    auto* event_frame_id = dynamic_cast<GenICam::IInteger*>(opened.document->find_node("EventExposureEndFrameID"));
    ASSERT_TRUE(selector != nullptr && notification != nullptr && event_frame_id != nullptr);
    // The selector is set first because the notification switch applies to the event it currently
    // selects.
    ASSERT_FALSE(selector->set_val(selector->get_entry_by_name("ExposureEnd"), 0));
    ASSERT_FALSE(notification->set_val(notification->get_entry_by_name("On"), 0));

    // Each ExposureEnd event the consumer takes is given to the document as
    // a GenICam client does: its data (EVENT_DATA_VALUE) for its id.
    std::vector<int64_t> event_frame_ids;
    // Takes events until none arrives within the timeout. The timeout counts for each wait and not
    // for the whole call. It returns nothing so that ASSERT can be used inside, and its callers
    // wrap it to stop the test on a failure.
    const auto take_events = [&](uint64_t timeout_ms) {
        std::array<unsigned char, 576> packet{};
        size_t size = packet.size();
        while (event_data(remote_event, packet.data(), &size, timeout_ms) == GC_ERR_SUCCESS) {
            uint64_t id = 0;
            size_t id_size = sizeof id;
            INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
            ASSERT_EQ(event_data_info(remote_event, packet.data(), size, EVENT_DATA_NUMID, &type, &id, &id_size),
                      GC_ERR_SUCCESS);
            std::array<std::byte, 576> value{};
            size_t value_size = value.size();
            ASSERT_EQ(event_data_info(remote_event, packet.data(), size, EVENT_DATA_VALUE, &type, value.data(),
                                      &value_size),
                      GC_ERR_SUCCESS)
                << last_error_text();
            // The capacity is restored only after both queries, which need the packet's real
            // length, but before the event may be skipped. Otherwise the next call would see a
            // buffer as short as the last packet.
            size = packet.size();
            if (id != u3v::event_id::exposure_end)
                continue;
            ASSERT_TRUE(opened.document->deliver_event(id, std::span(value.data(), value_size)));
            // The node is read right after the delivery, before another event can replace the data
            // the document holds for it.
            const auto frame_id = event_frame_id->get_val(0);
            ASSERT_TRUE(frame_id.has_value());
            event_frame_ids.push_back(*frame_id);
        }
    };

    const usb_camera::image_format format{options.width, options.height, options.pixel_format};
    ASSERT_NO_FATAL_FAILURE(start_streaming(opened, 4, usb_camera::payload_size(format)));
    std::vector<int64_t> frame_ids;
    for (int frame = 0; frame < 8; ++frame) {
        const auto buffer = next_buffer();
        ASSERT_TRUE(buffer.has_value()) << last_error_text() << service->standard_output();
        // The id is read before the buffer is queued again, since after that the buffer may
        // already belong to another frame.
        frame_ids.push_back(static_cast<int64_t>(buffer_value<uint64_t>(*buffer, BUFFER_INFO_FRAMEID)));
        ASSERT_EQ(queue(stream, *buffer), GC_ERR_SUCCESS) << last_error_text();
        ASSERT_NO_FATAL_FAILURE(take_events(0));
    }
    // A frame's event may come after the frame: the last ones are waited for.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    // The comparison needs sorted ranges, and the sets provide that as well as removing
    // duplicates. The loop ends once each frame id has its event or the fifteen seconds have
    // passed; each pass waits up to 100 ms for an event, so it does not spin.
    while (!std::ranges::includes(std::set(event_frame_ids.begin(), event_frame_ids.end()),
                                  std::set(frame_ids.begin(), frame_ids.end())) &&
           std::chrono::steady_clock::now() < deadline)
        ASSERT_NO_FATAL_FAILURE(take_events(100));
    stop_streaming();
    const std::set<int64_t> taken(event_frame_ids.begin(), event_frame_ids.end());
    // The missing ids are listed instead of only being counted, so a failure shows which frames
    // had no event.
    std::vector<int64_t> unnamed;
    std::ranges::copy_if(frame_ids, std::back_inserter(unnamed),
                         [&](int64_t frame_id) { return !taken.contains(frame_id); });
    // Only the first eight event ids go into the message. The smaller of the two counts is used
    // because asking a span for more elements than it has is undefined behaviour.
    const auto first_named = std::span(event_frame_ids).first(std::min<size_t>(event_frame_ids.size(), 8));
    EXPECT_TRUE(unnamed.empty()) << fmt::format("frames no event named: {}; the first events named {:#x} ({} events)",
                                                fmt::join(unnamed, ", "), fmt::join(first_named, ", "),
                                                event_frame_ids.size());
    // The event is unregistered while the device is still open, as its registration belongs to the
    // device handle.
    EXPECT_EQ(unregister_event(opened.device, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
    close_camera(opened);
}

} // namespace
