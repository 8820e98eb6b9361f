// The clients' blocks of one camera and the sync between them and the camera's.
#include "gds_service/property_block_holds.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace gds_service {

namespace {

using fields = device_property_fields;

/// A field the service and the producers both read, shared as a whole
/// (one atomic access of its width).
struct field_span {
    // Counted in bytes from the start of device_property_fields.
    std::size_t offset;
    std::size_t size;
};

// T gives only the width: a float becomes a span of 4 bytes and is later moved as raw bits. The
// width must be 1, 4 or 8, because load, store and replace treat every size other than 1 and 4 as
// 8 bytes.
template <class T>
constexpr field_span one(std::size_t offset)
{
    return {offset, sizeof(T)};
}

// Every field of the state area but the automatics' hand-over fields
// (results and the two "done" flags, taken below by exchange), element by
// element for the arrays. Padding and the reserved bytes are nobody's.
constexpr auto shared_fields = std::to_array<field_span>({
    one<std::uint64_t>(offsetof(fields, show_debug_overlay)),
    one<std::uint32_t>(offsetof(fields, drop_incomplete_frames)),
    one<std::uint32_t>(offsetof(fields, software_transform_enable)),
    one<std::int32_t>(offsetof(fields, contrast)),
    one<float>(offsetof(fields, gamma)),
    one<float>(offsetof(fields, saturation)),
    one<float>(offsetof(fields, hue)),
    one<std::int32_t>(offsetof(fields, sharpness)),
    one<std::int32_t>(offsetof(fields, denoise)),
    one<std::uint8_t>(offsetof(fields, color_transformation_enable)),
    one<float>(offsetof(fields, color_transformation_matrix) + 0 * sizeof(float)),
    one<float>(offsetof(fields, color_transformation_matrix) + 1 * sizeof(float)),
    one<float>(offsetof(fields, color_transformation_matrix) + 2 * sizeof(float)),
    one<float>(offsetof(fields, color_transformation_matrix) + 3 * sizeof(float)),
    one<float>(offsetof(fields, color_transformation_matrix) + 4 * sizeof(float)),
    one<float>(offsetof(fields, color_transformation_matrix) + 5 * sizeof(float)),
    one<float>(offsetof(fields, color_transformation_matrix) + 6 * sizeof(float)),
    one<float>(offsetof(fields, color_transformation_matrix) + 7 * sizeof(float)),
    one<float>(offsetof(fields, color_transformation_matrix) + 8 * sizeof(float)),
    one<std::uint8_t>(offsetof(fields, tone_mapping_enable)),
    one<std::uint8_t>(offsetof(fields, tone_mapping_auto)),
    one<float>(offsetof(fields, tone_mapping_intensity)),
    one<float>(offsetof(fields, tone_mapping_global_brightness)),
    one<std::uint32_t>(offsetof(fields, tone_mapping_internal_state) + 0),
    one<std::uint32_t>(offsetof(fields, tone_mapping_internal_state) + 4),
    one<std::uint32_t>(offsetof(fields, tone_mapping_internal_state) + 8),
    one<std::uint32_t>(offsetof(fields, tone_mapping_internal_state) + 12),
    one<double>(offsetof(fields, exposure_auto_frame_period_us)),
    one<std::uint32_t>(offsetof(fields, exposure_auto)),
    one<std::uint32_t>(offsetof(fields, exposure_auto_upper_limit_auto)),
    one<std::int32_t>(offsetof(fields, exposure_auto_reference)),
    one<std::uint32_t>(offsetof(fields, exposure_auto_highlight_reduction)),
    one<float>(offsetof(fields, exposure_time)),
    one<float>(offsetof(fields, exposure_auto_lower_limit)),
    one<float>(offsetof(fields, exposure_auto_upper_limit)),
    one<std::uint32_t>(offsetof(fields, exposure_granularity)),
    one<float>(offsetof(fields, exposure_time_increment)),
    one<std::uint32_t>(offsetof(fields, gain_auto)),
    one<float>(offsetof(fields, gain)),
    one<float>(offsetof(fields, gain_auto_lower_limit)),
    one<float>(offsetof(fields, gain_auto_upper_limit)),
    one<std::uint32_t>(offsetof(fields, iris_auto)),
    one<std::int64_t>(offsetof(fields, iris)),
    one<std::int64_t>(offsetof(fields, iris_min)),
    one<std::int64_t>(offsetof(fields, iris_max)),
    one<std::uint32_t>(offsetof(fields, has_pwm_iris)),
    one<std::uint32_t>(offsetof(fields, balance_white_auto_continuous)),
    one<std::uint32_t>(offsetof(fields, balance_white_auto_once)),
    one<std::uint32_t>(offsetof(fields, software_white_balance)),
    one<float>(offsetof(fields, balance_ratio) + 0 * sizeof(float)),
    one<float>(offsetof(fields, balance_ratio) + 1 * sizeof(float)),
    one<float>(offsetof(fields, balance_ratio) + 2 * sizeof(float)),
    one<std::uint32_t>(offsetof(fields, focus_auto_requested)),
    one<std::int64_t>(offsetof(fields, focus)),
    one<std::int64_t>(offsetof(fields, focus_lower_limit)),
    one<std::int64_t>(offsetof(fields, focus_upper_limit)),
    one<std::int64_t>(offsetof(fields, focus_step_divisor)),
    one<std::uint32_t>(offsetof(fields, focus_sweep_hint)),
    one<std::uint32_t>(offsetof(fields, focus_region_valid)),
    one<std::int64_t>(offsetof(fields, focus_region) + 0 * sizeof(std::int64_t)),
    one<std::int64_t>(offsetof(fields, focus_region) + 1 * sizeof(std::int64_t)),
    one<std::int64_t>(offsetof(fields, focus_region) + 2 * sizeof(std::int64_t)),
    one<std::int64_t>(offsetof(fields, focus_region) + 3 * sizeof(std::int64_t)),
    one<std::uint32_t>(offsetof(fields, focus_run_in_progress)),
    one<std::uint32_t>(offsetof(fields, output_fourcc)),
    one<std::int32_t>(offsetof(fields, output_width)),
    one<std::int32_t>(offsetof(fields, output_height)),
    one<std::uint32_t>(offsetof(fields, polarization_visualization_mode)),
});

// One field as an unsigned integer of its width, by atomic access: the
// client's process touches the same bytes.
template <class U>
std::atomic_ref<U> word(fields& block, std::size_t offset) noexcept
{
    // std::atomic_ref needs an address aligned for U, so an offset in shared_fields must be a
    // multiple of the field's width.
    return std::atomic_ref<U>(*reinterpret_cast<U*>(reinterpret_cast<std::byte*>(&block) + offset));
}

// Returns the field's bits, zero-extended to 64. Values are therefore compared as bits and not as
// numbers: a float 1.0 reads as 0x3F800000, a NaN equals the same NaN, and 0.0 differs from -0.0.
// The access is relaxed, so a field is never torn, but nothing is promised about the order in
// which two fields are seen.
std::uint64_t load(fields& block, const field_span& field) noexcept
{
    switch (field.size) {
    case 1:
        return word<std::uint8_t>(block, field.offset).load(std::memory_order_relaxed);
    case 4:
        return word<std::uint32_t>(block, field.offset).load(std::memory_order_relaxed);
    default:
        return word<std::uint64_t>(block, field.offset).load(std::memory_order_relaxed);
    }
}

// The counterpart of load: the cast drops the upper bits that load filled with zeros, so a value
// goes from one block to another unchanged.
void store(fields& block, const field_span& field, std::uint64_t value) noexcept
{
    switch (field.size) {
    case 1:
        word<std::uint8_t>(block, field.offset).store(static_cast<std::uint8_t>(value), std::memory_order_relaxed);
        break;
    case 4:
        word<std::uint32_t>(block, field.offset).store(static_cast<std::uint32_t>(value), std::memory_order_relaxed);
        break;
    default:
        word<std::uint64_t>(block, field.offset).store(value, std::memory_order_relaxed);
        break;
    }
}

// Replaces `expected` by `value`; false when the client wrote the field in between.
bool replace(fields& block, const field_span& field, std::uint64_t expected, std::uint64_t value) noexcept
{
    // The strong form is needed because a false result is read as "the client wrote"; the weak
    // form may fail without any write. The narrowed copies exist because compare_exchange works on
    // the field's own width and writes the value it found into its first argument.
    switch (field.size) {
    case 1: {
        auto old = static_cast<std::uint8_t>(expected);
        return word<std::uint8_t>(block, field.offset).compare_exchange_strong(old, static_cast<std::uint8_t>(value));
    }
    case 4: {
        auto old = static_cast<std::uint32_t>(expected);
        return word<std::uint32_t>(block, field.offset)
            .compare_exchange_strong(old, static_cast<std::uint32_t>(value));
    }
    default:
        return word<std::uint64_t>(block, field.offset).compare_exchange_strong(expected, value);
    }
}

// Without a posted result the target is left alone, so an empty client block does not wipe a
// result already waiting in the camera's block.
template <class T>
void take_posted(T& from, T& into) noexcept
{
    if (const auto posted = device_property_block::take_result(from))
        device_property_block::post_result(into, *posted);
}

// Reading and clearing are one step: a flag the client sets just afterwards stays for the next
// sync instead of being lost. The target is only ever set here, never cleared, so flags from
// several writers add up.
void take_flag(std::uint32_t& from, std::uint32_t& into) noexcept
{
    if (std::atomic_ref<std::uint32_t>(from).exchange(0) != 0)
        std::atomic_ref<std::uint32_t>(into).store(1);
}

// What the client posted for the automatics, moved into the camera's block.
void take_hand_over(fields& from, fields& into) noexcept
{
    take_posted(from.gain_result, into.gain_result);
    take_posted(from.exposure_time_result, into.exposure_time_result);
    take_posted(from.iris_result, into.iris_result);
    for (std::size_t i = 0; i < from.balance_ratio_result.size(); ++i)
        take_posted(from.balance_ratio_result[i], into.balance_ratio_result[i]);
    take_posted(from.focus_result, into.focus_result);
    take_flag(from.balance_once_converged, into.balance_once_converged);
    take_flag(from.focus_run_ended, into.focus_run_ended);
}

} // namespace

// One client block with what the sync needs to know about it. A writer has a copy to itself, while
// read-only holds of one user can share one. Once a copy is in the list, its hold count and its
// written values are used only under the owner's mutex.
struct property_block_copy {
    property_block_copy(std::unique_ptr<device_property_block> made, bool writable, std::optional<uid_t> of,
                        const device_property_fields& initial)
        : block(std::move(made)), writer(writable), reader_uid(of), written(initial)
    {
    }

    // Held by pointer, so the mapping stays where it is while the list of copies changes.
    std::unique_ptr<device_property_block> block;
    bool writer;
    // The user whose read-only holds share the block; none for a writer's
    // block and for a reader's own.
    std::optional<uid_t> reader_uid;
    // Starts at one for the hold that open creates together with the copy; the copy goes when the
    // count reaches zero.
    std::size_t holds = 1;
    // Each field as the service last left it in the block: a field that
    // differs was written by the client since.
    device_property_fields written{};
};

namespace {

using seen_fields = std::array<std::uint64_t, shared_fields.size()>;

// What the block holds now into `seen`; a writer's changes, and what it
// posted, go to the camera's block.
void take_changes(property_block_copy& copy, fields& client, fields& camera, seen_fields& seen) noexcept
{
    // Each field is loaded once, and that same value is compared, stored and kept in seen. With
    // contrast written as 0 and now read as 10, the camera gets 10; a field still at 0 is not
    // stored, so this client's old value cannot undo a change made elsewhere. For a reader only
    // seen is filled.
    for (std::size_t f = 0; f < shared_fields.size(); ++f) {
        seen[f] = load(client, shared_fields[f]);
        if (copy.writer && seen[f] != load(copy.written, shared_fields[f]))
            store(camera, shared_fields[f], seen[f]);
    }
    // Results and flags have no written value to compare with; they are moved out once and are not
    // handed back to the clients by give_values.
    if (copy.writer)
        take_hand_over(client, camera);
}

// The camera's values into the block. When the client wrote a field
// meanwhile, the value it had is the one to compare with: its new one
// differs and is taken at the next sync.
void give_values(property_block_copy& copy, fields& client, fields& camera, const seen_fields& seen) noexcept
{
    // Example: seen is 10 and the camera holds 12. If the client's field is still 10, it becomes
    // 12 and written becomes 12. If the client has just set 15, the exchange fails and written
    // stays 10, so the next sync finds 15 different from 10 and passes it to the camera.
    for (std::size_t f = 0; f < shared_fields.size(); ++f) {
        const std::uint64_t value = load(camera, shared_fields[f]);
        store(copy.written, shared_fields[f], replace(client, shared_fields[f], seen[f], value) ? value : seen[f]);
    }
}

} // namespace

property_block_hold::property_block_hold(property_block_holds& owner, property_block_copy& copy, bool writer)
    : owner_(owner), copy_(copy), writer_(writer)
{
}

// Calls back into the owner, so the property_block_holds must outlive every hold it gave out.
property_block_hold::~property_block_hold()
{
    owner_.close(copy_);
}

// Holds that share a copy return the same fields here.
device_property_fields& property_block_hold::fields() noexcept
{
    return copy_.block->fields();
}

// A reader gets a read-only descriptor, which keeps a block shared by several holds from being
// written through it. A writer gets the block's own descriptor, moved out of the block; when there
// is none to give, the caller receives bad_file_descriptor instead of an empty descriptor.
std::expected<ipc_rpc::impl_linux::unique_fd, std::error_code> property_block_hold::client_descriptor()
{
    if (!writer_)
        return copy_.block->read_only_descriptor();
    ipc_rpc::impl_linux::unique_fd own = copy_.block->take_descriptor();
    if (!own)
        return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    return own;
}

// The camera's block is kept by reference and must outlive this object. The interval is used by
// sync_with alone.
property_block_holds::property_block_holds(device_property_block& camera, std::chrono::milliseconds full_interval)
    : camera_(camera), full_interval_(full_interval)
{
}

// Defined here because deleting the copies needs the complete property_block_copy.
property_block_holds::~property_block_holds() = default;

// Gives a hold on a new block, or on the existing one when a reader names a user that already has
// a shared block. A reader without a uid always gets its own. The block is filled from the camera
// before the hold is returned.
std::expected<std::unique_ptr<property_block_hold>, std::error_code> property_block_holds::open(
    bool writer, std::optional<uid_t> reader_uid)
{
    // Without this, a later reader of the same user would match the writer's copy and be given its
    // block.
    if (writer)
        reader_uid.reset();
    if (reader_uid) {
        std::lock_guard lock(mutex_);
        const auto shared = std::find_if(copies_.begin(), copies_.end(),
                                         [&](const auto& copy) { return copy->reader_uid == reader_uid; });
        if (shared != copies_.end()) {
            ++(*shared)->holds;
            ++holds_;
            // Brings the shared block up to date, since its last exchange may be some time ago.
            exchange_locked(**shared);
            return std::unique_ptr<property_block_hold>(new property_block_hold(*this, **shared, false));
        }
    }
    // Created without the mutex, so that other holds can sync meanwhile. A failure returns before
    // anything is counted or listed.
    auto block = device_property_block::create_named(camera_.name() + "_hold");
    if (!block)
        return std::unexpected(block.error());
    // The new block's own fields become the written values, so the first exchange finds no change
    // and the block's initial values do not overwrite the camera's. The reference to them stays
    // good because moving the pointer does not move the block.
    auto copy = std::make_unique<property_block_copy>(std::move(*block), writer, reader_uid, (*block)->fields());
    std::unique_ptr<property_block_hold> hold(new property_block_hold(*this, *copy, writer));
    std::lock_guard lock(mutex_);
    // Another reader of the user may have made the shared block meanwhile:
    // this one then stays the reader's own.
    if (reader_uid && std::any_of(copies_.begin(), copies_.end(),
                                  [&](const auto& other) { return other->reader_uid == reader_uid; }))
        copy->reader_uid.reset();
    // Taken before the move, which leaves copy null. The hold's reference stays valid too, as the
    // list stores pointers.
    property_block_copy& added = *copy;
    copies_.push_back(std::move(copy));
    ++holds_;
    exchange_locked(added);
    return hold;
}

// Nothing is exchanged here: a writer's changes reach the camera only through a sync made before
// its hold is closed.
void property_block_holds::close(property_block_copy& copy)
{
    std::unique_ptr<property_block_copy> gone; // unmapped after the lock is left
    std::lock_guard lock(mutex_);
    --holds_;
    // With two readers on one block, the first close takes the count from 2 to 1 and the block
    // stays; the second removes it.
    if (--copy.holds != 0)
        return;
    const auto found =
        std::find_if(copies_.begin(), copies_.end(), [&](const auto& each) { return each.get() == &copy; });
    // Moved out first, so that erase destroys only an empty pointer. The lock, declared after
    // gone, is released before the block is destroyed.
    gone = std::move(*found);
    copies_.erase(found);
}

void property_block_holds::sync()
{
    std::lock_guard lock(mutex_);
    sync_locked();
}

// The cheaper sync for a frequent caller: usually only its own block is exchanged, and all blocks
// take their turn once the interval has passed. With an interval of 100 ms and a full sync at 0, a
// call at 40 ms exchanges one block and a call at 100 ms exchanges all.
void property_block_holds::sync_with(const property_block_hold* own)
{
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // The zero time point means that no full sync has run yet. It is tested by itself because the
    // steady clock may still be close to its own zero, where the difference would look too short.
    if (own == nullptr || last_full_sync_ == std::chrono::steady_clock::time_point{} ||
        now - last_full_sync_ >= full_interval_) {
        sync_locked();
        return;
    }
    // Leaves last_full_sync_ as it is, so frequent calls cannot put off the next full sync.
    exchange_locked(own->copy_);
}

// Counts holds, not blocks: a writer and three readers sharing one block give 4 here and 2 from
// blocks().
std::size_t property_block_holds::size() const
{
    std::lock_guard lock(mutex_);
    return holds_;
}

std::size_t property_block_holds::blocks() const
{
    std::lock_guard lock(mutex_);
    return copies_.size();
}

// Needs the mutex held. All changes are collected before any value is given out, so a writer's
// change also reaches the blocks listed before it in the same sync. When two writers changed one
// field, the later in the list wins: with gain 3 from the first and 5 from the second, the camera
// and both blocks end at 5.
void property_block_holds::sync_locked()
{
    last_full_sync_ = std::chrono::steady_clock::now();
    fields& camera = camera_.fields();
    // What each block holds now; a writer's changes go to the camera.
    std::vector<std::array<std::uint64_t, shared_fields.size()>> seen(copies_.size());
    for (std::size_t h = 0; h < copies_.size(); ++h)
        take_changes(*copies_[h], copies_[h]->block->fields(), camera, seen[h]);
    for (std::size_t h = 0; h < copies_.size(); ++h)
        give_values(*copies_[h], copies_[h]->block->fields(), camera, seen[h]);
}

// The same two steps for a single block, with the mutex held. Changes waiting in other writers'
// blocks are not seen until those are exchanged themselves.
void property_block_holds::exchange_locked(property_block_copy& copy)
{
    fields& camera = camera_.fields();
    std::array<std::uint64_t, shared_fields.size()> seen{};
    fields& client = copy.block->fields();
    // Must come first: it saves the client's changes and fills seen, without which give_values
    // could not tell a new write from an old value.
    take_changes(copy, client, camera, seen);
    give_values(copy, client, camera, seen);
}

} // namespace gds_service
