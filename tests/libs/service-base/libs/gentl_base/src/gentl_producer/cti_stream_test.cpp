// A whole acquisition through the exports of the loaded test producer file,
// as a consumer runs it: the stream's info and buffer-info tables, the 1001
// record, stacked queries, the stream's features through its port, the
// handle checks of the data-stream and event functions, and EventKill ending
// a waiting EventGetData.
#include "gentl_producer/gentl_api.h"
#include "genicam_parser/access_flags.h"
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/iboolean.h"
#include "genicam_parser/ienum_entry.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/iport.h"
#include "genicam_parser/istring.h"

#include "gentl_port_adapter.h"
#include "loaded_cti_fixture.h"

#include <array>
#include <cstring>
#include <future>
#include <set>
#include <vector>

namespace {

using namespace GenTL;

// Drives a loaded producer library through acquisition, queries and error cases, calling it solely
// through function pointers. The fixture resolves the pointers, then open_stream walks from the
// library down to a data stream and announce_and_queue gives that stream five buffers owned by the
// test. Handles and buffer memory live in the fixture and are shared by the helpers and the test
// bodies, so the stream must be open before a helper uses it. Several tests keep handles past the
// life of what they named and check that they are refused and that newer objects stay untouched.
constexpr uint32_t width = 64;
constexpr uint32_t height = 48;
// 64 * 48 = 3072 bytes, one byte per pixel, which must equal the payload size the stream reports.
// Widening the first factor makes the multiplication run in size_t.
constexpr size_t payload = size_t{width} * height;

// The list is expanded twice, once to declare the members and once to resolve them. X(TLOpen)
// becomes "PTLOpen TLOpen = nullptr;" and "TLOpen = resolve<PTLOpen>("TLOpen");", so a new
// function needs one entry here, and its pointer type must be its name with a leading P.
#define CTI_STREAM_FUNCTIONS(X)                                                                                        \
    X(GCInitLib) X(GCInitLibShared) X(GCCloseLib) X(TLOpen) X(TLOpenInterface) X(IFOpenDevice) X(DevOpenDataStream)   \
    X(DevClose) X(DSAnnounceBuffer) X(DSAllocAndAnnounceBuffer) X(DSQueueBuffer) X(DSStartAcquisition)                \
    X(DSStopAcquisition) X(DSFlushQueue) X(DSRevokeBuffer) X(DSClose) X(DSGetInfo) X(DSGetBufferID)                   \
    X(DSGetBufferInfo) X(DSGetBufferInfoStacked) X(DSGetBufferChunkData) X(DSGetParentDev) X(DSGetNumBufferParts)     \
    X(DSGetBufferPartInfo) X(GCRegisterEvent) X(GCUnregisterEvent) X(EventGetData) X(EventGetDataInfo)                \
    X(EventGetInfo) X(EventFlush) X(EventKill) X(GCReadPort) X(GCWritePort) X(GCGetPortURL) X(DevGetPort)           \
    X(GCReadPortStacked) X(GCWritePortStacked)

// Inside the tests a GenTL name such as DSClose means the member pointer, so a call goes into the
// loaded file and needs no link to the producer.
class cti_stream : public gentl_test::loaded_cti_fixture {
protected:
    void SetUp() override
    {
        loaded_cti_fixture::SetUp();
        if (HasFatalFailure())
            return;
#define CTI_STREAM_RESOLVE(name) name = resolve<P##name>(#name);
        CTI_STREAM_FUNCTIONS(CTI_STREAM_RESOLVE)
#undef CTI_STREAM_RESOLVE
    }

    // Opens the modules from the top down, since each open call needs the handle from the one
    // before. It overwrites the stored handles, which lets a test call it again after GCCloseLib;
    // the buffers list is left as it is.
    void open_stream()
    {
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpen(&system), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpenInterface(system, "if0", &iface), GC_ERR_SUCCESS);
        ASSERT_EQ(IFOpenDevice(iface, "dev0", DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
        ASSERT_EQ(DevOpenDataStream(device, "dev0/Stream0", &stream), GC_ERR_SUCCESS);
    }

    /// Five buffers of the test's own memory, announced and queued.
    void announce_and_queue()
    {
        for (auto& block : memory) {
            // The vector must get its size before data() is announced, and may not grow
            // afterwards, because the stream keeps writing to that address.
            block.assign(payload, 0);
            BUFFER_HANDLE buffer = nullptr;
            // The private pointer is the vector itself, not its data, so an event record leads
            // straight back to the block that was filled.
            ASSERT_EQ(DSAnnounceBuffer(stream, block.data(), block.size(), &block, &buffer), GC_ERR_SUCCESS);
            ASSERT_EQ(DSQueueBuffer(stream, buffer), GC_ERR_SUCCESS);
            // Pushed in announcing order, so buffers[i] belongs to memory[i]; the revoke loop of
            // the acquisition test relies on this.
            buffers.push_back(buffer);
        }
    }

    // T must have the size of the value asked for, as sizeof is passed as the capacity. A failed
    // call is recorded and the function still returns, with zero if nothing was written, because a
    // fatal assertion cannot be used in a function returning a value.
    template <typename T>
    T stream_info(STREAM_INFO_CMD command, INFO_DATATYPE expected_type)
    {
        T value{};
        INFO_DATATYPE type = 0;
        size_t size = sizeof value;
        EXPECT_EQ(DSGetInfo(stream, command, &type, &value, &size), GC_ERR_SUCCESS) << command;
        EXPECT_EQ(type, expected_type) << command;
        return value;
    }

    // Unlike stream_info this does not check the reported data type, so a caller may read a size
    // as uint64_t where both are eight bytes wide.
    template <typename T>
    T buffer_info(BUFFER_HANDLE buffer, BUFFER_INFO_CMD command)
    {
        T value{};
        INFO_DATATYPE type = 0;
        size_t size = sizeof value;
        EXPECT_EQ(DSGetBufferInfo(stream, buffer, command, &type, &value, &size), GC_ERR_SUCCESS) << command;
        return value;
    }

#define CTI_STREAM_MEMBER(name) P##name name = nullptr;
    CTI_STREAM_FUNCTIONS(CTI_STREAM_MEMBER)
#undef CTI_STREAM_MEMBER

    TL_HANDLE system = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    DS_HANDLE stream = nullptr;
    // Fixture members outlive the test body and TearDown, so announced memory stays valid even
    // when a test ends early with buffers still queued.
    std::array<std::vector<uint8_t>, 5> memory;
    std::vector<BUFFER_HANDLE> buffers;
};

TEST_F(cti_stream, a_full_acquisition_through_the_exports)
{
    open_stream();
    announce_and_queue();
    EVENT_HANDLE event = nullptr;
    // Registered before the start, so the very first frame already produces a record; the loop
    // below expects frame number 1 first.
    ASSERT_EQ(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    ASSERT_EQ(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);

    // More than twice the five buffers, so the run can finish only if buffers are handed back and
    // filled again.
    constexpr uint64_t frames = 12;
    for (uint64_t n = 1; n <= frames; ++n) {
        EVENT_NEW_BUFFER_DATA record{};
        size_t size = sizeof record;
        // The 5000 ms limit turns a stalled stream into a failure instead of a hang. The size is
        // set anew in each pass because the call also writes it.
        ASSERT_EQ(EventGetData(event, &record, &size, 5000), GC_ERR_SUCCESS) << last_error_text();
        // The record is two pointers of eight bytes: the buffer handle and the private pointer
        // given at the announcement.
        ASSERT_EQ(size, 16u);
        const auto* block = static_cast<std::vector<uint8_t>*>(record.UserPointer);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(buffer_info<void*>(record.BufferHandle, BUFFER_INFO_BASE), block->data());
        const auto frame_id = buffer_info<uint64_t>(record.BufferHandle, BUFFER_INFO_FRAMEID);
        EXPECT_EQ(frame_id, n) << "frames arrive in order";
        EXPECT_EQ(buffer_info<size_t>(record.BufferHandle, BUFFER_INFO_WIDTH), width);
        EXPECT_EQ(buffer_info<size_t>(record.BufferHandle, BUFFER_INFO_HEIGHT), height);
        EXPECT_EQ(buffer_info<uint64_t>(record.BufferHandle, BUFFER_INFO_PIXELFORMAT), 0x01080001u);
        EXPECT_EQ(buffer_info<size_t>(record.BufferHandle, BUFFER_INFO_SIZE_FILLED), payload);
        // A delivered buffer is out of the queue until the test puts it back, so its bytes can be
        // checked without the stream writing to them.
        EXPECT_EQ(buffer_info<bool8_t>(record.BufferHandle, BUFFER_INFO_IS_QUEUED), 0);
        bool pattern_ok = true;
        // Each pixel is column plus row plus frame number, cut to a byte. For index 130 in frame 3
        // that is 130 % 64 + 130 / 64 + 3 = 2 + 2 + 3 = 7. The loop stops at the first wrong byte,
        // so a bad frame gives one message instead of thousands.
        for (size_t index = 0; index < payload && pattern_ok; ++index)
            pattern_ok = (*block)[index] == static_cast<uint8_t>((index % width + index / width + frame_id) & 0xFF);
        EXPECT_TRUE(pattern_ok) << "frame " << frame_id;
        // Without this the stream would run out of buffers after five frames and the sixth wait
        // would time out.
        ASSERT_EQ(DSQueueBuffer(stream, record.BufferHandle), GC_ERR_SUCCESS);
    }
    // Not an exact match: the acquisition has no frame limit and may go on delivering into the
    // requeued buffers while this is read.
    EXPECT_GE(stream_info<uint64_t>(STREAM_INFO_NUM_DELIVERED, INFO_DATATYPE_UINT64), frames);
    EXPECT_EQ(stream_info<bool8_t>(STREAM_INFO_IS_GRABBING, INFO_DATATYPE_BOOL8), 1);

    ASSERT_EQ(DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_EQ(stream_info<bool8_t>(STREAM_INFO_IS_GRABBING, INFO_DATATYPE_BOOL8), 0);
    // Frames may have arrived after the last one the test took. Stopping first and then discarding
    // both queues frees the buffers, so that the revokes below succeed.
    ASSERT_EQ(DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    EXPECT_EQ(stream_info<size_t>(STREAM_INFO_NUM_AWAIT_DELIVERY, INFO_DATATYPE_SIZET), 0u);
    for (size_t index = 0; index < buffers.size(); ++index) {
        void* memory_out = nullptr;
        void* private_out = nullptr;
        // Revoking hands back both pointers of the announcement, which is how a consumer can find
        // and release its own memory.
        ASSERT_EQ(DSRevokeBuffer(stream, buffers[index], &memory_out, &private_out), GC_ERR_SUCCESS);
        EXPECT_EQ(memory_out, memory[index].data());
        EXPECT_EQ(private_out, &memory[index]);
    }
    EXPECT_EQ(stream_info<size_t>(STREAM_INFO_NUM_ANNOUNCED, INFO_DATATYPE_SIZET), 0u);
    ASSERT_EQ(DSClose(stream), GC_ERR_SUCCESS);
    EXPECT_EQ(DSClose(stream), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(last_error_text(), "Unknown hDataStream");
    // The null pointers do not matter here, since the dead handle is reported first. No
    // GCUnregisterEvent was needed either.
    EXPECT_EQ(EventGetData(event, nullptr, nullptr, 0), GC_ERR_INVALID_HANDLE) << "the event went with its stream";
    EXPECT_EQ(last_error_text(), "Unknown hEvent");
}

TEST_F(cti_stream, stream_info_table)
{
    open_stream();
    struct row {
        STREAM_INFO_CMD command;
        INFO_DATATYPE type;
        uint64_t value;
    };
    // These are the values of a stream with no buffers and no acquisition, so the counters are
    // zero. 1001 is left out because its answer does not fit the eight-byte value used here; it
    // has its own test.
    for (const row& r : {row{STREAM_INFO_NUM_DELIVERED, INFO_DATATYPE_UINT64, 0},
                         row{STREAM_INFO_NUM_UNDERRUN, INFO_DATATYPE_UINT64, 0},
                         row{STREAM_INFO_NUM_ANNOUNCED, INFO_DATATYPE_SIZET, 0},
                         row{STREAM_INFO_NUM_QUEUED, INFO_DATATYPE_SIZET, 0},
                         row{STREAM_INFO_NUM_AWAIT_DELIVERY, INFO_DATATYPE_SIZET, 0},
                         row{STREAM_INFO_NUM_STARTED, INFO_DATATYPE_SIZET, 0},
                         row{STREAM_INFO_PAYLOAD_SIZE, INFO_DATATYPE_SIZET, payload},
                         row{STREAM_INFO_IS_GRABBING, INFO_DATATYPE_BOOL8, 0},
                         row{STREAM_INFO_DEFINES_PAYLOADSIZE, INFO_DATATYPE_BOOL8, 0},
                         row{STREAM_INFO_BUF_ANNOUNCE_MIN, INFO_DATATYPE_SIZET, 5},
                         row{STREAM_INFO_BUF_ALIGNMENT, INFO_DATATYPE_SIZET, 16},
                         row{1000, INFO_DATATYPE_UINT64, 0}, row{1002, INFO_DATATYPE_UINT64, 0}}) {
        uint64_t value = 0;
        INFO_DATATYPE type = 0;
        size_t size = sizeof value;
        ASSERT_EQ(DSGetInfo(stream, r.command, &type, &value, &size), GC_ERR_SUCCESS) << r.command;
        EXPECT_EQ(type, r.type) << r.command;
        // A BOOL8 answer sets size to 1, so just the low byte is compared; the other types fill
        // the eight bytes. This counts on the low byte being stored first.
        EXPECT_EQ(size == 1 ? value & 0xFF : value, r.value) << r.command;
    }
    // Text answers need a larger buffer than the numeric rows, so they are read in a loop of their
    // own.
    for (STREAM_INFO_CMD command : std::initializer_list<STREAM_INFO_CMD>{STREAM_INFO_ID, STREAM_INFO_TLTYPE}) {
        std::array<char, 64> text{};
        INFO_DATATYPE type = 0;
        size_t size = text.size();
        ASSERT_EQ(DSGetInfo(stream, command, &type, text.data(), &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, INFO_DATATYPE_STRING);
        EXPECT_STREQ(text.data(), command == STREAM_INFO_ID ? "dev0/Stream0" : "U3V");
    }
    // Commands known by name but not offered and plain unknown numbers get the same answer, so a
    // consumer can probe without telling them apart.
    for (STREAM_INFO_CMD command :
         std::initializer_list<STREAM_INFO_CMD>{STREAM_INFO_NUM_CHUNKS_MAX, STREAM_INFO_FLOW_TABLE, 15, 999}) {
        uint64_t value = 0;
        INFO_DATATYPE type = 0;
        size_t size = sizeof value;
        EXPECT_EQ(DSGetInfo(stream, command, &type, &value, &size), GC_ERR_NOT_IMPLEMENTED) << command;
    }
}

TEST_F(cti_stream, the_announced_queued_awaiting_record)
{
    open_stream();
    announce_and_queue();
    std::array<uint64_t, 3> record{};
    INFO_DATATYPE type = 0;
    // The record takes three values of eight bytes, 24 in total, so 16 has to be refused. The size
    // stays 16 afterwards: the call does not report how much it needs.
    size_t size = 16;
    EXPECT_EQ(DSGetInfo(stream, 1001, &type, record.data(), &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(last_error_text(), "Buffer too small");
    EXPECT_EQ(size, 16u);
    size = 24;
    // For this command a null buffer is an error, even with the right size given; it does not work
    // as a query for the size.
    EXPECT_EQ(DSGetInfo(stream, 1001, &type, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(DSGetInfo(stream, 1001, nullptr, record.data(), &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(DSGetInfo(stream, 1001, &type, record.data(), nullptr), GC_ERR_INVALID_PARAMETER);
    ASSERT_EQ(DSGetInfo(stream, 1001, &type, record.data(), &size), GC_ERR_SUCCESS);
    // The reported data type is the command number itself, because no standard type describes
    // three integers together.
    EXPECT_EQ(type, 1001);
    EXPECT_EQ(size, 24u);
    // Nothing was started, so the five announced buffers are all still queued and the third count
    // is zero.
    EXPECT_EQ(record, (std::array<uint64_t, 3>{5, 5, 0}));
}

TEST_F(cti_stream, buffer_info_and_stacked_queries)
{
    open_stream();
    // Far smaller than the payload of 3072 bytes. Announcing and queueing accept it, and this test
    // starts no acquisition that would have to fill it.
    std::array<uint8_t, 32> block{};
    int user = 0;
    BUFFER_HANDLE buffer = nullptr;
    ASSERT_EQ(DSAnnounceBuffer(stream, block.data(), block.size(), &user, &buffer), GC_ERR_SUCCESS);
    EXPECT_EQ(buffer_info<void*>(buffer, BUFFER_INFO_USER_PTR), &user);
    EXPECT_EQ(buffer_info<size_t>(buffer, BUFFER_INFO_SIZE), block.size());
    EXPECT_EQ(buffer_info<bool8_t>(buffer, BUFFER_INFO_IS_QUEUED), 0);
    ASSERT_EQ(DSQueueBuffer(stream, buffer), GC_ERR_SUCCESS);
    EXPECT_EQ(buffer_info<bool8_t>(buffer, BUFFER_INFO_IS_QUEUED), 1);
    std::array<char, 16> tl_type{};
    INFO_DATATYPE type = 0;
    size_t size = tl_type.size();
    ASSERT_EQ(DSGetBufferInfo(stream, buffer, BUFFER_INFO_TLTYPE, &type, tl_type.data(), &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(tl_type.data(), "U3V");

    size_t buffer_size = 0;
    uint64_t unsupported = 0;
    std::array<DS_BUFFER_INFO_STACKED, 2> stacked{};
    // The results start at 99 so that a success found afterwards must have been written by the
    // call.
    stacked[0] = {BUFFER_INFO_SIZE, 0, &buffer_size, sizeof buffer_size, 99};
    stacked[1] = {BUFFER_INFO_FILENAME, 0, &unsupported, sizeof unsupported, 99};
    // The call as a whole succeeds although its second entry fails. A consumer therefore has to
    // look at iResult of each entry, not just at the return value.
    ASSERT_EQ(DSGetBufferInfoStacked(stream, buffer, stacked.data(), stacked.size()), GC_ERR_SUCCESS);
    EXPECT_EQ(stacked[0].iResult, GC_ERR_SUCCESS);
    EXPECT_EQ(stacked[0].iType, INFO_DATATYPE_SIZET);
    EXPECT_EQ(buffer_size, block.size());
    EXPECT_EQ(stacked[1].iResult, GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(DSGetBufferInfoStacked(stream, buffer, nullptr, 1), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(last_error_text(), "pInfoStacked == nullptr");
    EXPECT_EQ(DSGetBufferInfoStacked(stream, buffer, stacked.data(), 0), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(last_error_text(), "iNumInfos == 0");

    // Starts at 7 to show below that the unimplemented call leaves its output alone.
    uint32_t parts = 7;
    EXPECT_EQ(DSGetNumBufferParts(stream, buffer, &parts), GC_ERR_NOT_IMPLEMENTED)
        << "single-part: geometry from BUFFER_INFO";
    EXPECT_EQ(parts, 7u);
    EXPECT_EQ(DSGetBufferPartInfo(stream, buffer, 0, 0, &type, &unsupported, &size), GC_ERR_NOT_IMPLEMENTED);
    size_t chunks = 0;
    // A buffer without chunks answers NO_DATA, which a consumer can tell apart from an unsupported
    // function.
    EXPECT_EQ(DSGetBufferChunkData(stream, buffer, nullptr, &chunks), GC_ERR_NO_DATA);
    DEV_HANDLE parent = nullptr;
    ASSERT_EQ(DSGetParentDev(stream, &parent), GC_ERR_SUCCESS);
    // The parent comes back as the very handle the test got from IFOpenDevice, not as a second
    // handle for the same device.
    EXPECT_EQ(parent, device);
}

TEST_F(cti_stream, handle_checks_of_the_stream_and_event_functions)
{
    uint32_t parts = 0;
    // Both handles are null as well, yet the missing initialisation is what gets reported.
    EXPECT_EQ(DSGetNumBufferParts(nullptr, nullptr, &parts), GC_ERR_NOT_INITIALIZED) << "before initialisation";
    open_stream();
    // Its address serves as a handle that is not null but was given out by no open call.
    int stranger = 0;
    struct row {
        const char* name;
        DS_HANDLE stream;
        BUFFER_HANDLE buffer;
        const char* text;
    };
    // The rows fix the order of the checks: null stream, null buffer, then the stream lookup. The
    // second row shows it, as a null buffer is reported although the stream is unknown too. The
    // last row uses a live handle of the wrong kind, so being open is not enough.
    for (const row& r : {row{"null stream and buffer", nullptr, nullptr, "hDataStream == nullptr"},
                         row{"unknown stream, null buffer", &stranger, nullptr, "hBuffer == nullptr"},
                         row{"unknown stream", &stranger, &stranger, "Unknown hDataStream"},
                         row{"a device as stream", device, &stranger, "Unknown hDataStream"}}) {
        EXPECT_EQ(DSQueueBuffer(r.stream, r.buffer), GC_ERR_INVALID_HANDLE) << r.name;
        EXPECT_EQ(last_error_text(), r.text) << r.name;
    }
    size_t* no_count = nullptr;
    EXPECT_EQ(DSGetBufferChunkData(stream, &stranger, nullptr, no_count), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(last_error_text(), "piNumChunks == nullptr") << "tested before the buffer is looked up";

    EVENT_HANDLE event = nullptr;
    EXPECT_EQ(GCRegisterEvent(stream, EVENT_ERROR, &event), GC_ERR_NOT_IMPLEMENTED) << "a stream offers new-buffer only";
    ASSERT_EQ(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    // An event is a live handle but no event source; the EventFlush below tries the reverse, a
    // stream where an event is wanted.
    EXPECT_EQ(GCRegisterEvent(event, EVENT_NEW_BUFFER, &event), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(last_error_text(), "Unknown hEventSrc");
    EXPECT_EQ(EventFlush(stream), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(last_error_text(), "Unknown hEvent");
    ASSERT_EQ(GCUnregisterEvent(stream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
    size_t size = 16;
    std::array<uint8_t, 16> record{};
    // Unregistering names the source and the event type, not the event handle, yet that handle is
    // dead from then on.
    EXPECT_EQ(EventGetData(event, record.data(), &size, 0), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(last_error_text(), "Unknown hEvent");
}

TEST_F(cti_stream, stale_handles_of_a_reopened_stream_and_its_event_answer_invalid_handle)
{
    open_stream();
    // Entry i of both lists comes from the same round. Round 0 has nothing old to test and round 4
    // tests four pairs, so the handles are tried again after several reopenings.
    std::vector<DS_HANDLE> old_streams;
    std::vector<EVENT_HANDLE> old_events;
    for (int round = 0; round < 5; ++round) {
        EVENT_HANDLE event = nullptr;
        ASSERT_EQ(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
        for (size_t i = 0; i < old_streams.size(); ++i) {
            EXPECT_NE(old_streams[i], stream) << "round " << round;
            uint64_t announced = 0;
            INFO_DATATYPE type = 0;
            size_t size = sizeof announced;
            EXPECT_EQ(DSGetInfo(old_streams[i], STREAM_INFO_NUM_ANNOUNCED, &type, &announced, &size),
                      GC_ERR_INVALID_HANDLE)
                << "round " << round;
            EXPECT_EQ(DSClose(old_streams[i]), GC_ERR_INVALID_HANDLE) << "round " << round;
            EXPECT_EQ(EventKill(old_events[i]), GC_ERR_INVALID_HANDLE) << "round " << round;
            EXPECT_EQ(EventFlush(old_events[i]), GC_ERR_INVALID_HANDLE) << "round " << round;
        }
        // The stale calls acted on nothing: the new stream and event are open and untouched.
        std::array<uint8_t, 16> record{};
        size_t size = record.size();
        // With a timeout of 0 this answers at once. Had one of the EventKill calls above reached
        // the new event, the answer would be an abort instead of a timeout.
        EXPECT_EQ(EventGetData(event, record.data(), &size, 0), GC_ERR_TIMEOUT) << "round " << round;
        BUFFER_HANDLE buffer = nullptr;
        // The new stream still takes and releases a buffer, so the DSClose calls on old handles
        // did not close it.
        ASSERT_EQ(DSAllocAndAnnounceBuffer(stream, payload, nullptr, &buffer), GC_ERR_SUCCESS) << "round " << round;
        ASSERT_EQ(DSRevokeBuffer(stream, buffer, nullptr, nullptr), GC_ERR_SUCCESS) << "round " << round;

        // The event is not unregistered first; its handle must die with the stream, which the next
        // round checks.
        ASSERT_EQ(DSClose(stream), GC_ERR_SUCCESS);
        old_streams.push_back(stream);
        old_events.push_back(event);
        ASSERT_EQ(DevOpenDataStream(device, "dev0/Stream0", &stream), GC_ERR_SUCCESS);
    }
}

// Buffer handles are numbers never given twice while the library is loaded,
// like module handles: a revoked buffer's handle, or one of a closed stream
// or of an earlier library session, names nothing and answers -1006, also
// when the new buffer would have taken the old one's memory.
TEST_F(cti_stream, buffer_handles_are_never_given_twice_and_stale_ones_answer_invalid_handle)
{
    open_stream();
    // Collects the handles handed out in this test, over reopened streams and library sessions.
    // insert(...).second is false for a handle seen before, which makes a repeat fail at once.
    std::set<BUFFER_HANDLE> given;
    // A sample of dead handles that is tried again after each reopening below.
    std::vector<BUFFER_HANDLE> stale;
    // Tries an old handle with a query, a queue and a revoke. The last two would change a live
    // buffer if the handle reached one, and the checks after the calls would notice.
    const auto expect_stale = [&](BUFFER_HANDLE old, const char* when) {
        uint64_t size = 0;
        INFO_DATATYPE type = 0;
        size_t size_size = sizeof size;
        EXPECT_EQ(DSGetBufferInfo(stream, old, BUFFER_INFO_SIZE, &type, &size, &size_size), GC_ERR_INVALID_HANDLE)
            << when;
        // Starts at zero and must stay so: a refused query writes no value.
        EXPECT_EQ(size, 0u) << when;
        EXPECT_EQ(DSQueueBuffer(stream, old), GC_ERR_INVALID_HANDLE) << when;
        EXPECT_EQ(DSRevokeBuffer(stream, old, nullptr, nullptr), GC_ERR_INVALID_HANDLE) << when;
    };
    // Allocate, revoke, allocate: the allocator hands the same memory back, never the same handle.
    for (int cycle = 0; cycle < 5000; ++cycle) {
        BUFFER_HANDLE first = nullptr;
        BUFFER_HANDLE second = nullptr;
        // The sizes 4096 and 8192 differ so that an old handle reaching the newer buffer would
        // show up in its size.
        ASSERT_EQ(DSAllocAndAnnounceBuffer(stream, 4096, nullptr, &first), GC_ERR_SUCCESS);
        ASSERT_EQ(DSRevokeBuffer(stream, first, nullptr, nullptr), GC_ERR_SUCCESS);
        ASSERT_EQ(DSAllocAndAnnounceBuffer(stream, 8192, nullptr, &second), GC_ERR_SUCCESS);
        ASSERT_NE(first, second) << "cycle " << cycle;
        ASSERT_TRUE(given.insert(first).second) << "cycle " << cycle;
        ASSERT_TRUE(given.insert(second).second) << "cycle " << cycle;
        // Done in cycles 0, 1000, 2000, 3000 and 4000 while the second buffer is alive, which is
        // when a mix-up could do harm. The other cycles just add handles, 10000 over the whole
        // loop.
        if (cycle % 1000 == 0)
            expect_stale(first, "revoked");
        // Reads the second buffer after the stale calls, proving that the revoke of the first
        // handle did not take it away.
        ASSERT_EQ(buffer_info<uint64_t>(second, BUFFER_INFO_SIZE), 8192u);
        ASSERT_EQ(DSRevokeBuffer(stream, second, nullptr, nullptr), GC_ERR_SUCCESS);
        if (cycle % 1000 == 0)
            stale.push_back(second);
    }
    // Close and reopen the stream, and then the whole library: the old handles stay dead.
    for (int round = 0; round < 4; ++round) {
        // Left announced on purpose, so that this handle dies with its stream or library session
        // and not through a revoke.
        BUFFER_HANDLE kept = nullptr;
        ASSERT_EQ(DSAllocAndAnnounceBuffer(stream, payload, nullptr, &kept), GC_ERR_SUCCESS);
        ASSERT_TRUE(given.insert(kept).second) << "round " << round;
        stale.push_back(kept);
        // Rounds 0 and 2 reopen just the stream, rounds 1 and 3 the whole library.
        if (round % 2 == 0) {
            ASSERT_EQ(DSClose(stream), GC_ERR_SUCCESS);
            ASSERT_EQ(DevOpenDataStream(device, "dev0/Stream0", &stream), GC_ERR_SUCCESS);
        } else {
            ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
            // The handles of system, interface and device died with the session too, so the whole
            // chain is opened again; the next round needs the new device handle.
            open_stream();
        }
        BUFFER_HANDLE fresh = nullptr;
        ASSERT_EQ(DSAllocAndAnnounceBuffer(stream, payload, nullptr, &fresh), GC_ERR_SUCCESS);
        ASSERT_TRUE(given.insert(fresh).second) << "round " << round;
        // The list grows by one per round, from 6 handles in round 0 to 9 in round 3, so earlier
        // handles are tried again in each later session.
        for (BUFFER_HANDLE old : stale)
            expect_stale(old, "of a closed stream or an earlier session");
        // The fresh buffer is still the first one listed, so none of the stale revokes removed it.
        BUFFER_HANDLE listed = nullptr;
        ASSERT_EQ(DSGetBufferID(stream, 0, &listed), GC_ERR_SUCCESS);
        EXPECT_EQ(listed, fresh);
        ASSERT_EQ(DSRevokeBuffer(stream, fresh, nullptr, nullptr), GC_ERR_SUCCESS);
    }
}

TEST_F(cti_stream, module_documents_are_read_only_and_stacked_entries_are_checked_on_every_module_port)
{
    open_stream();
    // The casts give the four handles one common type, as the port functions take a handle of any
    // of these modules.
    for (void* module : {static_cast<void*>(system), static_cast<void*>(iface), static_cast<void*>(device),
                         static_cast<void*>(stream)}) {
        SCOPED_TRACE(module);
        std::array<char, 64> before{};
        size_t size = before.size();
        ASSERT_EQ(GCReadPort(module, 0xF0000000, before.data(), &size), GC_ERR_SUCCESS) << last_error_text();
        const char written[4] = {'X', 'X', 'X', 'X'};
        // The size is both input and output of the port calls, so it is set again before each one.
        size = sizeof written;
        // Offset 8 lies inside the 64 bytes read before and after, so even a partial write of the
        // four characters would show in the comparison.
        EXPECT_EQ(GCWritePort(module, 0xF0000000 + 8, written, &size), GC_ERR_ACCESS_DENIED);
        std::array<char, 64> after{};
        size = after.size();
        ASSERT_EQ(GCReadPort(module, 0xF0000000, after.data(), &size), GC_ERR_SUCCESS);
        EXPECT_EQ(after, before) << "the document is unchanged";

        // The middle entry asks for four bytes into a null buffer. The read reports its index in
        // the error text and sets the count to 1, for the single entry in front of it.
        std::array<PORT_REGISTER_STACK_ENTRY, 3> entries{{{0xF0000000, before.data(), 4},
                                                          {0xF0000000, nullptr, 4},
                                                          {0xF0000000, after.data(), 4}}};
        size_t count = entries.size();
        EXPECT_EQ(GCReadPortStacked(module, entries.data(), &count), GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(last_error_text(), "pEntries[1].pBuffer == nullptr");
        EXPECT_EQ(count, 1u);
        entries[1].Size = 0;
        count = entries.size();
        // The document cannot be written, so this stops at the first entry and the count becomes
        // 0. In both calls the count is the index of the entry that failed.
        EXPECT_EQ(GCWritePortStacked(module, entries.data(), &count), GC_ERR_ACCESS_DENIED) << "the first entry";
        EXPECT_EQ(count, 0u);
    }
}

TEST_F(cti_stream, event_kill_ends_a_waiting_get_data)
{
    open_stream();
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    // Needs a real thread because EventGetData blocks. The error text is read inside it, since the
    // last error belongs to the calling thread. If the test returns early, the future's destructor
    // still waits for the thread, so the captured references stay valid.
    auto waiter = std::async(std::launch::async, [&] {
        std::array<uint8_t, 16> record{};
        size_t size = record.size();
        // If the kill were lost, the wait would end after 20 s with a timeout and fail the
        // comparison, not hang.
        const GC_ERROR result = EventGetData(event, record.data(), &size, 20000);
        return std::pair{result, last_error_text()};
    });
    // Bounded: the kill is counted even if it comes before the wait starts.
    ASSERT_EQ(EventKill(event), GC_ERR_SUCCESS);
    const auto [result, text] = waiter.get();
    EXPECT_EQ(result, GC_ERR_ABORT);
    EXPECT_EQ(text, "Operation Aborted") << "the abort is that thread's last error";
    // Starts at 7 so that the zero below must come from the call. A kill ends a wait but does not
    // count as a fired event.
    uint64_t fired = 7;
    INFO_DATATYPE type = 0;
    size_t size = sizeof fired;
    ASSERT_EQ(EventGetInfo(event, EVENT_NUM_FIRED, &type, &fired, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(fired, 0u);
}

TEST_F(cti_stream, stream_features_read_on_the_stream_handle)
{
    open_stream();
    announce_and_queue();
    // Declared before the document so that it is destroyed after it; the nodes read their values
    // through this adapter once the port is bound.
    gentl_test::gentl_port_adapter adapter(GCReadPort, GCWritePort, stream);
    const std::string text = adapter.read_document(GCGetPortURL);
    ASSERT_FALSE(text.empty());
    auto document = GenICam::create_genicam_doc(text, 0);
    ASSERT_NE(document, nullptr);
    // bind gives back an error that is false on success. The cast to a reference throws if the
    // node is not a port, which also ends the test.
    ASSERT_FALSE(dynamic_cast<GenICam::IPort&>(*document->find_node("StreamPort")).bind(&adapter, 0));
    // Bypasses the cache because the counters change while the stream runs and are read again
    // after the acquisition. None of the expected values is -1, so a failed read cannot pass.
    auto integer = [&](const char* name) {
        auto* node = dynamic_cast<GenICam::IInteger*>(document->find_node(name));
        EXPECT_NE(node, nullptr) << name;
        return node ? node->get_val(GenICam::access_flags::bypass_cache).value_or(-1) : -1;
    };
    // The two placeholder texts tell a node that could not be read from one that is not there.
    auto string = [&](const char* name) -> std::string {
        auto* node = dynamic_cast<GenICam::IString*>(document->find_node(name));
        EXPECT_NE(node, nullptr) << name;
        return node ? node->get_val(0).value_or("<failed>") : "<absent>";
    };
    // Checks the choices on offer, not the current value: the enumeration must have exactly one
    // entry, and its name is returned.
    auto entry = [&](const char* name) -> std::string {
        auto* node = dynamic_cast<GenICam::IEnumeration*>(document->find_node(name));
        EXPECT_NE(node, nullptr) << name;
        if (node == nullptr || node->get_entries().size() != 1)
            return "<not one entry>";
        return std::string(node->get_entries()[0]->get_name());
    };
    EXPECT_EQ(string("StreamID"), "dev0/Stream0");
    EXPECT_EQ(entry("StreamType"), "U3V");
    EXPECT_EQ(entry("StreamBufferHandlingMode"), "OldestFirst");
    // These features must agree with what DSGetInfo reports for the same stream: five buffers
    // announced and queued, none delivered.
    EXPECT_EQ(integer("StreamAnnouncedBufferCount"), 5);
    EXPECT_EQ(integer("StreamAnnounceBufferMinimum"), 5);
    EXPECT_EQ(integer("StreamInputBufferCount"), 5);
    EXPECT_EQ(integer("StreamOutputBufferCount"), 0);
    EXPECT_EQ(integer("PayloadSize"), static_cast<int64_t>(payload));
    EXPECT_EQ(integer("StreamBufferAlignment"), 16);
    EXPECT_EQ(integer("StreamDeliveredFrameCount"), 0);
    EXPECT_EQ(integer("StreamLostFrameCount"), 0);
    EXPECT_EQ(integer("StreamPacketLossFrameCount"), 0);
    auto* grabbing = dynamic_cast<GenICam::IBoolean*>(document->find_node("StreamIsGrabbing"));
    ASSERT_NE(grabbing, nullptr);
    // A failed read falls back to true, the opposite of what is expected, so it fails the test
    // instead of passing as idle.
    EXPECT_EQ(grabbing->get_val(GenICam::access_flags::bypass_cache).value_or(true), false);

    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    // Asks for two frames although five buffers are queued, so it is the limit that ends the run
    // and not a lack of buffers.
    ASSERT_EQ(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, 2), GC_ERR_SUCCESS);
    for (int n = 0; n < 2; ++n) {
        std::array<uint8_t, 16> record{};
        size_t size = record.size();
        ASSERT_EQ(EventGetData(event, record.data(), &size, 5000), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(grabbing->get_val(GenICam::access_flags::bypass_cache).value_or(true), false)
        << "the engine ends by itself once the frames asked for are delivered";
    EXPECT_EQ(integer("StreamDeliveredFrameCount"), 2);
    EXPECT_EQ(integer("StreamStartedFrameCount"), 2) << "two frames asked for, two taken";
    // Stopping still succeeds after the engine has ended by itself, so a consumer need not know
    // whether the limit was reached.
    ASSERT_EQ(DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
}

} // namespace
