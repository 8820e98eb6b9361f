// The state one camera's software features share between the service and the
// producers that opened the camera: software image settings, the automatics'
// modes, limits and the camera's current values, and the automatics' results.
// 4096 bytes of a sealed memory file (it can neither shrink nor grow), made
// with the device reference and mapped by each client that opens the camera
// through the descriptor it is handed; no other process can open it by name.
// Bytes 0 to 631 hold the fields at the offsets below; the rest stays zero.
//
// Owned by the device reference. The block has no lock: the clients' blocks
// are exchanged with the camera's on one thread while features are set up,
// read and written on others, so the service reaches a field only through
// field() (an atomic reference of the field's width); only that exchange
// (property_block_holds) sees the fields as a whole, and it too reads and
// writes each one atomically. The automatics' results are taken and posted
// only by atomic exchange (take_result, post_result).
#pragma once

#include "ipc_rpc/shared_memory_region.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace gds_service {

/// The field layout both programs rely on byte for byte.
struct device_property_fields {
    std::uint64_t show_debug_overlay;                 // 0
    std::uint32_t drop_incomplete_frames;             // 8
    std::uint32_t software_transform_enable;          // 12
    std::int32_t contrast;                            // 16
    float gamma;                                      // 20
    float saturation;                                 // 24
    float hue;                                        // 28
    std::int32_t sharpness;                           // 32
    std::int32_t denoise;                             // 36
    std::uint8_t color_transformation_enable;         // 40
    std::uint8_t padding_41[3];
    std::array<float, 9> color_transformation_matrix; // 44
    std::uint8_t tone_mapping_enable;                 // 80
    std::uint8_t tone_mapping_auto;                   // 81
    std::uint8_t padding_82[2];
    float tone_mapping_intensity;                     // 84
    float tone_mapping_global_brightness;             // 88
    std::uint8_t tone_mapping_internal_state[16];     // 92
    std::uint8_t padding_108[4];
    double exposure_auto_frame_period_us;             // 112
    std::uint32_t exposure_auto;                      // 120
    std::uint32_t exposure_auto_upper_limit_auto;     // 124
    std::int32_t exposure_auto_reference;             // 128
    std::uint32_t exposure_auto_highlight_reduction;  // 132
    float exposure_time;                              // 136
    float exposure_auto_lower_limit;                  // 140
    float exposure_auto_upper_limit;                  // 144
    std::uint32_t exposure_granularity;               // 148
    float exposure_time_increment;                    // 152
    std::uint32_t gain_auto;                          // 156
    float gain;                                       // 160
    float gain_auto_lower_limit;                      // 164
    float gain_auto_upper_limit;                      // 168
    std::uint32_t iris_auto;                          // 172
    std::int64_t iris;                                // 176
    std::int64_t iris_min;                            // 184
    std::int64_t iris_max;                            // 192
    std::uint32_t has_pwm_iris;                       // 200
    std::uint32_t balance_white_auto_continuous;      // 204
    std::uint32_t balance_white_auto_once;            // 208
    std::uint32_t software_white_balance;             // 212
    std::array<float, 3> balance_ratio;               // 216
    std::uint32_t focus_auto_requested;               // 228
    std::int64_t focus;                               // 232
    std::int64_t focus_lower_limit;                   // 240
    std::int64_t focus_upper_limit;                   // 248
    std::int64_t focus_step_divisor;                  // 256
    std::uint32_t focus_sweep_hint;                   // 264
    std::uint32_t focus_region_valid;                 // 268
    std::array<std::int64_t, 4> focus_region;         // 272
    std::uint32_t focus_run_in_progress;              // 304
    std::uint8_t padding_308[4];
    float gain_result;                                // 312
    float exposure_time_result;                       // 316
    std::int64_t iris_result;                         // 320
    std::array<float, 3> balance_ratio_result;        // 328
    std::uint32_t balance_once_converged;             // 340
    std::int64_t focus_result;                        // 344
    std::uint32_t focus_run_ended;                    // 352
    std::uint8_t padding_356[4];
    std::uint32_t output_fourcc;                      // 360
    std::int32_t output_width;                        // 364
    std::int32_t output_height;                       // 368
    std::uint32_t polarization_visualization_mode;    // 372
    std::uint8_t reserved[256];                       // 376
};

static_assert(sizeof(device_property_fields) == 632);
static_assert(offsetof(device_property_fields, drop_incomplete_frames) == 8);
static_assert(offsetof(device_property_fields, color_transformation_enable) == 40);
static_assert(offsetof(device_property_fields, color_transformation_matrix) == 44);
static_assert(offsetof(device_property_fields, tone_mapping_enable) == 80);
static_assert(offsetof(device_property_fields, tone_mapping_internal_state) == 92);
static_assert(offsetof(device_property_fields, exposure_auto_frame_period_us) == 112);
static_assert(offsetof(device_property_fields, exposure_time_increment) == 152);
static_assert(offsetof(device_property_fields, iris) == 176);
static_assert(offsetof(device_property_fields, has_pwm_iris) == 200);
static_assert(offsetof(device_property_fields, balance_ratio) == 216);
static_assert(offsetof(device_property_fields, focus_auto_requested) == 228);
static_assert(offsetof(device_property_fields, focus) == 232);
static_assert(offsetof(device_property_fields, focus_region) == 272);
static_assert(offsetof(device_property_fields, focus_run_in_progress) == 304);
static_assert(offsetof(device_property_fields, gain_result) == 312);
static_assert(offsetof(device_property_fields, exposure_time_result) == 316);
static_assert(offsetof(device_property_fields, iris_result) == 320);
static_assert(offsetof(device_property_fields, balance_ratio_result) == 328);
static_assert(offsetof(device_property_fields, balance_once_converged) == 340);
static_assert(offsetof(device_property_fields, focus_result) == 344);
static_assert(offsetof(device_property_fields, focus_run_ended) == 352);
static_assert(offsetof(device_property_fields, output_fourcc) == 360);
static_assert(offsetof(device_property_fields, polarization_visualization_mode) == 372);
static_assert(offsetof(device_property_fields, reserved) == 376);
static_assert(std::atomic_ref<float>::is_always_lock_free && std::atomic_ref<std::int64_t>::is_always_lock_free,
              "the result fields are exchanged between two processes");

class device_property_block {
public:
    static constexpr std::size_t size = 4096;

    /// A new block named "{package id}_dev-prop_{prefix}_{uuid}", holding the
    /// initial values; the error of the failing system call otherwise.
    static std::expected<std::unique_ptr<device_property_block>, std::error_code> create(std::string_view package_id,
                                                                                         std::string_view prefix);
    /// The same under a name of the caller's (a client's copy of a camera's block).
    static std::expected<std::unique_ptr<device_property_block>, std::error_code> create_named(std::string name);
    ~device_property_block();
    device_property_block(const device_property_block&) = delete;
    device_property_block& operator=(const device_property_block&) = delete;

    const std::string& name() const noexcept { return name_; }
    /// The memory file, for handing to a client that opens the camera.
    int descriptor() const noexcept;
    /// The memory file's descriptor itself, which the block no longer holds
    /// (descriptor() is -1 from then on): for a block handed to one client.
    ipc_rpc::impl_linux::unique_fd take_descriptor() noexcept;
    /// A new descriptor of the memory file that allows reading only, for a
    /// client that opened the camera for reading.
    std::expected<ipc_rpc::impl_linux::unique_fd, std::error_code> read_only_descriptor() const;
    /// One field, for atomic access only.
    template <class T>
    std::atomic_ref<T> field(T device_property_fields::*member) noexcept
    {
        return std::atomic_ref<T>(fields_->*member);
    }
    /// One element of an array field (index below its size).
    template <class T, std::size_t N>
    std::atomic_ref<T> field(std::array<T, N> device_property_fields::*member, std::size_t index) noexcept
    {
        return std::atomic_ref<T>((fields_->*member)[index]);
    }
    /// One byte of a byte-array field (index below its size).
    template <std::size_t N>
    std::atomic_ref<std::uint8_t> field(std::uint8_t (device_property_fields::*member)[N], std::size_t index) noexcept
    {
        return std::atomic_ref<std::uint8_t>((fields_->*member)[index]);
    }
    /// A copy of every field, each read whole (by atomic loads of the
    /// block's aligned 8-byte words: no field straddles one).
    device_property_fields snapshot() const noexcept;

    /// Zeroes the state area and writes every initial value.
    static void write_initial_values(device_property_fields& fields) noexcept;

    /// The result by atomic exchange with the "none" sentinel; nothing when none
    /// was posted (a negative value, and for floats NaN or an infinity). The
    /// caller still checks the value against the camera's limits.
    static std::optional<float> take_result(std::atomic_ref<float> field) noexcept;
    static std::optional<std::int64_t> take_result(std::atomic_ref<std::int64_t> field) noexcept;
    static std::optional<float> take_result(float& field) noexcept;
    static std::optional<std::int64_t> take_result(std::int64_t& field) noexcept;
    /// take_result for a value the service writes to the camera: the result
    /// is taken in any case, but handed out only when it lies within the
    /// camera feature's limits [lowest, highest]; a client can write any
    /// bytes into the block.
    static std::optional<float> take_result_within(std::atomic_ref<float> field, float lowest, float highest) noexcept;
    static std::optional<std::int64_t> take_result_within(std::atomic_ref<std::int64_t> field, std::int64_t lowest,
                                                          std::int64_t highest) noexcept;
    /// Posts a result, replacing one not taken yet.
    static void post_result(std::atomic_ref<float> field, float value) noexcept;
    static void post_result(std::atomic_ref<std::int64_t> field, std::int64_t value) noexcept;
    static void post_result(float& field, float value) noexcept;
    static void post_result(std::int64_t& field, std::int64_t value) noexcept;

private:
    // The exchange with the clients' blocks walks the fields by offset.
    friend class property_block_holds;
    friend class property_block_hold;
    device_property_block(std::string name, gds_helper::shared_memory_region::pointer region) noexcept;
    device_property_fields& fields() noexcept { return *fields_; }

    std::string name_;
    gds_helper::shared_memory_region::pointer region_;
    device_property_fields* fields_ = nullptr;
};

} // namespace gds_service
