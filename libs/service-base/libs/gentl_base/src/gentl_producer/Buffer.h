// One announced buffer of a data stream: the memory the image goes into (the
// consumer's, or allocated here and freed with the buffer), the consumer's
// private pointer, the queue status the stream keeps, and the fill
// information the streaming layer writes while it fills the buffer.
//
// The stream owns its buffers through shared references; a query that found a
// buffer keeps it alive until it returns. The handle a consumer sees is the
// address of the Buffer object. `status` is atomic; the fill information is
// written by the streaming layer while the buffer is being filled (status 2)
// and read by the consumer's info queries, each in one step under the
// buffer's own lock: a consumer may still ask about a buffer that a flush to
// the input pool has taken back from it and the camera is filling again, and
// it then reads the fill of one frame or the other, never a mix.
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/TrackedObject.h"
#include "gentl_producer/gentl_api.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace GenTL::Producer {

class Buffer : private Util::TrackedObject {
protected:
    struct ConstructionKey {
        explicit ConstructionKey() = default;
    };

public:
    /// Queue statuses; their numbers appear in the buffer trace.
    enum Status : int32_t { announced = 0, input = 1, being_filled = 2, output = 3 };

    /// A null pBuffer allocates `size` bytes (-1021 when that fails).
    static Expected<std::shared_ptr<Buffer>> create(void* pBuffer, size_t size, void* pPrivate);

    Buffer(ConstructionKey, void* memory, std::unique_ptr<std::byte[]> owned, size_t buffer_size, void* user_pointer);
    ~Buffer() override;

    /// A plain buffer has no chunk data: always -1008.
    virtual Error GetChunkData(SINGLE_CHUNK_DATA* pChunkInfo, size_t* piNumChunks);
    /// Clears the per-frame fill information; the image geometry stays.
    virtual void reset_fill_info();

    /// The BUFFER_INFO answers of the buffer's own fields.
    Error get_info(BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) const;

    /// "  buf={} status={}" on the buffer trace at trace level.
    static void trace_log_status(const Buffer& buffer);

    /// Traces the new status and sets it; a buffer set to "announced" may be
    /// revoked by another thread at once, so callers touch it no more.
    void set_status(Status new_status);
    /// Moves the status from `from` to `to` in one step; false (and no
    /// change) when it was not `from`.
    bool change_status(Status from, Status to);

    std::atomic<int32_t> status{announced};
    /// The consumer's handle of this buffer.
    const BUFFER_HANDLE handle;
    void* const data;
    const size_t size;
    void* const user_ptr;

    /// What the streaming layer wrote of the frame in the buffer.
    struct FillInfo {
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t x_padding = 0;
        uint32_t pixel_format = 0;
        uint32_t pixel_format_namespace = PIXELFORMAT_NAMESPACE_PFNC_32BIT;
        uint64_t data_size = 0;
        uint64_t frame_id = 0;
        uint64_t timestamp = 0;
        uint64_t chunk_layout_id = 0;
        uint64_t size_filled = 0;
        bool contains_chunk_data = false;
        /// Only the streaming layer sets and reads it.
        uint8_t filler_flag = 0;
        /// 0 no data, 1 incomplete frame, 2 complete frame.
        uint8_t fill_state = 0;
    };

    /// A copy of the fill information, taken in one step.
    FillInfo fill_info() const
    {
        std::lock_guard lock(fill_mutex_);
        return fill_;
    }
    /// Changes the fill information in one step: `change(FillInfo&)` runs
    /// under the buffer's lock, so it must not call back into the buffer.
    template <typename Change>
    void update_fill_info(Change&& change)
    {
        std::lock_guard lock(fill_mutex_);
        std::forward<Change>(change)(fill_);
    }

    /// True when the memory belongs to the consumer.
    const bool user_memory;

protected:
    /// The memory for `create`: the consumer's, or a fresh allocation.
    struct Memory {
        void* data = nullptr;
        std::unique_ptr<std::byte[]> owned;
    };
    static Expected<Memory> provide_memory(void* pBuffer, size_t size);

private:
    std::unique_ptr<std::byte[]> owned_memory_;
    mutable std::mutex fill_mutex_;
    FillInfo fill_; // guarded by fill_mutex_
};

} // namespace GenTL::Producer
