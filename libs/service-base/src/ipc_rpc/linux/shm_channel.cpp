// Ring, bitmap and wake-up discipline of a packet-channel direction.
#include "ipc_rpc/linux/shm_channel.h"

#include "ipc_rpc/linux/futex_wake.h"
#include "ipc_rpc/linux/slot_handover.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace ipc_rpc::impl {
namespace {

// Moves slot numbers between two processes through shared rings: the writing side takes a number
// from the free ring, fills that slot and publishes it in the filled ring, and the reading side
// pops it and returns it to the free ring. Notification bits share the data wake word with
// packets, while a reply cell carries one slot straight to a waiting thread, without rings or
// mutex. The peer can change the control page at any time, so indices are reduced and slot numbers
// checked before use. Waiting loops look again after each wake or slice, and closing ends them.
uint32_t load_index(uint32_t& index) noexcept
{
    // Indices are kept in 0..31; a larger stored value is taken modulo 32.
    return std::atomic_ref<uint32_t>(index).load(std::memory_order_acquire) % shm_ring_entries;
}

// Returned as stored, not reduced like an index: callers compare it with shm_slot_count, so a bad
// number is noticed instead of passing for another slot.
uint32_t load_entry(uint32_t& entry) noexcept
{
    return std::atomic_ref<uint32_t>(entry).load(std::memory_order_acquire);
}

/// Advances a read index from `from` to the next entry; false when the peer
/// changed it meanwhile.
bool advance(uint32_t& index, uint32_t from) noexcept
{
    uint32_t expected = std::atomic_ref<uint32_t>(index).load(std::memory_order_relaxed);
    if (expected % shm_ring_entries != from)
        return false;
    // Compares with the raw stored value, not the reduced one: a stored 35 counts as index 3 and
    // is replaced by 4, and 31 wraps to 0.
    return std::atomic_ref<uint32_t>(index).compare_exchange_strong(expected, (from + 1) % shm_ring_entries,
                                                                    std::memory_order_acq_rel);
}

/// Stores an entry at the write index and publishes it by exchanging the index.
void append(uint32_t& write_index, uint32_t* entries, uint32_t value) noexcept
{
    // There is no test for a full ring: as long as each of the 16 slot numbers is in one place at
    // a time, at most 16 of the 32 entries are in use, so equal indices mean empty.
    const uint32_t w = load_index(write_index);
    std::atomic_ref<uint32_t>(entries[w]).store(value, std::memory_order_relaxed);
    // Comes after the relaxed store of the entry, so a reader that sees the new index also sees
    // the entry.
    std::atomic_ref<uint32_t>(write_index).exchange((w + 1) % shm_ring_entries, std::memory_order_seq_cst);
}

} // namespace

shm_channel::shm_channel(std::shared_ptr<shared_memory_impl> direction, std::chrono::nanoseconds wait_slice) noexcept
    : direction_(std::move(direction)), wait_slice_(wait_slice)
{
}

bool shm_channel::free_slot_ready() const noexcept
{
    shm_control_page& page = direction_->page();
    // Closed counts as ready, so that the waiter returns to its loop and ends there.
    return direction_->is_closed() || load_index(page.free_read) != load_index(page.free_write);
}

bool shm_channel::data_ready() const noexcept
{
    shm_control_page& page = direction_->page();
    if (direction_->is_closed() || load_index(page.filled_read) != load_index(page.filled_write))
        return true;
    // Only looks at the bits; pop_until is what takes and clears them.
    for (uint64_t& word : page.notification_bits)
        if (std::atomic_ref<uint64_t>(word).load(std::memory_order_acquire) != 0)
            return true;
    return false;
}

int shm_channel::slot_number(std::span<std::byte> slot) const noexcept
{
    const std::span<std::byte> area = direction_->slots();
    const auto address = reinterpret_cast<std::uintptr_t>(slot.data());
    const auto base = reinterpret_cast<std::uintptr_t>(area.data());
    // Only the start address counts, not the length: offset 8192 is slot 2 even for a shorter
    // span, while offset 4100 is refused because it lies 4 bytes into slot 1.
    if (slot.empty() || address < base || address >= base + area.size() || (address - base) % shm_slot_size != 0)
        return -1;
    return static_cast<int>((address - base) / shm_slot_size);
}

std::span<std::byte> shm_channel::acquire_send_slot()
{
    return acquire_slot(nullptr);
}

std::span<std::byte> shm_channel::acquire_send_slot_until(std::chrono::steady_clock::time_point limit)
{
    return acquire_slot(&limit);
}

std::span<std::byte> shm_channel::acquire_slot(const std::chrono::steady_clock::time_point* limit)
{
    shm_control_page& page = direction_->page();
    while (!direction_->is_closed()) {
        std::unique_lock lock(mutex_);
        // Closing takes no mutex, so the channel may have closed while this thread waited for the
        // lock.
        if (direction_->is_closed())
            break;
        const uint32_t r = load_index(page.free_read);
        if (r == load_index(page.free_write)) {
            lock.unlock();
            std::chrono::nanoseconds slice = wait_slice_;
            // The limit matters only while the ring is empty; a free slot is returned even after
            // it. With a slice of 250 ms and 100 ms left, the wait is 100 ms.
            if (limit != nullptr) {
                const auto left = *limit - std::chrono::steady_clock::now();
                if (left <= std::chrono::nanoseconds::zero())
                    break;
                slice = std::min<std::chrono::nanoseconds>(slice, left);
            }
            futex_wake::wait(page.free_wake, slice, [this] { return free_slot_ready(); });
            continue;
        }
        // Copied once and then checked and used from the copy, so a later change by the peer
        // cannot move the span.
        const uint32_t entry = load_entry(page.free_entries[r]);
        if (!advance(page.free_read, r))
            continue;
        // Entry 16 would already start at byte 65536, just past the last slot.
        if (entry >= shm_slot_count) {
            lock.unlock();
            close();
            break;
        }
        const std::span<std::byte> slot = direction_->slots().subspan(entry * shm_slot_size, shm_slot_size);
        slot_taken(slot);
        return slot;
    }
    return {};
}

bool shm_channel::push_packet(std::span<std::byte> slot)
{
    const int number = slot_number(slot);
    std::lock_guard lock(mutex_);
    if (direction_->is_closed() || number < 0)
        return false;
    // Must precede append: once the number is published, the slot belongs to the reader.
    slot_handed_over(slot);
    shm_control_page& page = direction_->page();
    append(page.filled_write, page.filled_entries, static_cast<uint32_t>(number));
    futex_wake::post(page.data_wake);
    return true;
}

shm_pop_result shm_channel::pop()
{
    return pop_until(std::chrono::steady_clock::time_point::max());
}

shm_pop_result shm_channel::pop_until(std::chrono::steady_clock::time_point limit)
{
    shm_control_page& page = direction_->page();
    while (!direction_->is_closed()) {
        {
            std::unique_lock lock(mutex_);
            const uint32_t r = load_index(page.filled_read);
            // Packets go first: the notification bits are looked at only when the filled ring is
            // empty.
            if (r != load_index(page.filled_write)) {
                const uint32_t entry = load_entry(page.filled_entries[r]);
                if (!advance(page.filled_read, r))
                    continue;
                if (entry >= shm_slot_count) {
                    lock.unlock();
                    close();
                    break;
                }
                shm_pop_result result;
                result.kind = shm_pop_result::packet;
                result.packet_slot = direction_->slots().subspan(entry * shm_slot_size, shm_slot_size);
                slot_taken(result.packet_slot);
                return result;
            }
            shm_pop_result result;
            for (std::size_t word = 0; word < shm_notification_words; ++word) {
                // Each word is taken and cleared in one step, so a bit set just afterwards stays
                // for the next pop. Bits 3 and 130 give words[0] = 8, words[2] = 4 and
                // highest_word 2.
                result.words[word] =
                    std::atomic_ref<uint64_t>(page.notification_bits[word]).exchange(0, std::memory_order_acq_rel);
                if (result.words[word] != 0)
                    result.highest_word = static_cast<int32_t>(word);
            }
            if (result.highest_word >= 0) {
                result.kind = shm_pop_result::notifications;
                return result;
            }
        }
        std::chrono::nanoseconds slice = wait_slice_;
        if (limit != std::chrono::steady_clock::time_point::max()) {
            const auto now = std::chrono::steady_clock::now();
            // Reached only after the ring and the bits were found empty, so a limit already past
            // makes this a poll.
            if (now >= limit) {
                shm_pop_result result;
                result.kind = shm_pop_result::nothing_yet;
                return result;
            }
            slice = std::min<std::chrono::nanoseconds>(slice, limit - now);
        }
        futex_wake::wait(page.data_wake, slice, [this] { return data_ready(); });
    }
    // The default kind is closed. Packets still in the ring at that point are not delivered.
    return {};
}

void shm_channel::release_slot(std::span<std::byte> slot)
{
    const int number = slot_number(slot);
    if (number < 0)
        return;
    std::lock_guard lock(mutex_);
    if (direction_->is_closed())
        return;
    slot_handed_over(slot);
    shm_control_page& page = direction_->page();
    append(page.free_write, page.free_entries, static_cast<uint32_t>(number));
    futex_wake::post(page.free_wake);
}

bool shm_channel::signal_notification(uint64_t n)
{
    std::lock_guard lock(mutex_);
    if (direction_->is_closed())
        return false;
    // Must come before the bitmap is indexed by n / 64; bit 130, for example, is bit 2 of word 2.
    if (n >= shm_notification_bits)
        return true;
    const uint64_t bit = uint64_t{1} << (n % 64);
    const uint64_t before = std::atomic_ref<uint64_t>(direction_->page().notification_bits[n / 64])
                                .fetch_or(bit, std::memory_order_acq_rel);
    // A bit that was still set has not been popped since it was first signalled, so repeated
    // signals merge into one wake.
    if ((before & bit) == 0)
        futex_wake::post(direction_->page().data_wake);
    return true;
}

bool shm_channel::hand_to_reply_cell(uint32_t cell, uint64_t seq_id, std::span<std::byte> slot)
{
    const int number = slot_number(slot);
    if (cell >= shm_reply_cells || number < 0 || direction_->is_closed())
        return false;
    reply_cell& target = direction_->page().reply_cells[cell];
    // This acquire load pairs with the release store in arm_reply_cell: a writer that sees the new
    // seq_id also sees the armed state stored before it.
    if (std::atomic_ref<uint64_t>(target.seq_id).load(std::memory_order_acquire) != seq_id)
        return false;
    std::atomic_ref<uint32_t>(target.slot).store(static_cast<uint32_t>(number), std::memory_order_relaxed);
    slot_handed_over(slot);
    uint32_t expected = cell_state_armed;
    // Publishes the slot number stored above. Only an armed cell can become filled, so a second
    // reply or one after disarm_reply_cell fails here.
    if (!std::atomic_ref<uint32_t>(target.state)
             .compare_exchange_strong(expected, cell_state_filled, std::memory_order_acq_rel))
        return false;
    futex_wake::post(target.wake);
    return true;
}

void shm_channel::arm_reply_cell(uint32_t cell, uint64_t seq_id) noexcept
{
    reply_cell& target = direction_->page().reply_cells[cell % shm_reply_cells];
    // Noted before the cell is armed, so that a close from then on wakes it.
    direction_->note_reply_cell_waiter(cell);
    // Stored before seq_id; the other way round, a writer could match the new call and still find
    // the previous call's state.
    std::atomic_ref<uint32_t>(target.state).store(cell_state_armed, std::memory_order_relaxed);
    std::atomic_ref<uint64_t>(target.seq_id).store(seq_id, std::memory_order_release);
}

std::optional<std::span<std::byte>> shm_channel::take_reply_cell(uint32_t cell) noexcept
{
    reply_cell& target = direction_->page().reply_cells[cell % shm_reply_cells];
    uint32_t expected = cell_state_filled;
    // Moving from filled to taken lets just one caller have the slot, and makes the number stored
    // by the writer visible to the load below.
    if (!std::atomic_ref<uint32_t>(target.state)
             .compare_exchange_strong(expected, cell_state_taken, std::memory_order_acq_rel))
        return std::nullopt;
    const uint32_t number = std::atomic_ref<uint32_t>(target.slot).load(std::memory_order_relaxed);
    // Unlike a bad ring entry, a bad number here does not close the channel; the caller gets an
    // empty span, distinct from nullopt.
    if (number >= shm_slot_count)
        return std::span<std::byte>{};
    const std::span<std::byte> slot = direction_->slots().subspan(number * shm_slot_size, shm_slot_size);
    slot_taken(slot);
    return slot;
}

bool shm_channel::reply_cell_filled(uint32_t cell) const noexcept
{
    reply_cell& target = direction_->page().reply_cells[cell % shm_reply_cells];
    return std::atomic_ref<uint32_t>(target.state).load(std::memory_order_acquire) == cell_state_filled;
}

// Competes with hand_to_reply_cell for the armed state, and only one of the two exchanges can
// succeed. After false, the slot must still be fetched with take_reply_cell, or it never returns
// to the free ring.
bool shm_channel::disarm_reply_cell(uint32_t cell) noexcept
{
    reply_cell& target = direction_->page().reply_cells[cell % shm_reply_cells];
    uint32_t expected = cell_state_armed;
    return std::atomic_ref<uint32_t>(target.state)
        .compare_exchange_strong(expected, cell_state_taken, std::memory_order_acq_rel);
}

// Leaves the cell's state alone, so the waiter's own condition has to tell it that the call ended.
void shm_channel::wake_reply_cell(uint32_t cell) noexcept
{
    futex_wake::post(direction_->page().reply_cells[cell % shm_reply_cells].wake);
}

void shm_channel::close() noexcept
{
    direction_->close();
}

} // namespace ipc_rpc::impl
