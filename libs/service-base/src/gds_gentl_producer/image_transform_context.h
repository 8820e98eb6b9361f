// What a data stream does to each delivered frame in software: it runs the
// automatics on the received image and hands their results to the service,
// converts the image into the consumer's format or adjusts it in place,
// measures the frame rate and the conversion time, and draws the debug
// overlay and the profiler report. Owned by its data stream; used by the one
// thread that delivers the stream's frames, one frame at a time.
#pragma once

#include "gds_gentl_producer/transform_params_fill.h"
#include "gds_service/device_property_block.h"
#include "img_pipe/auto_pass.h"
#include "img_pipe/img_descriptor.h"
#include "img_pipe/profiler.h"
#include "img_pipe/rate_counter.h"
#include "img_pipe/transform_params.h"
#include "img_pipe/transform_state.h"

#include <memory>
#include <string>
#include <vector>

namespace gds_producer {

struct frame_profiler_info;

class image_transform_context {
public:
    /// `settings` is the camera's settings block (or the device's private
    /// copy) and must outlive the context.
    explicit image_transform_context(gds_service::device_property_fields& settings);
    ~image_transform_context();
    image_transform_context(const image_transform_context&) = delete;
    image_transform_context& operator=(const image_transform_context&) = delete;

    /// A new acquisition: the frame rate is measured afresh.
    void reset() noexcept;

    /// Converts `source` into `destination`, or adjusts `source` in place when
    /// `destination` is not a valid image. True when the automatics produced
    /// values for the service (the caller then tells the service).
    bool transform_delivered_frame(const img::img_descriptor& source, const img::img_descriptor& destination,
                                   const frame_profiler_info& info, const transform_device_settings& device);
    bool transform_in_place(const img::img_descriptor& image, const frame_profiler_info& info,
                            const transform_device_settings& device);
    /// False when the last frame's destination was left as it was (the
    /// pipeline refused its size or its buffer): that frame is no image.
    bool destination_written() const noexcept { return destination_written_; }

    const img_pipe::transform_pipe_params& params() const noexcept { return params_; }
    const img_pipe::rate_counter& rate() const noexcept { return rate_; }

private:
    bool run_auto_algorithms(std::uint64_t block_id, const img::img_descriptor& source);
    void take_tonemap_result(const img_pipe::transform_result& result) noexcept;
    void draw_information_overlay(const img::img_descriptor& image, const frame_profiler_info& info);
    void write_profiler_output(const img::img_descriptor& image, bool report_due,
                               const transform_device_settings& device);

    struct auto_state_deleter {
        void operator()(auto_alg::auto_state* state) const noexcept { auto_alg::destroy_auto_state(state); }
    };
    struct profiler_block_deleter {
        void operator()(img_pipe::profiler_block* block) const noexcept { img_pipe::profiler::free_block(block); }
    };

    gds_service::device_property_fields& settings_;
    img_pipe::rate_counter rate_;
    std::unique_ptr<img_pipe::transform_state> transform_state_;
    img_pipe::transform_pipe_params params_;
    std::unique_ptr<auto_alg::auto_state, auto_state_deleter> auto_state_;
    std::unique_ptr<img_pipe::profiler_block, profiler_block_deleter> profiler_block_;
    std::vector<std::string> report_lines_;
    bool destination_written_ = true;
};

/// Draws one overlay text line; line n sits at y = 10 * (n * s + 1) with the
/// scale s = width / 1024 + 1.
void draw_overlay_line(int line, const img::img_descriptor& image, const std::string& text) noexcept;

} // namespace gds_producer
