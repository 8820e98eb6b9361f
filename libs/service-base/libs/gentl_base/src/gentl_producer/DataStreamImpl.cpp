// The data stream's buffer state machine: announce, queue, revoke, flush,
// start, stop, close and the delivery operations of the streaming layer.
#include "gentl_producer/DataStreamImpl.h"

#include "gentl_producer/ApiTrace.h"
#include "gentl_producer/HandleMap.h"
#include "gentl_producer/IInterface.h"
#include "gentl_producer/ISystem.h"
#include "gentl_producer/LibraryState.h"
#include "gentl_producer/ReferenceDocument.h"
#include "gds_helper/log/log.h"
#include "gds_helper/log/rate_limit.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <iterator>

namespace GenTL::Producer {
namespace {

namespace level = gds_helper::log::level;

// Takes the parent as an argument because it runs for the base class initialiser, before parent_
// is bound. The texts are copied out of the view, so the result owns its strings.
PortInfo stream_port_info(IDevice& parent)
{
    const TransportLayerInfoView view = parent.GetParentInterface().GetParentSystem().get_info_view();
    return PortInfo{std::string(view.vendor_name), std::string(view.model_name), std::string(view.tl_type),
                    std::string(view.version), "StreamPort", PortModule::TLDataStream};
}

/// The error of a buffer that is not where an operation needs it (status 0).
Error status_error(int32_t status, int32_t busy_code, int32_t invalid_code)
{
    // The caller picks the codes: for a queued buffer RevokeBuffer answers GC_ERR_BUSY, while
    // QueueBuffer answers GC_ERR_RESOURCE_IN_USE.
    switch (status) {
    case Buffer::input: return {busy_code, "hBuffer is in input queue"};
    case Buffer::being_filled: return {busy_code, "hBuffer is being filled"};
    case Buffer::output: return {busy_code, "hBuffer is in output queue"};
    default: return {invalid_code, "hBuffer has an invalid status"};
    }
}

// The text is a format string that is checked only at run time, so each caller must pass one with
// a single placeholder for the pointer.
void trace_buffer_step(const char* text, const void* buffer)
{
    if (spdlog::logger* logger = api_trace_logger(trace_bits::buffers, level::trace))
        logger->trace(fmt::runtime(text), buffer);
}

} // namespace

// The base class is initialised first, so it reads stream_id before the member takes the string
// over by move. The event factory captures output_queue_, which therefore has to be declared ahead
// of new_buffer_event_. The parent is held by reference and must outlive the stream.
DataStreamImpl::DataStreamImpl(IDevice& parent, std::string stream_id)
    : VirtualPortImpl(stream_id, stream_port_info(parent), Util::reference_document_text(Util::ModuleKind::DataStream),
                      register_start_address),
      TrackedObject("DataStreamImpl"),
      parent_(parent),
      stream_id_(std::move(stream_id)),
      new_buffer_event_(*this, EVENT_NEW_BUFFER,
                        [queue = output_queue_] { return std::make_shared<NewBufferEvent>(queue); })
{
}

// By now the parts of a derived class are destroyed, so close_streaming calls none of the
// streaming hooks; a derived stream has to be stopped before it gets here.
DataStreamImpl::~DataStreamImpl()
{
    close_streaming();
    new_buffer_event_.unregister_event();
    // The device may never close a stream whose last reference it does not
    // hold; the stream takes its own handle with it.
    HandleMap& map = handle_map();
    const void* handle = HandleMap::handle_of(*this);
    // Removes the handle again and again until a pass leaves the map's size unchanged, so that a
    // handle entered more than once goes completely.
    for (size_t before = map.size();; before = map.size()) {
        map.remove(handle);
        if (map.size() == before)
            break;
    }
}

Expected<std::shared_ptr<Buffer>> DataStreamImpl::create_buffer(void* pBuffer, size_t size, void* pPrivate)
{
    return Buffer::create(pBuffer, size, pPrivate);
}

// The caller holds announced_lock_ exclusively. A failed creation is passed on as its own error,
// and in that case neither the list nor *phBuffer is touched.
Error DataStreamImpl::announce(Expected<std::shared_ptr<Buffer>> made, BUFFER_HANDLE* phBuffer,
                               const char* trace_text)
{
    if (!made)
        return std::move(made.error());
    std::shared_ptr<Buffer> buffer = std::move(*made);
    if (!buffer)
        return {GC_ERR_ERROR, "Internal Error: no buffer was made"};
    // The pointer stays usable after the move below, since the list then owns the buffer.
    Buffer* raw = buffer.get();
    // In handle order (handles only grow, so this is the end but for a
    // buffer made on another thread meanwhile): found by bisection.
    const auto place = std::ranges::upper_bound(announced_, handle_number(raw->handle), std::less<>{},
                                                [](const auto& known) { return handle_number(known->handle); });
    // With handles 3, 5 and 9 in the list, a new 7 goes in before the 9. locate_buffer relies on
    // this order.
    announced_.insert(place, std::move(buffer));
    *phBuffer = raw->handle;
    trace_buffer_step(trace_text, raw);
    return {};
}

Error DataStreamImpl::AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer)
{
    if (pBuffer == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "pBuffer == nullptr"};
    if (iSize == 0)
        return {GC_ERR_INVALID_PARAMETER, "iSize == 0"};
    if (phBuffer == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "phBuffer == nullptr"};
    // Held from the duplicate test to the insertion, so of two threads announcing the same address
    // one is refused. The test compares start addresses with every announced buffer.
    std::unique_lock lock(announced_lock_);
    if (std::ranges::any_of(announced_, [pBuffer](const auto& buffer) { return buffer->data == pBuffer; }))
        return {GC_ERR_RESOURCE_IN_USE, "pBuffer already announced"};
    return announce(create_buffer(pBuffer, iSize, pPrivate), phBuffer, "AnnounceBuffer: ptr={}.");
}

Error DataStreamImpl::AllocAndAnnouceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer)
{
    if (iSize == 0)
        return {GC_ERR_INVALID_PARAMETER, "iSize == 0"};
    if (phBuffer == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "phBuffer == nullptr"};
    std::unique_lock lock(announced_lock_);
    // No duplicate test is needed, as the consumer supplies no address that could already be in
    // the list.
    return announce(create_buffer(nullptr, iSize, pPrivate), phBuffer, "AllocAndAnnouceBuffer: ptr={}.");
}

// An index is a position in handle order and is not stable: with A, B and C announced, revoking B
// makes index 1 answer C.
Error DataStreamImpl::GetBufferID(uint32_t iIndex, BUFFER_HANDLE* phBuffer)
{
    if (phBuffer == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "phBuffer == nullptr"};
    std::shared_lock lock(announced_lock_);
    if (iIndex >= announced_.size())
        return {GC_ERR_INVALID_INDEX, "Unexpected iIndex"};
    *phBuffer = announced_[iIndex]->handle;
    return {};
}

// The caller holds announced_lock_, shared or exclusive, for as long as it uses the iterator. The
// bisection gives the first handle not below the one sought, hence the test for equality: among 3,
// 5 and 9 a search for 6 stops at 9 and yields end().
std::vector<std::shared_ptr<Buffer>>::const_iterator DataStreamImpl::locate_buffer(BUFFER_HANDLE hBuffer) const
{
    const auto found = std::ranges::lower_bound(announced_, handle_number(hBuffer), std::less<>{},
                                                [](const auto& buffer) { return handle_number(buffer->handle); });
    return found != announced_.end() && (*found)->handle == hBuffer ? found : announced_.end();
}

// The shared pointer keeps the buffer alive after the lock is released, but not its place in the
// list: a revoke may follow at once.
std::shared_ptr<Buffer> DataStreamImpl::find_buffer(BUFFER_HANDLE hBuffer) const
{
    std::shared_lock lock(announced_lock_);
    const auto found = locate_buffer(hBuffer);
    return found == announced_.end() ? nullptr : *found;
}

Error DataStreamImpl::QueueBuffer(BUFFER_HANDLE hBuffer)
{
    std::shared_ptr<Buffer> buffer = find_buffer(hBuffer);
    if (!buffer)
        return {GC_ERR_INVALID_HANDLE, "Unknown hBuffer"};
    // An early answer without the stream mutex. It reserves nothing; the status change further
    // down decides.
    if (const int32_t status = buffer->status.load(std::memory_order_acquire); status != Buffer::announced)
        return status_error(status, GC_ERR_RESOURCE_IN_USE, GC_ERR_RESOURCE_IN_USE);

    std::lock_guard lock(stream_mutex_);
    // A revoke between the lookup and this lock must not leave a dangling
    // pointer in the pool; revoking needs the stream mutex, so this check holds.
    if (find_buffer(hBuffer) == nullptr)
        return {GC_ERR_INVALID_HANDLE, "Unknown hBuffer"};
    // Starting and stopping both take stream_mutex_, so the answer holds until this call is
    // finished. The hook may refuse the buffer, which then keeps its announced status.
    if (is_acquisition_running())
        if (Error refused = check_buffer_queued_while_acquiring(*buffer); refused.failed())
            return refused;
    trace_buffer_step("QueueBuffer: ptr={}.", buffer.get());
    // One step, so two concurrent calls cannot both queue the buffer.
    if (!buffer->change_status(Buffer::announced, Buffer::input))
        return status_error(buffer->status.load(std::memory_order_acquire), GC_ERR_RESOURCE_IN_USE,
                            GC_ERR_RESOURCE_IN_USE);
    // The status already says input while the pool does not yet hold the buffer. The stream mutex
    // hides that gap from a revoke, a flush and take_input_buffer.
    push_to_input(*buffer);
    // Runs with stream_mutex_ held; take_input_buffer_locked is the variant for code that already
    // owns that mutex.
    on_input_buffers_queued();
    return {};
}

// Only a buffer in announced status can be revoked; one that is queued, being filled or awaiting
// delivery has to come back first. Both out parameters may be null.
Error DataStreamImpl::RevokeBuffer(BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate)
{
    std::shared_ptr<Buffer> removed;
    {
        // The stream mutex keeps QueueBuffer from putting the buffer into the pool between the
        // status test and the erase; the other lock protects the list.
        LockBoth lock(stream_mutex_, announced_lock_);
        const auto found = locate_buffer(hBuffer);
        if (found == announced_.end())
            return {GC_ERR_INVALID_HANDLE, "hBuffer was not announced"};
        if (const int32_t status = (*found)->status.load(std::memory_order_acquire); status != Buffer::announced)
            return status_error(status, GC_ERR_BUSY, GC_ERR_ERROR);
        // Keeps the buffer alive past the erase, because its fields are still read after the locks
        // are released.
        removed = std::move(*found);
        announced_.erase(found);
        trace_buffer_step("RevokeBuffer: ptr={}.", removed.get());
    }
    // Only memory that the consumer brought is handed back; for a buffer made by
    // AllocAndAnnouceBuffer the answer is null.
    if (ppBuffer != nullptr)
        *ppBuffer = removed->user_memory ? removed->data : nullptr;
    if (ppPrivate != nullptr)
        *ppPrivate = removed->user_ptr;
    return {};
}

// Leaves the status alone: callers set it to input beforehand. The fill information is reset
// before the buffer is in the pool, where another thread could take it.
void DataStreamImpl::push_to_input(Buffer& buffer)
{
    buffer.reset_fill_info();
    std::lock_guard lock(input_mutex_);
    input_pool_.push_back(&buffer);
}

// Status, queue entry and notification happen under one lock, so a thread holding the queue's
// mutex sees all of them or none. Without a registered event the buffer is queued all the same.
void DataStreamImpl::push_to_output(Buffer& buffer, NewBufferEvent* event)
{
    NewBufferEvent::Lock lock(output_queue_->mutex);
    buffer.set_status(Buffer::output);
    output_queue_->buffers.push_back(&buffer);
    if (event != nullptr)
        event->buffers_queued(lock, 1);
}

// Touches only buffers in the pool; one that is being filled keeps its status and stays with the
// streaming layer.
void DataStreamImpl::discard_input()
{
    std::lock_guard lock(input_mutex_);
    for (Buffer* buffer : input_pool_)
        buffer->set_status(Buffer::announced);
    input_pool_.clear();
}

void DataStreamImpl::discard_output()
{
    std::lock_guard lock(output_queue_->mutex);
    discard_output_locked(*output_queue_);
}

Error DataStreamImpl::FlushQueue(ACQ_QUEUE_TYPE iOperation)
{
    if (spdlog::logger* logger = api_trace_logger(trace_bits::buffers, level::info))
        logger->info("FlushQueue: {}", iOperation);
    if (iOperation < ACQ_QUEUE_INPUT_TO_OUTPUT || iOperation > ACQ_QUEUE_ALL_DISCARD)
        return {GC_ERR_NOT_IMPLEMENTED, std::string{}};
    // Needs only the output queue's own mutex, so it does not wait for a start, stop or close in
    // progress.
    if (iOperation == ACQ_QUEUE_OUTPUT_DISCARD) {
        discard_output();
        return {};
    }

    LockBoth lock(stream_mutex_, announced_lock_);
    switch (iOperation) {
    case ACQ_QUEUE_INPUT_TO_OUTPUT: {
        // Fetched once for the whole loop; null when no event is registered.
        const std::shared_ptr<NewBufferEvent> event = new_buffer_event_.get();
        for (;;) {
            Buffer* buffer = nullptr;
            {
                std::lock_guard input_lock(input_mutex_);
                if (input_pool_.empty())
                    break;
                // Takes the newest first, as take_input_buffer_locked does: A, B, C in the pool
                // reach the output as C, B, A. The input mutex is released before the output
                // queue's is taken, so the two are not nested. The delivered count does not
                // change.
                buffer = input_pool_.back();
                input_pool_.pop_back();
            }
            push_to_output(*buffer, event.get());
        }
        break;
    }
    case ACQ_QUEUE_ALL_TO_INPUT:
        // The streaming layer hands back what it was filling first; a buffer
        // it still holds stays with it and is never put into the pool twice.
        on_flush_queue();
        // Both discards bring their buffers back to announced status, which the next case needs:
        // with A in the input, B in the output and C merely announced, all three end up in the
        // input pool.
        discard_input();
        discard_output();
        [[fallthrough]];
    case ACQ_QUEUE_UNQUEUED_TO_INPUT:
        // The status change passes over buffers that are already queued or still being filled. The
        // rest enter the pool in handle order, so the one with the highest handle is at the back
        // and is taken first.
        for (const std::shared_ptr<Buffer>& buffer : announced_)
            if (buffer->change_status(Buffer::announced, Buffer::input))
                push_to_input(*buffer);
        on_input_buffers_queued();
        break;
    case ACQ_QUEUE_ALL_DISCARD:
        // Emptied before the hook so that the streaming layer finds nothing queued to take while
        // it flushes; the second discard removes what the hook has handed back.
        discard_input();
        on_flush_queue();
        discard_input();
        discard_output();
        break;
    default: break;
    }
    return {};
}

Error DataStreamImpl::StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire)
{
    if (iStartFlags != ACQ_START_FLAGS_DEFAULT)
        return {GC_ERR_NOT_IMPLEMENTED, "Unexpected iStartFlags ({})", iStartFlags};
    // Zero is what num_to_acquire_ holds while the stream is stopped, so it cannot serve as a
    // frame count.
    if (iNumToAcquire == 0)
        return {GC_ERR_INVALID_PARAMETER, "iNumToAcquire == 0"};

    LockBoth lock(stream_mutex_, announced_lock_);
    // Tested under the lock: two concurrent starts must not both run the hook.
    if (is_acquisition_running())
        return {GC_ERR_RESOURCE_IN_USE, "Acquisition already started"};
    if (spdlog::logger* logger = api_trace_logger(trace_bits::buffers, level::trace))
        logger->trace("StartAcquisition");
    // With a minimum of 4 and 3 buffers announced, a relaxed producer warns and goes on; a strict
    // one refuses. With a single buffer both refuse.
    if (const size_t minimum = announce_minimum(); announced_.size() < minimum) {
        if (relax_buf_announce_min() && announced_.size() >= 2) {
            // Rate-limited: a consumer with too few buffers meets it at every start.
            if (spdlog::logger* logger = general_logger(level::warn)) {
                // One limit for the whole process: all streams that come through here share it.
                static constinit gds_helper::log::rate_limit limit;
                if (const std::optional<uint64_t> passed_over = limit.admit())
                    gds_helper::log::write_passed_over(
                        *logger, level::warn, gds_helper::log::source_site{__FILE__, __LINE__, __func__},
                        *passed_over,
                        "Number of announced buffers ({}) < min_announced_buffers_required ({}). This would be "
                        "an error, but we skip this to workaround bad consumers.",
                        announced_.size(), minimum);
            }
        } else {
            return {GC_ERR_INVALID_BUFFER, "Number of announced buffers < BUF_ANNOUNCE_MIN ({})", minimum};
        }
    }
    // Set before the hook, because the streaming layer may take buffers as soon as it has started,
    // and acquisition_count_reached depends on these values.
    num_underrun_.store(0);
    num_delivered_.store(0);
    num_to_acquire_.store(iNumToAcquire);
    if (Error started = on_start_acquisition(); started.failed()) {
        // Not grabbing: a later start or stop must see a stopped stream.
        num_to_acquire_.store(0);
        return started;
    }
    // Raised only after the hook has succeeded, so a failed start needs no stop.
    acquisition_running_.store(true, std::memory_order_release);
    return {};
}

Error DataStreamImpl::StopAcquisition(ACQ_STOP_FLAGS iStopFlags)
{
    if (iStopFlags < ACQ_STOP_FLAGS_DEFAULT || iStopFlags > ACQ_STOP_FLAGS_KILL)
        return {GC_ERR_NOT_IMPLEMENTED, "Unexpected iStopFlags ({})", iStopFlags};
    std::lock_guard lock(stream_mutex_);
    // The stream may have stopped without the consumer, through end_acquisition_from_producer. An
    // error still to be told then takes precedence over GC_ERR_RESOURCE_IN_USE.
    if (!is_acquisition_running()) {
        if (Error untold = take_untold_stop(); untold.failed())
            return untold;
        return {GC_ERR_RESOURCE_IN_USE, "Acquisition not running"};
    }
    end_acquisition_locked(iStopFlags);
    // Takes the output, input and announced locks by itself, which is why this method holds the
    // stream mutex alone.
    dump_announced_buffer_status("After StopAcquisition");
    return take_untold_stop();
}

// The callback runs under stream_mutex_ whether or not there was an acquisition to end, so no
// start or stop can come between the ending and what it records.
void DataStreamImpl::end_acquisition_from_producer(const std::function<void(bool ended)>& then)
{
    std::lock_guard lock(stream_mutex_);
    const bool running = is_acquisition_running();
    if (running)
        end_acquisition_locked(ACQ_STOP_FLAGS_KILL);
    then(running);
}

// The caller holds stream_mutex_. The flag goes down before the hook runs, so is_grabbing already
// answers false while the streaming layer is still winding down.
void DataStreamImpl::end_acquisition_locked(ACQ_STOP_FLAGS iStopFlags)
{
    if (spdlog::logger* logger = api_trace_logger(trace_bits::buffers, level::info))
        logger->info("> StopAcquisition");
    num_to_acquire_.store(0);
    acquisition_running_.store(false, std::memory_order_release);
    on_stop_acquisition(iStopFlags);
    if (spdlog::logger* logger = api_trace_logger(trace_bits::buffers, level::info))
        logger->info("< StopAcquisition");
}

void DataStreamImpl::Close()
{
    {
        // One step under both stream locks, tested and stopped inside them:
        // an acquisition that another thread's start finishes while this
        // close waits for the locks is stopped here too, and the streaming
        // layer has taken back every buffer (no transfer and no completion
        // can reach one any more) before the first is freed.
        LockBoth lock(stream_mutex_, announced_lock_);
        if (is_acquisition_running())
            end_acquisition_locked(ACQ_STOP_FLAGS_KILL);
        // Nobody is left to be told; a reopened stream starts afresh.
        (void)take_untold_stop();
        // Runs at every close, even when no acquisition was active, and before the list is
        // cleared, so buffers it hands back still exist.
        on_close();
        release_buffers_locked();
    }
    // A waiter in EventGetData ends with GC_ERR_ABORT and the event's handle
    // is invalid; a reopened stream registers its event afresh.
    close_all_events();
}

void DataStreamImpl::close_streaming()
{
    LockBoth lock(stream_mutex_, announced_lock_);
    if (is_acquisition_running()) {
        // Only reached from the destructor of a derived stream that did not
        // stop: its hooks are gone, so nothing can be asked to stop any more.
        if (spdlog::logger* logger = general_logger(level::error))
            logger->error("Data stream {} destroyed while acquiring", stream_id_);
        num_to_acquire_.store(0);
        acquisition_running_.store(false, std::memory_order_release);
    }
    release_buffers_locked();
}

// The caller holds stream_mutex_ and announced_lock_. The pools keep plain pointers to buffers the
// list owns, and discarding writes to each buffer, so the list has to be cleared last.
void DataStreamImpl::release_buffers_locked()
{
    discard_input();
    discard_output();
    announced_.clear();
}

Error DataStreamImpl::GetParentDev(DEV_HANDLE* phDevice)
{
    if (phDevice == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "phDevice == nullptr"};
    *phDevice = HandleMap::handle_of(parent_);
    return {};
}

std::string DataStreamImpl::GetID()
{
    return stream_id_;
}

IDevice& DataStreamImpl::GetParentDevice()
{
    return parent_;
}

// Buffers being filled count as if delivered: of 10 wanted, 7 delivered and 3 pending means that
// no more are taken. If one of the three is returned unfilled, the sum drops to 9 and another may
// be taken. Zero and GENTL_INFINITE set no limit.
bool DataStreamImpl::acquisition_count_reached() const noexcept
{
    const uint64_t wanted = num_to_acquire_.load(std::memory_order_acquire);
    if (wanted == 0 || wanted == GENTL_INFINITE)
        return false;
    return num_delivered_.load(std::memory_order_acquire) + num_pending_.load(std::memory_order_acquire) >= wanted;
}

// Pending frames do not count here: with 7 of 10 delivered and 3 under way the stream is still
// grabbing, although no further buffer is taken.
bool DataStreamImpl::is_grabbing() const noexcept
{
    if (!is_acquisition_running())
        return false;
    const uint64_t wanted = num_to_acquire_.load(std::memory_order_acquire);
    return wanted == GENTL_INFINITE || num_delivered_.load(std::memory_order_acquire) < wanted;
}

Buffer* DataStreamImpl::take_input_buffer(bool count_underrun, size_t minimum_size)
{
    std::lock_guard lock(stream_mutex_);
    return take_input_buffer_locked(count_underrun, minimum_size);
}

// The caller holds stream_mutex_. Null means either that enough frames are delivered or pending,
// or that no queued buffer is large enough; only the second can count as an underrun.
Buffer* DataStreamImpl::take_input_buffer_locked(bool count_underrun, size_t minimum_size)
{
    // Every frame asked for is delivered or on its way: take no more.
    if (acquisition_count_reached())
        return nullptr;
    Buffer* buffer = nullptr;
    {
        std::lock_guard lock(input_mutex_);
        // Searches from the newest buffer and leaves smaller ones where they are: with sizes 100,
        // 400, 200 in the pool and a minimum of 300, the 200 is passed over and the 400 taken.
        const auto usable = std::find_if(input_pool_.rbegin(), input_pool_.rend(),
                                         [minimum_size](const Buffer* queued) { return queued->size >= minimum_size; });
        if (usable != input_pool_.rend()) {
            buffer = *usable;
            // erase needs a forward iterator, and base() of a reverse iterator points one element
            // further on, hence the step by next to remove the very buffer that was found.
            input_pool_.erase(std::next(usable).base());
        }
    }
    if (buffer == nullptr) {
        if (count_underrun)
            num_underrun_.fetch_add(1);
        return nullptr;
    }
    num_started_.fetch_add(1);
    // Raised before the caller gets the buffer, so the next test of acquisition_count_reached
    // already includes it.
    num_pending_.fetch_add(1);
    buffer->set_status(Buffer::being_filled);
    buffer->reset_fill_info();
    return buffer;
}

// For a buffer taken but not delivered. Giving up its pending place allows another take. The
// status is set before the buffer is back in the pool, since afterwards it could overwrite the
// being_filled of a new taker.
void DataStreamImpl::return_buffer_to_input(Buffer* buffer)
{
    num_pending_.fetch_sub(1);
    buffer->set_status(Buffer::input);
    push_to_input(*buffer);
}

void DataStreamImpl::queue_buffer_from_filling_to_output(Buffer* buffer)
{
    // Delivered goes up before pending goes down, so their sum never dips on the way: with 9
    // delivered and 1 pending of 10 wanted it passes through 10 + 1 to 10 + 0. The other order
    // would pass through 9 + 0 and leave room for one frame too many.
    const uint64_t delivered = num_delivered_.fetch_add(1) + 1;
    num_pending_.fetch_sub(1);
    const std::shared_ptr<NewBufferEvent> event = new_buffer_event_.get();
    push_to_output(*buffer, event.get());
    if (delivered == num_to_acquire_.load(std::memory_order_acquire))
        if (spdlog::logger* logger = general_logger(level::debug))
            logger->debug("Data stream {}: all {} frames asked for are delivered", stream_id_, delivered);
}

// Empty when nothing is queued. The result is a snapshot; without the stream mutex the pool may
// change right after it.
std::optional<size_t> DataStreamImpl::smallest_queued_buffer_size()
{
    std::lock_guard lock(input_mutex_);
    std::optional<size_t> smallest;
    for (const Buffer* buffer : input_pool_)
        if (!smallest || buffer->size < *smallest)
            smallest = buffer->size;
    return smallest;
}

size_t DataStreamImpl::input_size()
{
    std::lock_guard lock(input_mutex_);
    return input_pool_.size();
}

size_t DataStreamImpl::output_size()
{
    std::lock_guard lock(output_queue_->mutex);
    return output_queue_->buffers.size();
}

size_t DataStreamImpl::announced_count() const
{
    std::shared_lock lock(announced_lock_);
    return announced_.size();
}

void DataStreamImpl::dump_announced_buffer_status(const std::string& caller)
{
    spdlog::logger* logger = api_trace_logger(trace_bits::buffers, level::trace);
    if (logger == nullptr)
        return;
    // The three figures are read one after another under separate locks, so while buffers are
    // moving they need not add up. The caller must not hold announced_lock_, which is taken below.
    const size_t output = output_size();
    const uint64_t pending = num_pending_.load();
    const size_t input = input_size();
    std::shared_lock lock(announced_lock_);
    logger->trace("{}: Dump announced={} of these input={} pending={} output={}", caller, announced_.size(), input,
                  pending, output);
    for (size_t index = 0; index < announced_.size(); ++index)
        logger->trace("  [{:3}] ptr={} status={}", index, static_cast<const void*>(announced_[index].get()),
                      announced_[index]->status.load());
    logger->trace("{}: Dump announced done.", caller);
}

// Returns a view of text the stream does not own; copy it to keep it.
std::string_view DataStreamImpl::tl_type()
{
    return parent_.GetParentInterface().GetParentSystem().get_info_view().tl_type;
}

Util::DocumentIdentity DataStreamImpl::get_document_info()
{
    const TransportLayerInfoView view = parent_.GetParentInterface().GetParentSystem().get_info_view();
    return {std::string(view.vendor_name), stream_id_, stream_id_};
}

} // namespace GenTL::Producer
