// A stream fed frame by frame: which frames reach the consumer, which go back
// to the input pool and are counted, what the drop statistics answer, and
// the chunk copy behind a converted image.
#include "gds_gentl_producer/device_data_stream_base.h"

#include "gds_gentl_producer/module_document.h"
#include "gds_helper/fourcc.h"
#include "gds_gentl_producer/producer_device_base.h"
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/iboolean.h"
#include "genicam_parser/icategory.h"
#include "genicam_parser/idevice_port.h"
#include "module_port_adapter.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/iport.h"
#include "gentl_producer/ProducerInfoIds.h"
#include "img_pipe/img_descriptor.h"

#include "offline_device.h"
#include "pixel_formats.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using GenTL::Producer::Buffer;
using gds_producer::device_data_stream_base;

using gds_producer_test::mono8;
// Exactly one 8x8 mono8 image, the default frame below, so one more row or some padding is enough
// to exceed it.
constexpr size_t buffer_size = 64;

struct frame {
    std::uint32_t width = 8;
    std::uint32_t height = 8;
    std::uint32_t padding_x = 0;
    std::uint32_t pixel_format = mono8;
};

// Takes a consumer buffer, fills it the way the transport layer would and
// hands it over at once, so it never holds a buffer across a stop or flush.
// Records the acquisition steps the start and stop hooks take.
class feeding_stream final : public device_data_stream_base {
public:
    explicit feeding_stream(gds_producer::producer_device_base& parent)
        : device_data_stream_base(parent, "offline device/Stream0", {1234, 6})
    {
    }
    // The stop has to happen here: once this destructor is done, virtual calls no longer reach
    // this class's stop_stream_channel, so the base class could not run it.
    ~feeding_stream() override
    {
        if (is_acquisition_running())
            (void)StopAcquisition(GenTL::ACQ_STOP_FLAGS_KILL);
    }

    std::uint64_t get_stream_channel_payload_size() override { return buffer_size; }
    GenTL::Error prepare_acquisition() override
    {
        steps += "prepare ";
        return prepare_result;
    }
    GenTL::Error start_stream_channel() override
    {
        // Writes "start?" if the queue mode is not 1 when the channel starts, which makes the
        // comparison of the recorded steps fail.
        steps += device().image_transform_queue_mode() == 1 ? "start " : "start? ";
        return start_result;
    }
    void stop_stream_channel() override { steps += "stop "; }
    void abort_pending_frames() override { steps += "abort "; }
    bool transform_delivered_frame(const img::img_descriptor& source, const img::img_descriptor& destination,
                                   const gds_producer::frame_profiler_info& info) override
    {
        // Without a hook the real conversion runs. With one, no pixel is written and the
        // conversion is reported as not done.
        if (!during_transform)
            return device_data_stream_base::transform_delivered_frame(source, destination, info);
        during_transform();
        return false;
    }

    /// False when no consumer buffer was free.
    bool feed(const frame& sent, std::uint8_t fill_byte)
    {
        // Null once the input pool is empty; the test that feeds a seventh frame into six buffers
        // sees this counted as one underrun.
        Buffer* buffer = take_input_buffer(true);
        if (buffer == nullptr)
            return false;
        // Fills the whole buffer with one value whatever the frame's geometry, so a software
        // adjustment shows up as one new value throughout.
        std::memset(buffer->data, fill_byte, buffer->size);
        // The geometry is taken over unchecked, even where it does not fit the buffer; judging it
        // is the job of deliver_in_place.
        buffer->update_fill_info([&](Buffer::FillInfo& fill) {
            fill.width = sent.width;
            fill.height = sent.height;
            fill.x_padding = sent.padding_x;
            fill.pixel_format = sent.pixel_format;
            fill.data_size = buffer->size;
        });
        deliver_in_place(*buffer);
        // Read after delivery, to catch adjustments made in place. The copy is also taken when the
        // frame was refused and its buffer requeued, so last_delivered alone does not prove a
        // delivery.
        const auto* bytes = static_cast<const std::uint8_t*>(buffer->data);
        last_delivered.assign(bytes, bytes + buffer->size);
        return true;
    }

    /// Runs in place of the image transform, with the destination buffer
    /// between its take from the input pool and its delivery.
    std::function<void()> during_transform;

    // Names of the hooks in call order, each followed by a space. Tests clear it before the part
    // they want to look at.
    std::string steps;
    /// The bytes of the last buffer fed, as the consumer receives them.
    std::vector<std::uint8_t> last_delivered;
    // What the two hooks return; left alone, both report success, and a test sets a code to make
    // that step fail.
    GenTL::Error prepare_result;
    GenTL::Error start_result;
};

// Gives each test a stream with six buffers announced and queued, but with acquisition not yet
// started.
class device_data_stream_base_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Six is the announce minimum the stream reports, so one buffer less makes
        // StartAcquisition fail.
        for (size_t index = 0; index < 6; ++index) {
            GenTL::BUFFER_HANDLE handle = nullptr;
            ASSERT_EQ(stream->AllocAndAnnouceBuffer(buffer_size, nullptr, &handle).code, 0);
            ASSERT_EQ(stream->QueueBuffer(handle).code, 0);
            handles.push_back(handle);
        }
    }

    // For commands that answer with 64 bits; the size check catches one that answers with another
    // width. EXPECT is used because ASSERT cannot return from a function that yields a value.
    std::uint64_t info_u64(std::int32_t command)
    {
        GenTL::INFO_DATATYPE type = 0;
        std::uint64_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(stream->GetInfo(static_cast<GenTL::STREAM_INFO_CMD>(command), &type, &value, &size).code, 0);
        EXPECT_EQ(size, sizeof value);
        return value;
    }

    // For the counts that GetInfo answers as size_t, such as the queue lengths and the announce
    // minimum.
    size_t info_size(std::int32_t command)
    {
        GenTL::INFO_DATATYPE type = 0;
        size_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(stream->GetInfo(static_cast<GenTL::STREAM_INFO_CMD>(command), &type, &value, &size).code, 0);
        return value;
    }

    // T has to be the type the command answers with, since its size is passed as the room
    // available: bool8_t for flags, size_t for the filled size, 64 bits for the frame id.
    template <typename T>
    T buffer_info(GenTL::BUFFER_HANDLE handle, std::int32_t command)
    {
        GenTL::INFO_DATATYPE type = 0;
        T value{};
        size_t size = sizeof value;
        EXPECT_EQ(stream->GetBufferInfo(handle, static_cast<GenTL::BUFFER_INFO_CMD>(command), &type, &value, &size).code,
                  0);
        return value;
    }

    // Declared before the stream, which is built on a reference to it. Members are destroyed in
    // reverse order, so the stream is gone before the device.
    std::shared_ptr<gds_producer_test::offline_device> device = std::make_shared<gds_producer_test::offline_device>();
    std::shared_ptr<feeding_stream> stream = std::make_shared<feeding_stream>(*device);
    std::vector<GenTL::BUFFER_HANDLE> handles;
};

TEST_F(device_data_stream_base_test, frames_within_the_buffer_are_delivered_others_requeued_and_counted)
{
    struct case_t {
        const char* name;
        frame sent;
        bool delivered;
    };
    // Traced against 64 bytes: 4x4 with padding 4 needs 3 * 8 + 4 = 28 and fits; 8x9 needs 72 and
    // does not. 8x5 with padding 9 has only 40 image bytes, but its rows are 17 apart, so it needs
    // 4 * 17 + 8 = 76 and is refused as well.
    const std::array cases{
        case_t{"mono8 filling the buffer", {}, true},
        case_t{"mono8 smaller than the buffer", {4, 4, 0, mono8}, true},
        case_t{"mono8 with padding within the buffer", {4, 4, 4, mono8}, true},
        case_t{"one row more than the buffer", {8, 9, 0, mono8}, false},
        case_t{"padded rows past the buffer", {8, 5, 9, mono8}, false},
        case_t{"pixel format 0", {8, 8, 0, 0}, false},
        case_t{"unknown pixel format", {8, 8, 0, 0x01FF7777}, false},
        case_t{"zero width", {0, 8, 0, mono8}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(stream->StartAcquisition(GenTL::ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).code, 0);
        // A refused frame still makes feed return true, because a buffer was free; the counters
        // below tell the two outcomes apart.
        ASSERT_TRUE(stream->feed(c.sent, 0x5A));
        EXPECT_EQ(info_u64(GenTL::STREAM_INFO_NUM_DELIVERED), c.delivered ? 1U : 0U);
        EXPECT_EQ(info_size(GenTL::STREAM_INFO_NUM_AWAIT_DELIVERY), c.delivered ? 1U : 0U);
        // A delivered buffer leaves the input pool and waits for the consumer, 5 + 1; a refused
        // one goes straight back, 6 + 0.
        EXPECT_EQ(info_size(GenTL::STREAM_INFO_NUM_QUEUED), c.delivered ? 5U : 6U);
        EXPECT_EQ(info_u64(GenTL::Producer::STREAM_INFO_VLM_NUM_TRANSMISSION_DROP), c.delivered ? 0U : 1U);
        EXPECT_EQ(info_u64(GenTL::Producer::STREAM_INFO_VLM_NUM_TRANSFORM_QUEUE_OVERRUN), 0U);
        ASSERT_EQ(stream->StopAcquisition(GenTL::ACQ_STOP_FLAGS_DEFAULT).code, 0);
        // Takes the delivered buffer back from the consumer's side, so the next case starts with
        // six queued again.
        ASSERT_EQ(stream->FlushQueue(GenTL::ACQ_QUEUE_ALL_TO_INPUT).code, 0);
    }
}

TEST_F(device_data_stream_base_test, software_adjustments_of_the_settings_block_reach_frames_delivered_in_place)
{
    // The live settings block, not a copy: the changes below are made while acquisition runs and
    // must apply from the next frame on.
    gds_service::device_property_fields& settings = *device->device_settings();
    ASSERT_EQ(stream->StartAcquisition(GenTL::ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).code, 0);

    ASSERT_TRUE(stream->feed({}, 0x5A));
    EXPECT_EQ(stream->last_delivered, std::vector<std::uint8_t>(buffer_size, 0x5A)) << "neutral settings";

    settings.gamma = 2.0f;
    ASSERT_TRUE(stream->feed({}, 0x5A));
    const std::vector<std::uint8_t> adjusted = stream->last_delivered;
    // The exact gamma result is left open. It must differ from the input and, as the input is
    // uniform, be the same in each byte.
    EXPECT_NE(adjusted[0], 0x5A);
    EXPECT_EQ(adjusted, std::vector<std::uint8_t>(buffer_size, adjusted[0]));

    // Gamma stays at 2.0, so unchanged bytes now prove that the switch overrides the adjustment.
    settings.software_transform_enable = 0;
    ASSERT_TRUE(stream->feed({}, 0x5A));
    EXPECT_EQ(stream->last_delivered, std::vector<std::uint8_t>(buffer_size, 0x5A)) << "transform switched off";
    EXPECT_EQ(info_u64(GenTL::STREAM_INFO_NUM_DELIVERED), 3U);
}

TEST_F(device_data_stream_base_test, a_requeued_buffer_is_taken_again_and_the_counts_restart_with_acquisition)
{
    ASSERT_EQ(stream->StartAcquisition(GenTL::ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).code, 0);
    // More broken frames than buffers: each goes back to the pool, so none is lost to the consumer.
    for (int index = 0; index < 10; ++index)
        ASSERT_TRUE(stream->feed({8, 8, 0, 0}, 0));
    // Overruns are reported from outside the delivery path, so the test calls the counter itself.
    // The two statistics must stay apart: 10 and 2, not 12.
    stream->count_transform_queue_overrun();
    stream->count_transform_queue_overrun();
    EXPECT_EQ(info_u64(GenTL::Producer::STREAM_INFO_VLM_NUM_TRANSMISSION_DROP), 10U);
    EXPECT_EQ(info_u64(GenTL::Producer::STREAM_INFO_VLM_NUM_TRANSFORM_QUEUE_OVERRUN), 2U);
    EXPECT_EQ(info_size(GenTL::STREAM_INFO_NUM_QUEUED), 6U);

    for (int index = 0; index < 6; ++index)
        ASSERT_TRUE(stream->feed({}, static_cast<std::uint8_t>(index)));
    // The six frames before it hold the six buffers and no consumer takes them, so this one finds
    // none free. It counts as an underrun, not as a delivery.
    EXPECT_FALSE(stream->feed({}, 0xFF));
    EXPECT_EQ(info_u64(GenTL::STREAM_INFO_NUM_UNDERRUN), 1U);
    EXPECT_EQ(info_u64(GenTL::STREAM_INFO_NUM_DELIVERED), 6U);
    ASSERT_EQ(stream->StopAcquisition(GenTL::ACQ_STOP_FLAGS_DEFAULT).code, 0);
    ASSERT_EQ(stream->FlushQueue(GenTL::ACQ_QUEUE_ALL_TO_INPUT).code, 0);

    // Counters are zeroed by the start, not by the stop or the flush, so a consumer can still read
    // them after a run has ended.
    ASSERT_EQ(stream->StartAcquisition(GenTL::ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).code, 0);
    EXPECT_EQ(info_u64(GenTL::Producer::STREAM_INFO_VLM_NUM_TRANSMISSION_DROP), 0U);
    EXPECT_EQ(info_u64(GenTL::Producer::STREAM_INFO_VLM_NUM_TRANSFORM_QUEUE_OVERRUN), 0U);
    EXPECT_EQ(info_u64(GenTL::STREAM_INFO_NUM_DELIVERED), 0U);
}

TEST_F(device_data_stream_base_test, start_takes_the_stream_channel_and_undoes_each_step_a_later_one_fails)
{
    struct case_t {
        const char* name;
        bool refused;
        std::int32_t prepare_code;
        std::int32_t start_code;
        std::int32_t expected_code;
        const char* steps;
    };
    // A refused channel runs no hook at all. Once the channel is granted, a failure in either
    // later step ends in "stop", even when preparing failed and the channel was never started. The
    // code of the failing step is what the caller gets.
    const std::array cases{
        case_t{"all steps succeed", false, 0, 0, 0, "prepare start "},
        case_t{"the service refuses the channel", true, 0, 0, GenTL::GC_ERR_ACCESS_DENIED, ""},
        case_t{"preparing fails", false, GenTL::GC_ERR_RESOURCE_IN_USE, 0, GenTL::GC_ERR_RESOURCE_IN_USE,
               "prepare stop "},
        case_t{"starting fails", false, 0, GenTL::GC_ERR_IO, GenTL::GC_ERR_IO, "prepare start stop "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stream->steps.clear();
        device->refuse_stream_channel = c.refused;
        // An error with code 0 is a success, so the same lines serve the good and the failing
        // cases.
        stream->prepare_result = GenTL::Error(c.prepare_code, "");
        stream->start_result = GenTL::Error(c.start_code, "");
        EXPECT_EQ(stream->StartAcquisition(GenTL::ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).code, c.expected_code);
        EXPECT_EQ(stream->steps, c.steps);
        EXPECT_EQ(stream->is_acquisition_running(), c.expected_code == 0);
        // The flag locks ImageTransformQueueMode exactly while acquisition runs.
        EXPECT_EQ(device->stream_state_flag(), c.expected_code == 0);
        if (c.expected_code == 0) {
            // Clears the start steps so that the comparison covers the stop alone. A normal stop
            // must not abort pending frames; that belongs to the flush after the loop.
            stream->steps.clear();
            ASSERT_EQ(stream->StopAcquisition(GenTL::ACQ_STOP_FLAGS_DEFAULT).code, 0);
            EXPECT_EQ(stream->steps, "stop ");
            EXPECT_FALSE(device->stream_state_flag());
        }
    }
    // Acquisition is already stopped here, so "abort" can come only from the flush.
    stream->steps.clear();
    ASSERT_EQ(stream->FlushQueue(GenTL::ACQ_QUEUE_ALL_TO_INPUT).code, 0);
    EXPECT_EQ(stream->steps, "abort ");
}

TEST_F(device_data_stream_base_test, the_stream_demands_its_own_announce_minimum)
{
    EXPECT_EQ(info_size(GenTL::STREAM_INFO_BUF_ANNOUNCE_MIN), 6U);
    GenTL::BUFFER_HANDLE revoked = nullptr;
    // Empties the queues first, so that the buffer to revoke is not in use by the stream.
    ASSERT_EQ(stream->FlushQueue(GenTL::ACQ_QUEUE_ALL_DISCARD).code, 0);
    ASSERT_EQ(stream->GetBufferID(0, &revoked).code, 0);
    ASSERT_EQ(stream->RevokeBuffer(revoked, nullptr, nullptr).code, 0);
    // Puts the five remaining buffers back into the input pool. The start then fails for their
    // number, five where six are demanded, and not because they are unqueued.
    ASSERT_EQ(stream->FlushQueue(GenTL::ACQ_QUEUE_UNQUEUED_TO_INPUT).code, 0);
    EXPECT_EQ(stream->StartAcquisition(GenTL::ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).code,
              GenTL::GC_ERR_INVALID_BUFFER);
    // The buffer check comes before the service is asked for the channel, so a failed start leaves
    // nothing to give back.
    EXPECT_EQ(device->stream_channels_granted.load(), 0);
}

TEST_F(device_data_stream_base_test, the_document_reports_the_drop_counts_and_switches_incomplete_frame_dropping)
{
    // Takes the description from the stream itself, so the nodes looked up below are the ones a
    // consumer would find.
    auto text = gds_producer::read_module_document(*stream);
    ASSERT_TRUE(text.has_value()) << text.error().message;
    auto document = GenICam::create_genicam_doc(*text, 0);
    ASSERT_NE(document, nullptr) << *text;
    // Routes the document's register access to the stream, so node values are read from and
    // written to the live module. It must outlive the reads below.
    gentl_test::module_port_adapter adapter(*stream);
    // bind returns an error that converts to true, hence the inverted check; set_val below is
    // checked the same way.
    ASSERT_FALSE(dynamic_cast<GenICam::IPort&>(*document->find_node("StreamPort")).bind(&adapter, 0));

    auto* overruns = dynamic_cast<GenICam::IInteger*>(document->find_node("TransformQueueDropCount"));
    auto* packet_loss = dynamic_cast<GenICam::IInteger*>(document->find_node("StreamPacketLossFrameCount"));
    auto* minimum = dynamic_cast<GenICam::IInteger*>(document->find_node("StreamAnnounceBufferMinimum"));
    auto* drop_incomplete = dynamic_cast<GenICam::IBoolean*>(document->find_node("DropIncompleteFrames"));
    ASSERT_NE(overruns, nullptr);
    ASSERT_NE(packet_loss, nullptr);
    ASSERT_NE(minimum, nullptr);
    ASSERT_NE(drop_incomplete, nullptr);
    EXPECT_NE(dynamic_cast<GenICam::ICategory*>(document->find_node("DataStreamControl")), nullptr);
    EXPECT_NE(dynamic_cast<GenICam::ICategory*>(document->find_node("StreamStatistics")), nullptr);

    // No acquisition is running: the counters can be raised and read in any state, and only a
    // start resets them.
    stream->count_transform_queue_overrun();
    stream->count_transform_queue_overrun();
    stream->count_transmission_drop(3);
    // A failed read turns into -1, which no expected count equals, so an error cannot pass as a
    // value.
    EXPECT_EQ(overruns->get_val(0).value_or(-1), 2);
    EXPECT_EQ(packet_loss->get_val(0).value_or(-1), 3);
    EXPECT_EQ(minimum->get_val(0).value_or(-1), 6);

    // The switch lives in the camera's settings block, shared with the service.
    gds_service::device_property_fields* settings = device->device_settings();
    EXPECT_TRUE(drop_incomplete->get_val(0).value_or(false));
    EXPECT_FALSE(drop_incomplete->set_val(false, 0));
    // Reads the field directly, to show that the node wrote to the shared block and not to a value
    // of its own.
    EXPECT_EQ(gds_producer::producer_device_base::load_field(settings->drop_incomplete_frames), 0U);
    // Changes the field without going through the document. The node must then report the new
    // value, not the false it was last set to.
    gds_producer::producer_device_base::store_field(settings->drop_incomplete_frames, 1U);
    EXPECT_TRUE(drop_incomplete->get_val(0x200).value_or(false));
}

TEST_F(device_data_stream_base_test, the_destructor_stops_a_running_acquisition)
{
    ASSERT_EQ(stream->StartAcquisition(GenTL::ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).code, 0);
    ASSERT_TRUE(stream->feed({}, 1));
    // The fixture holds the only owning pointer, so the destructor runs here, with acquisition on
    // and a delivered buffer outstanding. Nothing is checked afterwards; the test fails by
    // crashing or hanging.
    stream.reset();
}

// A source of 16 image bytes followed by chunk bytes; the image chunk's trailer
// (id, then length) comes first.
struct chunk_case {
    const char* name;
    // Counts the trailer too: 8 bytes of id and length, then the rest. The destination fits when
    // its size is 32 plus this.
    std::uint64_t chunk_length;
    std::uint64_t destination_size; // the destination image is 32 bytes
    // Stores the length in the opposite byte order to the host's. The copy has to recognise it and
    // write the new length in the same order.
    bool swapped_length;
    bool copied;
};

// Describes size bytes as a single row in one plane, so the image ends, and chunk data begins,
// right at data + size.
img::img_descriptor described(std::uint8_t* data, std::int32_t size)
{
    img::img_descriptor descriptor;
    descriptor.fourcc = 1;
    descriptor.width = size;
    descriptor.height = 1;
    descriptor.size = size;
    descriptor.planes[0] = {data, size};
    return descriptor;
}

TEST(device_data_stream_base_chunks, chunk_data_is_copied_only_when_it_ends_the_destination_exactly)
{
    // With 16 chunk bytes only 32 + 16 = 48 is accepted; 52 and 44 are both refused. The cases
    // with four and ten bytes are refused although 32 + 4 = 36 and 32 + 10 = 42 would match
    // exactly, so an exact fit alone is not enough.
    const std::array cases{
        chunk_case{"exact fit, host order length", 16, 48, false, true},
        chunk_case{"exact fit, swapped length", 16, 48, true, true},
        chunk_case{"larger destination", 16, 52, false, false},
        chunk_case{"smaller destination", 16, 44, false, false},
        chunk_case{"four bytes of chunk data", 4, 36, false, false},
        chunk_case{"ten bytes of chunk data", 10, 42, false, false},
        chunk_case{"no room behind the destination image", 16, 32, false, false},
        chunk_case{"no chunk data", 0, 32, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> source(16 + c.chunk_length, 0x11);
        // Each chunk byte holds its own source position, so a byte found in the destination tells
        // where it was copied from.
        for (size_t index = 16; index < source.size(); ++index)
            source[index] = static_cast<std::uint8_t>(index);
        // The length occupies bytes 20 to 23, after the four id bytes. Shorter chunk data has no
        // room for it, and writing it would run past the vector.
        if (c.chunk_length >= 8) {
            const std::uint32_t length = c.swapped_length ? std::byteswap(std::uint32_t{16}) : 16U;
            std::memcpy(source.data() + 20, &length, sizeof length);
        }
        std::vector<std::uint8_t> destination(c.destination_size, 0xEE);
        const auto source_descriptor = described(source.data(), 16);
        const auto destination_descriptor = described(destination.data(), 32);

        const bool copied =
            device_data_stream_base::copy_chunk_data(source_descriptor, source.data(), source.size(),
                                                     destination_descriptor, destination.data(), destination.size());
        EXPECT_EQ(copied, c.copied);
        if (c.copied) {
            // The trailer now starts at 32, so its length is at 36. It must say 32, the size of
            // the destination image, where the source said 16; a plain copy would leave a length
            // that no longer matches.
            std::uint32_t length = 0;
            std::memcpy(&length, destination.data() + 36, sizeof length);
            EXPECT_EQ(length, c.swapped_length ? std::byteswap(std::uint32_t{32}) : 32U);
            // The id is carried over unchanged: its first byte was source position 16.
            EXPECT_EQ(destination[32], 16);
            // Behind the 8-byte trailer the bytes are a plain copy shifted by 16, so
            // destination[40] holds 24.
            for (size_t index = 40; index < destination.size(); ++index)
                EXPECT_EQ(destination[index], index - 16) << index;
        } else {
            // A refusal must come before the first write: not one byte behind the image may differ
            // from the fill value.
            for (size_t index = 32; index < destination.size(); ++index)
                EXPECT_EQ(destination[index], 0xEE) << index;
        }
    }
}

TEST(device_data_stream_base_chunks, the_chunk_flag_and_filled_size_follow_a_successful_copy_only)
{
    struct case_t {
        const char* name;
        size_t destination_size;
        bool chunks;
        std::uint64_t filled;
    };
    // When the copy is refused, the filled size falls back to the 32 image bytes, so the consumer
    // is never told of chunk data that is not there.
    const std::array cases{
        case_t{"exact fit", 48, true, 48},
        case_t{"larger destination", 52, false, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> source(32, 0);
        const std::uint32_t length = 16;
        std::memcpy(source.data() + 20, &length, sizeof length);
        std::vector<std::uint8_t> destination(c.destination_size, 0);
        const auto destination_descriptor = described(destination.data(), 32);
        // The destination comes first here, while copy_chunk_data takes the source first. Both
        // sides have the same types, so swapped arguments would still compile.
        const auto fill = device_data_stream_base::attach_chunk_data(
            destination_descriptor, destination.data(), destination.size(), described(source.data(), 16),
            source.data(), source.size());
        EXPECT_EQ(fill.contains_chunk_data, c.chunks);
        EXPECT_EQ(fill.size_filled, c.filled);
    }
}

TEST_F(device_data_stream_base_test, a_converted_frame_with_chunk_data_changes_its_buffer_information_in_one_step)
{
    ASSERT_EQ(stream->StartAcquisition(GenTL::ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).code, 0);
    // A 4x4 image, then 48 bytes of chunk data: exactly the room behind the
    // image in a 64-byte buffer.
    std::vector<std::uint8_t> source(16 + 48, 0x22);
    // Without this the length field would read 0x22222222 from the fill and not the 16 bytes of
    // the image in front of it.
    const std::uint32_t image_length = 16;
    std::memcpy(source.data() + 20, &image_length, sizeof image_length);
    u3vdrv::impl::stream_channel_image_info image;
    image.size_x = 4;
    image.size_y = 4;
    image.pixel_format = mono8;
    image.valid_payload_size = source.size();
    u3vdrv::impl::stream_channel_frame_info frame;
    frame.has_chunk_data = true;
    frame.payload_bytes_received = source.size();

    int looks = 0;
    // Captures locals by reference, so it must not run after this test body has returned. It is
    // called from within deliver_transformed, on the same thread.
    stream->during_transform = [&] {
        // What a consumer's query on another thread may see meanwhile: each
        // buffer's information wholly of one frame.
        for (GenTL::BUFFER_HANDLE handle : handles) {
            // Id 0 stands for a buffer that has held no frame yet. During frame 7 that is true of
            // all six; during frame 8 one buffer answers 7 and must already show its chunk flag
            // and all 64 bytes.
            const auto id = buffer_info<std::uint64_t>(handle, GenTL::BUFFER_INFO_FRAMEID);
            const bool chunks = buffer_info<GenTL::bool8_t>(handle, GenTL::BUFFER_INFO_CONTAINS_CHUNKDATA) != 0;
            const auto filled = buffer_info<size_t>(handle, GenTL::BUFFER_INFO_SIZE_FILLED);
            // Every buffer holding a frame (ids from 7) holds its chunk data.
            EXPECT_EQ(chunks, id != 0) << "frame " << frame.block_id << " buffer id " << id;
            if (id != 0) {
                EXPECT_EQ(filled, buffer_size);
            }
            ++looks;
        }
    };
    // Two frames are needed, since only the second look finds a finished buffer next to the one
    // being filled. The ids must not be 0, which marks an unused buffer.
    for (std::uint64_t block : {7u, 8u}) {
        SCOPED_TRACE(block);
        frame.block_id = block;
        stream->deliver_transformed(source.data(), source.size(), frame, image);
    }
    // Six buffers looked at during two frames. Without this check the test would also pass if the
    // hook, and the expectations in it, never ran.
    EXPECT_EQ(looks, 12);
    std::uint64_t delivered = 0;
    // The same question after delivery: exactly two buffers hold a frame, and both report the
    // chunk data.
    for (GenTL::BUFFER_HANDLE handle : handles) {
        if (buffer_info<std::uint64_t>(handle, GenTL::BUFFER_INFO_FRAMEID) == 0)
            continue;
        ++delivered;
        EXPECT_NE(buffer_info<GenTL::bool8_t>(handle, GenTL::BUFFER_INFO_CONTAINS_CHUNKDATA), 0);
        EXPECT_EQ(buffer_info<size_t>(handle, GenTL::BUFFER_INFO_SIZE_FILLED), buffer_size);
    }
    EXPECT_EQ(delivered, 2u);
}

// A frame the pipeline converts reaches the consumer complete, its odd last
// column and row included; one whose size the conversion cannot take (a
// 4:2:0 destination of odd height) reaches it as incomplete, never as a
// complete frame holding the buffer's older bytes.
TEST_F(device_data_stream_base_test, a_frame_the_conversion_refuses_is_delivered_as_incomplete)
{
    constexpr std::uint32_t bayer_rg8 = 0x01080009;
    // Each output would fit the 64-byte buffer: BGR4 5x3 takes 60 bytes and I420 8x3 takes 36. The
    // third case is therefore refused for its odd height, which cannot be halved for the chroma
    // planes, and not for lack of room.
    const struct {
        const char* output;
        std::uint32_t source_format;
        std::uint32_t width;
        std::uint32_t height;
        bool complete;
    } cases[] = {
        {"BGR4", bayer_rg8, 5, 3, true},
        {"BGR4", bayer_rg8, 4, 2, true},
        {"I420", mono8, 8, 3, false},
        {"I420", mono8, 8, 4, true},
    };
    // Started once for the four cases. Delivered buffers are not requeued in between, and six
    // buffers are enough for four frames.
    ASSERT_EQ(stream->StartAcquisition(GenTL::ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).code, 0);
    gds_service::device_property_fields* settings = device->device_settings();
    std::uint64_t block = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        // Written while acquisition runs, so the conversion has to look at the output format again
        // for each frame. The names in the table need at least four characters.
        gds_producer::producer_device_base::store_field(settings->output_fourcc,
                                                        gds_helper::make_fourcc(c.output[0], c.output[1], c.output[2], c.output[3]));
        // Both source formats take one byte per pixel, so width times height is the whole payload.
        std::vector<std::uint8_t> source(c.width * c.height, 0x80);
        u3vdrv::impl::stream_channel_image_info image;
        image.size_x = c.width;
        image.size_y = c.height;
        image.pixel_format = c.source_format;
        image.valid_payload_size = source.size();
        u3vdrv::impl::stream_channel_frame_info frame;
        // Ids run from 21 to 24. Buffers of earlier cases keep theirs, so a unique id is what ties
        // a buffer to this frame.
        frame.block_id = ++block;
        frame.payload_bytes_received = source.size();
        stream->deliver_transformed(source.data(), source.size(), frame, image);
        GenTL::BUFFER_HANDLE delivered = nullptr;
        // Asks all buffers, so the test does not depend on the order in which the pool hands them
        // out.
        for (GenTL::BUFFER_HANDLE handle : handles)
            if (buffer_info<std::uint64_t>(handle, GenTL::BUFFER_INFO_FRAMEID) == block)
                delivered = handle;
        // Also holds for the refused conversion: the frame must reach the consumer marked as
        // incomplete, not vanish.
        ASSERT_NE(delivered, nullptr);
        EXPECT_EQ(buffer_info<GenTL::bool8_t>(delivered, GenTL::BUFFER_INFO_IS_INCOMPLETE) == 0, c.complete);
    }
}

} // namespace
