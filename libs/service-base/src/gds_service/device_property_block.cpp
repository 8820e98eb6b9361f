// Creating the sealed memory file of a device property block and its
// initial values.
#include "gds_service/device_property_block.h"

#include "gds_helper/uuid.h"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace gds_service {

// Creates the shared memory block that holds a device's property fields, gives out its descriptors
// and passes results through it. A new region gets its initial values before the block object that
// owns it is made. In a result field a negative number means that nothing is waiting:
// post_result() stores a value, and take_result() swaps it for -1, so a posted value is taken at
// most once. snapshot() copies all fields without a lock.
std::expected<std::unique_ptr<device_property_block>, std::error_code> device_property_block::create(
    std::string_view package_id, std::string_view prefix)
{
    return create_named(
        fmt::format("{}_{}_{}", package_id, fmt::format("dev-prop_{}", prefix), gds_helper::generate_uuid_string()));
}

std::expected<std::unique_ptr<device_property_block>, std::error_code> device_property_block::create_named(
    std::string name)
{
    // A sealed memory file, not a named shared-memory object: only the
    // processes it is handed to can map it, and the seals keep a client from
    // resizing what the service maps.
    auto region = gds_helper::shared_memory_region::create(size, name);
    if (!region)
        return std::unexpected(region.error());
    auto* fields = reinterpret_cast<device_property_fields*>(gds_helper::shared_memory_region::span(*region).data());
    // Done before the descriptor can be handed out, so no other process sees a zeroed result
    // field, which would count as a result of 0.
    write_initial_values(*fields);
    return std::unique_ptr<device_property_block>(new device_property_block(std::move(name), std::move(*region)));
}

// fields_ is computed from the member region_, as the parameter has been moved from by then;
// region_ therefore has to be declared before fields_.
device_property_block::device_property_block(std::string name, gds_helper::shared_memory_region::pointer region) noexcept
    : name_(std::move(name)), region_(std::move(region)),
      fields_(reinterpret_cast<device_property_fields*>(gds_helper::shared_memory_region::span(region_).data()))
{
}

device_property_block::~device_property_block() = default;

int device_property_block::descriptor() const noexcept
{
    return gds_helper::shared_memory_region::descriptor(region_);
}

ipc_rpc::impl_linux::unique_fd device_property_block::take_descriptor() noexcept
{
    return gds_helper::shared_memory_region::take_descriptor(region_);
}

std::expected<ipc_rpc::impl_linux::unique_fd, std::error_code> device_property_block::read_only_descriptor() const
{
    return gds_helper::shared_memory_region::read_only_descriptor(region_);
}

void device_property_block::write_initial_values(device_property_fields& fields) noexcept
{
    // Clears the padding and each field not named below; the assignments that follow are the ones
    // whose start value is not zero.
    std::memset(&fields, 0, sizeof fields);
    fields.drop_incomplete_frames = 1;
    fields.software_transform_enable = 1;
    fields.gamma = 1.0F;
    fields.saturation = 100.0F;
    // The identity matrix, which leaves colours unchanged.
    fields.color_transformation_matrix = {1.0F, 0.0F, 0.0F, 0.0F, 1.0F, 0.0F, 0.0F, 0.0F, 1.0F};
    fields.tone_mapping_auto = 1;
    fields.tone_mapping_intensity = 1.0F;
    fields.exposure_auto_frame_period_us = 33333.0;
    fields.exposure_auto_upper_limit_auto = 1;
    fields.exposure_auto_reference = 128;
    fields.exposure_granularity = 1;
    fields.balance_ratio = {1.0F, 1.0F, 1.0F};
    fields.focus_step_divisor = 4;
    // Zero is a valid result, so the empty state has to be negative here and in the other result
    // fields.
    fields.gain_result = -1.0F;
    fields.exposure_time_result = -1.0F;
    fields.iris_result = -1;
    fields.balance_ratio_result = {-1.0F, -1.0F, -1.0F};
    fields.focus_result = -1;
}

device_property_fields device_property_block::snapshot() const noexcept
{
    // The copy below goes by whole 64-bit words: a size with a remainder would lose the last
    // bytes, and a weaker alignment would not suit the atomic access.
    static_assert(sizeof(device_property_fields) % sizeof(std::uint64_t) == 0 &&
                  alignof(device_property_fields) == alignof(std::uint64_t));
    std::array<std::uint64_t, sizeof(device_property_fields) / sizeof(std::uint64_t)> words{};
    auto* shared = reinterpret_cast<std::uint64_t*>(fields_);
    // Each word is read atomically, but the block as a whole is not: fields in different words may
    // come from different moments if another thread or process writes meanwhile.
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = std::atomic_ref<std::uint64_t>(shared[i]).load(std::memory_order_relaxed);
    return std::bit_cast<device_property_fields>(words);
}

std::optional<float> device_property_block::take_result(std::atomic_ref<float> field) noexcept
{
    // Reading and clearing are one step, so a value posted at the same moment is either taken now
    // or left for the next call, not overwritten unseen. A field holding 2.5 gives 2.5 once, then
    // nothing.
    const float taken = field.exchange(-1.0F);
    // The other process wrote it: a NaN or an infinity is no result either.
    if (!std::isfinite(taken) || taken < 0.0F)
        return std::nullopt;
    return taken;
}

std::optional<std::int64_t> device_property_block::take_result(std::atomic_ref<std::int64_t> field) noexcept
{
    // The same exchange for integers, where the sign alone decides: 0 is a result, -1 and below
    // are none.
    const std::int64_t taken = field.exchange(-1);
    return taken < 0 ? std::nullopt : std::optional<std::int64_t>(taken);
}

std::optional<float> device_property_block::take_result(float& field) noexcept
{
    return take_result(std::atomic_ref<float>(field));
}

std::optional<std::int64_t> device_property_block::take_result(std::int64_t& field) noexcept
{
    return take_result(std::atomic_ref<std::int64_t>(field));
}

namespace {

template <class T>
std::optional<T> within(std::optional<T> taken, T lowest, T highest) noexcept
{
    // Both bounds are included: for 1 to 4, a 4 passes and a 5 gives nothing. Written as a negated
    // test so that a NaN, for which each comparison is false, is refused too.
    if (!taken || !(*taken >= lowest && *taken <= highest))
        return std::nullopt;
    return taken;
}

} // namespace

// A value out of range is used up as well: the field is already -1 when the range is tested, so
// the next call does not see it again.
std::optional<float> device_property_block::take_result_within(std::atomic_ref<float> field, float lowest,
                                                               float highest) noexcept
{
    return within(take_result(field), lowest, highest);
}

std::optional<std::int64_t> device_property_block::take_result_within(std::atomic_ref<std::int64_t> field,
                                                                      std::int64_t lowest,
                                                                      std::int64_t highest) noexcept
{
    return within(take_result(field), lowest, highest);
}

// Replaces a result not yet taken, so the reader gets the latest one. A negative value leaves the
// field reading as empty.
void device_property_block::post_result(std::atomic_ref<float> field, float value) noexcept
{
    field.exchange(value);
}

void device_property_block::post_result(std::atomic_ref<std::int64_t> field, std::int64_t value) noexcept
{
    field.exchange(value);
}

void device_property_block::post_result(float& field, float value) noexcept
{
    post_result(std::atomic_ref<float>(field), value);
}

// Wraps the plain field for atomic access; other threads must reach it atomically too while this
// runs.
void device_property_block::post_result(std::int64_t& field, std::int64_t value) noexcept
{
    post_result(std::atomic_ref<std::int64_t>(field), value);
}

} // namespace gds_service
