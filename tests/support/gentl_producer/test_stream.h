// The data stream a test device opens: a real data-stream module whose
// streaming layer is a test-pattern source. Like the USB layer, its hooks take
// every buffer that enters the input pool into its own queue of buffers being
// filled; a filler then writes a Mono8 pattern into each (pixel (x, y) of
// frame f is (x + y + f) & 0xFF, frame ids counting from 1) and delivers it.
// The filler is the stream's own thread, or, when the factory says so, the
// test calling fill_one() from any thread. Stop and flush hand every buffer
// still held back to the input pool before they return.
#pragma once

#include "gentl_producer/DataStreamImpl.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace gentl_test {

class test_stream final : public GenTL::Producer::DataStreamImpl {
public:
    static constexpr uint32_t width = 64;
    static constexpr uint32_t height = 48;
    static constexpr uint32_t mono8 = 0x01080001;
    static constexpr size_t payload_size = size_t{width} * height;

    /// The expected pattern byte of pixel (x, y) in frame `frame_id`.
    static uint8_t pattern(uint32_t x, uint32_t y, uint64_t frame_id)
    {
        return static_cast<uint8_t>((x + y + frame_id) & 0xFF);
    }

    test_stream(GenTL::Producer::IDevice& parent, std::string id, bool fills_automatically);
    ~test_stream() override;

    void Close() override;

    size_t get_payload_size() override { return payload_size; }
    GenTL::Error on_start_acquisition() override;
    void on_stop_acquisition(GenTL::ACQ_STOP_FLAGS iStopFlags) override;
    void on_flush_queue() override;
    void on_input_buffers_queued() override;

    /// Fills and delivers the oldest held buffer; false when none is held.
    bool fill_one();
    /// Hands the oldest held buffer back undelivered; false when none is held.
    bool return_one();
    size_t held_count();

    std::atomic<int> closes{0};
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> flushes{0};
    /// Buffers filled and delivered, and buffers handed back unfilled.
    std::atomic<uint64_t> filled{0};
    std::atomic<uint64_t> returned{0};
    /// The next start fails with -1001 once.
    std::atomic<bool> fail_next_start{false};
    /// Set before other threads use the stream. Runs inside every start
    /// hook, with the stream's locks held, and first in every Close.
    std::function<void()> during_start;
    std::function<void()> while_closing;

private:
    /// Moves every input buffer into the held queue; the caller holds the stream mutex.
    void take_all_locked();
    void run_filler(std::stop_token stop);
    void fill_and_deliver(GenTL::Producer::Buffer& buffer);
    void return_all_held();

    const bool fills_automatically_;
    std::mutex held_mutex_;
    std::condition_variable_any held_changed_;
    std::deque<GenTL::Producer::Buffer*> held_; // guarded by held_mutex_
    uint64_t next_frame_id_ = 1;              // guarded by held_mutex_
    std::jthread filler_;
};

/// Whether streams opened from now on fill on their own thread (the default)
/// or only when a test calls fill_one(). Set from the factory's options.
void set_streams_fill_automatically(bool automatic);
bool streams_fill_automatically();

} // namespace gentl_test
