// The per-frame image work of a data stream: automatics, conversion or
// in-place adjustment, tone-mapping write-back, overlay and profiler.
#include "gds_gentl_producer/image_transform_context.h"

#include "gds_gentl_producer/auto_pass_exchange.h"
#include "gds_gentl_producer/device_data_stream_base.h"
#include "gds_gentl_producer/producer_device_base.h"
#include "gds_gentl_producer/producer_globals.h"
#include "gds_gentl_producer/transform_predicates.h"
#include "gds_helper/log/log.h"
#include "img_pipe/clock.h"
#include "img_pipe/image_names.h"
#include "img_pipe/text_overlay.h"

#include <bit>
#include <chrono>
#include <cstring>
#include <fmt/format.h>

namespace gds_producer {

namespace {

namespace log = gds_helper::log;

// In microseconds, thus 3 s. It goes to rate_.tick(), whose answer decides when the profiler text
// is rebuilt.
constexpr std::int64_t report_period_us = 3000000;
constexpr std::uint64_t overlay_colour = 0xFF0000FF;
constexpr int first_report_line = 4;

// Uses the steady clock, so the time handed to the automatics does not jump when the system time
// is set.
std::uint64_t monotonic_ns() noexcept
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool is_valid(const img::img_descriptor& image) noexcept
{
    return device_data_stream_base::is_valid_descriptor(image);
}

/// Installs a profiler block on the calling thread for one frame.
class thread_profiler_scope {
public:
    // A null block makes the scope inert: nothing is installed, and the destructor then leaves the
    // thread's block alone.
    explicit thread_profiler_scope(img_pipe::profiler_block* frame_block) noexcept
        : active_(frame_block != nullptr), previous_(active_ ? img_pipe::profiler::set_thread_block(frame_block) : nullptr)
    {
    }
    ~thread_profiler_scope()
    {
        if (active_)
            img_pipe::profiler::set_thread_block(previous_);
    }
    thread_profiler_scope(const thread_profiler_scope&) = delete;
    thread_profiler_scope& operator=(const thread_profiler_scope&) = delete;

private:
    // Must stay declared before previous_, because the initialiser of previous_ reads it and
    // members are initialised in declaration order.
    bool active_;
    img_pipe::profiler_block* previous_;
};

} // namespace

void draw_overlay_line(int line, const img::img_descriptor& image, const std::string& text) noexcept
{
    // Integer division, so the scale grows in steps: a width of 640 gives 1, 1920 gives 2 and 4096
    // gives 5.
    const std::int32_t scale = image.width / 1024 + 1;
    img_pipe::draw_text(image, {10, 10 * (line * scale + 1)}, scale, text.size(), text.data(), overlay_colour);
}

// The transform and automatics states are created once and carried from frame to frame. The
// profiler block stays empty until a frame is delivered with profiling on.
image_transform_context::image_transform_context(gds_service::device_property_fields& settings)
    : settings_(settings),
      transform_state_(img_pipe::create_transform_state({})),
      auto_state_(auto_alg::create_auto_state({2, 5, 100000}))
{
}

image_transform_context::~image_transform_context() = default;

// Touches only these three fields of the counter. The state of the automatics and the tone-mapping
// values in params_ carry over into the next acquisition.
void image_transform_context::reset() noexcept
{
    rate_.start_us = -1;
    rate_.accum_us = 0;
    rate_.rate = 0.0;
}

bool image_transform_context::transform_in_place(const img::img_descriptor& image, const frame_profiler_info& info,
                                                 const transform_device_settings& device)
{
    // The empty destination selects the in-place branch, where nothing is done to the pixels
    // unless an adjustment is active.
    return transform_delivered_frame(image, img::img_descriptor{}, info, device);
}

bool image_transform_context::transform_delivered_frame(const img::img_descriptor& source,
                                                        const img::img_descriptor& destination,
                                                        const frame_profiler_info& info,
                                                        const transform_device_settings& device)
{
    const bool profiling = device.profiler_overlay || device.profiler_log;
    // Taken before the automatics, while rate_.tick() follows the overlay, so the time between the
    // two covers more than the conversion alone.
    rate_.begin_us = img_pipe::now_us();
    // Created on the first profiled frame and then kept, even if profiling is switched off and on
    // again.
    if (profiling && !profiler_block_)
        profiler_block_.reset(img_pipe::profiler::create_block());
    thread_profiler_scope profiler_scope(profiling ? profiler_block_.get() : nullptr);

    // Must come before the transform and the overlay: both may write into the source, and the
    // automatics have to measure the image as received.
    const bool new_values = automatics_active(settings_) && run_auto_algorithms(info.block_id, source);

    img_pipe::transform_result result{};
    bool transformed = false;
    // Stays true for an in-place or untouched frame, which has no destination that could have been
    // left unwritten.
    destination_written_ = true;
    if (is_valid(destination)) {
        fill_transform_params(settings_, device, params_);
        transformed = img_pipe::transform_pipe(*transform_state_, destination, source, params_, result);
        // Taken whether or not transform_pipe() reported success, so that a refused frame is seen
        // through destination_written().
        destination_written_ = result.destination_written != 0;
    } else if (adjustments_active(settings_)) {
        fill_transform_params(settings_, device, params_);
        transformed = img_pipe::transform_pipe(*transform_state_, source, params_, result);
    }
    // A failed pass must not replace the stored tone-mapping state, so its result is ignored.
    if (transformed && result.tonemap_updated != 0)
        take_tonemap_result(result);

    // Text goes onto the image the consumer receives: the destination after a conversion,
    // otherwise the source itself.
    const img::img_descriptor& shown = is_valid(destination) ? destination : source;
    if (producer_device_base::load_field(settings_.show_debug_overlay) != 0)
        draw_information_overlay(shown, info);

    // Called for every frame, profiled or not, because the overlay's figures come from the same
    // counter. The overlay was drawn before this call, so it shows the values as they stood before
    // this frame's tick.
    const bool report_due = rate_.tick(report_period_us);
    if (profiling)
        write_profiler_output(shown, report_due, device);
    return new_values;
}

// Builds the input from the current settings, the frame's block id and the time, then posts the
// outcome back into the same settings. The return value says whether there is something to tell
// the service about.
bool image_transform_context::run_auto_algorithms(std::uint64_t block_id, const img::img_descriptor& source)
{
    const auto input = make_auto_pass_params(settings_, block_id, monotonic_ns());
    const auto result = auto_alg::auto_pass(*auto_state_, source, input);
    return post_auto_results(settings_, result);
}

void image_transform_context::take_tonemap_result(const img_pipe::transform_result& result) noexcept
{
    params_.tonemap_enable = result.tonemap_enable;
    params_.tonemap_auto = result.tonemap_auto;
    params_.tonemap_intensity = result.tonemap_intensity;
    params_.tonemap_global_brightness = result.tonemap_global_brightness;
    std::memcpy(params_.tonemap_internal_state, result.tonemap_internal_state, sizeof params_.tonemap_internal_state);
    // With automatic tone mapping off, the state stays in this context and the settings block is
    // not written.
    if (params_.tonemap_auto == 0)
        return;
    // The service and every other process showing the camera read it from here.
    for (std::size_t i = 0; i < 4; ++i) {
        // Copied as raw bits, without numeric conversion. std::bit_cast compiles only if the
        // elements are 4 bytes wide, which the step of 4 * i relies on.
        std::uint32_t bits = std::bit_cast<std::uint32_t>(result.tonemap_internal_state[i]);
        std::memcpy(settings_.tone_mapping_internal_state + 4 * i, &bits, sizeof bits);
    }
}

void image_transform_context::draw_information_overlay(const img::img_descriptor& image,
                                                       const frame_profiler_info& info)
{
    draw_overlay_line(0, image, get_version_text());
    draw_overlay_line(1, image,
                      fmt::format("flt: drop=(pck={},tx-queue={},underrun={}) fps={:.2f}", info.packet_loss_drops,
                                  info.transform_queue_drops, info.underruns, rate_.rate));
    draw_overlay_line(2, image,
                      fmt::format("frm: [{:5}] cam-time={:12} complete?={}", info.block_id, info.device_timestamp,
                                  !info.incomplete));
    // Names the format of the image being drawn on, which after a conversion is the consumer's
    // format and not the camera's.
    std::string label;
    img_pipe::format_label(label, img_pipe::key_of(image));
    draw_overlay_line(3, image,
                      fmt::format("tx: {} auto={} tx={} avg-tx={}us", label, automatics_active(settings_) ? 1 : 0,
                                  adjustments_active(settings_) ? 1 : 0, rate_.mean_us));
}

void image_transform_context::write_profiler_output(const img::img_descriptor& image, bool report_due,
                                                    const transform_device_settings& device)
{
    // The text is rebuilt only when a report is due, but redrawn on each profiled frame, since
    // every new image arrives without it.
    if (report_due) {
        report_lines_.clear();
        for (const std::string& text : img_pipe::profiler::write_report(profiler_block_.get())) {
            std::string line = fmt::format("prof: {}", text);
            // Logging comes first because the overlay branch moves the line away. With only the
            // log enabled, report_lines_ stays empty after the clear.
            if (device.profiler_log)
                GDS_LOG(log::level::info, log::channel::def, "{}", line);
            if (device.profiler_overlay)
                report_lines_.push_back(std::move(line));
        }
        // Starts the next period from zero, so each report covers only the frames since the one
        // before.
        img_pipe::profiler::reset_block(profiler_block_.get());
    }
    for (std::size_t i = 0; i < report_lines_.size(); ++i)
        draw_overlay_line(first_report_line + static_cast<int>(i), image, report_lines_[i]);
}

} // namespace gds_producer
