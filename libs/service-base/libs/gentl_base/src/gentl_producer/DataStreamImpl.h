// The data-stream module behind a DS handle: the buffers the consumer
// announced, the three queues of the GenTL acquisition model (input pool,
// being filled, output queue), acquisition start and stop, and the operations
// through which the streaming layers take an empty buffer, hand a filled one
// to the consumer or give back one they did not fill. Filled buffers reach the
// consumer through the stream's new-buffer event. The stream is also a port
// with its own description ("StreamPort") and an event source.
//
// Abstract: the streaming layer derives from it and supplies the payload size
// and the start, stop and flush hooks. Created by the device's OpenDataStream;
// consumer threads and the streaming layer's threads use it at the same time.
//
// Locks: `stream_mutex_` serialises the operations that move buffers between
// queues; `announced_lock_` guards the announced list. Where both are needed
// they are taken together by std::lock's back-off, except the 1001 query,
// which holds the stream mutex and then reads. The input pool's mutex and the
// output queue's mutex are innermost and never held together. The delivery
// operations take no stream lock, so the streaming layer can return or
// deliver a buffer while a consumer operation holds the stream mutex.
#pragma once

#include "gentl_producer/Buffer.h"
#include "gentl_producer/EventSourceImpl.h"
#include "gentl_producer/IDataStream.h"
#include "gentl_producer/IDevice.h"
#include "gentl_producer/NewBufferEvent.h"
#include "gentl_producer/OutputQueue.h"
#include "gentl_producer/ProducerInfoIds.h"
#include "gentl_producer/TrackedObject.h"
#include "gentl_producer/VirtualPortImpl.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace GenTL::Producer {

class DataStreamImpl : public IDataStream,
                       public VirtualPortImpl,
                       public EventSourceImpl,
                       public Util::TrackedObject {
public:
    static constexpr uint64_t register_start_address = 0x0E120000;
    static constexpr size_t min_announced_buffers_required = 5;
    static constexpr size_t buffer_alignment = 16;

    DataStreamImpl(IDevice& parent, std::string stream_id);
    ~DataStreamImpl() override;

    Error AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) override;
    Error AllocAndAnnouceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) override;
    Error FlushQueue(ACQ_QUEUE_TYPE iOperation) override;
    Error StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) override;
    Error StopAcquisition(ACQ_STOP_FLAGS iStopFlags) override;
    Error GetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    Error GetBufferID(uint32_t iIndex, BUFFER_HANDLE* phBuffer) override;
    Error RevokeBuffer(BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate) override;
    Error QueueBuffer(BUFFER_HANDLE hBuffer) override;
    Error GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                        size_t* piSize) override;
    Error GetBufferChunkData(BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkInfo, size_t* piNumChunks) override;
    Error GetParentDev(DEV_HANDLE* phDevice) override;
    Error GetBufferInfoStacked(BUFFER_HANDLE hBuffer, DS_BUFFER_INFO_STACKED* pInfoStacked,
                               size_t iNumInfos) override;
    std::string GetID() override;
    void Close() override;
    IDevice& GetParentDevice() override;

    Util::DocumentIdentity get_document_info() override;
    /// The stream features; a derived stream calls this first, then adds its own.
    void build_register_map(Util::GenApiInterfaceBuilder& builder) override;

    /// Payload size in bytes of the device's current configuration.
    virtual size_t get_payload_size() = 0;
    /// The announced buffers StartAcquisition demands (STREAM_INFO_BUF_ANNOUNCE_MIN).
    virtual size_t announce_minimum() const { return min_announced_buffers_required; }
    virtual uint64_t get_num_transmission_drop() { return 0; }
    virtual uint64_t get_num_transform_queue_overrun() { return 0; }
    /// Starts the streaming layer; runs with both stream locks held.
    virtual Error on_start_acquisition() = 0;
    /// Stops the streaming layer, which returns every buffer it was filling
    /// (return_buffer_to_input) before it returns; runs with the stream mutex
    /// held (and the announced list's lock too when the stream closes).
    virtual void on_stop_acquisition(ACQ_STOP_FLAGS iStopFlags) = 0;
    /// The streaming layer returns every buffer it holds before it returns;
    /// runs with both stream locks held.
    virtual void on_flush_queue() = 0;
    /// The stream closes, its acquisition stopped: the streaming layer takes
    /// back the buffers a stop had to leave with it (their transfers not yet
    /// proven ended) before they are released; runs with both stream locks held.
    virtual void on_close() {}
    /// The buffer object for an announce; a plain Buffer by default.
    virtual Expected<std::shared_ptr<Buffer>> create_buffer(void* pBuffer, size_t size, void* pPrivate);
    /// Buffers entered the input pool; runs with the stream mutex held.
    virtual void on_input_buffers_queued() {}
    /// Whether the running acquisition can fill a buffer the consumer queues
    /// now; its refusal is QueueBuffer's answer and the buffer stays out of
    /// the input pool. Runs with the stream mutex held, only while acquiring.
    virtual Error check_buffer_queued_while_acquiring(const Buffer& /*buffer*/) { return {}; }

    /// Why the camera could not be told of the last end of acquisition,
    /// taken once: a stop answers it instead of success (or instead of "not
    /// running" when the producer ended the acquisition itself). Success by
    /// default; runs with the stream mutex held.
    virtual Error take_untold_stop() { return {}; }

    /// For the producer, not a consumer's call: under the stream mutex, ends a
    /// running acquisition as a kill stop does, then calls `then` with whether
    /// one ran.
    void end_acquisition_from_producer(const std::function<void(bool ended)>& then);

    // --- for the streaming layer ---
    /// The buffer queued last of those with at least `minimum_size` bytes,
    /// now being filled; none when the pool holds no such buffer (counted as
    /// an underrun when asked) or the frames asked for at start are all
    /// delivered or being filled. Smaller buffers stay in the pool where
    /// they are: one that cannot take a frame never keeps the others from it.
    Buffer* take_input_buffer(bool count_underrun, size_t minimum_size = 0);
    /// The same for callers that hold the stream mutex (the hooks).
    Buffer* take_input_buffer_locked(bool count_underrun, size_t minimum_size = 0);
    /// A buffer being filled goes back to the input pool undelivered.
    void return_buffer_to_input(Buffer* buffer);
    /// A filled buffer goes to the output queue and the new-buffer event fires.
    void queue_buffer_from_filling_to_output(Buffer* buffer);
    /// Frames the streaming layer lost for want of a buffer it learnt of itself.
    void count_underruns(uint64_t frames) noexcept { num_underrun_.fetch_add(frames); }
    uint64_t delivered_count() const noexcept { return num_delivered_.load(); }
    uint64_t underrun_count() const noexcept { return num_underrun_.load(); }
    /// The announced buffer under a consumer's handle (bisection under the
    /// read lock), kept alive for the caller; null for any other value.
    std::shared_ptr<Buffer> find_buffer(BUFFER_HANDLE hBuffer) const;
    /// The smallest buffer in the input pool; none when the pool is empty.
    std::optional<size_t> smallest_queued_buffer_size();
    bool is_acquisition_running() const noexcept { return acquisition_running_.load(std::memory_order_acquire); }
    /// STREAM_INFO_IS_GRABBING: started and not yet ended by itself. The
    /// engine ends once the iNumToAcquire buffers asked for at the start are
    /// delivered; no buffer is taken after that, and DSStopAcquisition still
    /// succeeds (it releases what the streaming layer holds).
    bool is_grabbing() const noexcept;
    /// Lists every announced buffer with its status on the buffer trace.
    void dump_announced_buffer_status(const std::string& caller);

private:
    using LockBoth = std::scoped_lock<std::mutex, std::shared_mutex>;

    static std::uintptr_t handle_number(BUFFER_HANDLE hBuffer) noexcept
    {
        return reinterpret_cast<std::uintptr_t>(hBuffer);
    }
    /// The announced buffer under the handle, else end(); the caller holds announced_lock_.
    std::vector<std::shared_ptr<Buffer>>::const_iterator locate_buffer(BUFFER_HANDLE hBuffer) const;
    Error get_buffer_info(Buffer& buffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                          size_t* piSize);
    Error query_announced_queued_awaiting(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
    Error announce(Expected<std::shared_ptr<Buffer>> made, BUFFER_HANDLE* phBuffer, const char* trace_text);
    /// Status 1, fill information cleared, appended to the input pool.
    void push_to_input(Buffer& buffer);
    /// Status 3, appended to the output queue, the event (if any) told.
    void push_to_output(Buffer& buffer, NewBufferEvent* event);
    /// Status 0 for each; the pool emptied.
    void discard_input();
    void discard_output();
    size_t input_size();
    size_t output_size();
    size_t announced_count() const;
    /// Whether the frames asked for at start are all delivered or being filled.
    bool acquisition_count_reached() const noexcept;
    /// Not acquiring any more, and the streaming layer stopped: it has handed
    /// back every buffer it held. The caller holds the stream mutex.
    void end_acquisition_locked(ACQ_STOP_FLAGS iStopFlags);
    /// The destructor's teardown: a derived stream stopped its acquisition
    /// already, since its hooks are gone by now.
    void close_streaming();
    /// Both queues emptied and every buffer revoked; the caller holds both stream locks.
    void release_buffers_locked();
    std::string_view tl_type();

    IDevice& parent_;
    const std::string stream_id_;
    std::mutex stream_mutex_;
    mutable std::shared_mutex announced_lock_;
    std::vector<std::shared_ptr<Buffer>> announced_; // guarded by announced_lock_; in handle order
    std::mutex input_mutex_;
    std::vector<Buffer*> input_pool_; // guarded by input_mutex_; the last queued is taken first
    std::atomic<bool> acquisition_running_{false};
    std::atomic<uint64_t> num_delivered_{0};
    std::atomic<uint64_t> num_underrun_{0};
    std::atomic<uint64_t> num_to_acquire_{0};
    std::atomic<uint64_t> num_pending_{0};
    std::atomic<uint64_t> num_started_{0};
    const std::shared_ptr<OutputQueue> output_queue_ = std::make_shared<OutputQueue>();
    EventSourceImpl::event_ptr<NewBufferEvent> new_buffer_event_;
};

} // namespace GenTL::Producer
