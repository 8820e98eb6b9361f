// Ring, bitmap and semaphore discipline of a packet-channel direction.
#include "ipc_rpc/linux/shm_channel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <ctime>
#include <system_error>

namespace ipc_rpc::impl {
namespace {

// Waits are cut into slices so that a closed channel ends them even if the
// peer has damaged the semaphore, or cleared the shared closed flag, so that
// the close's wake-ups never arrive.
constexpr long wait_slice_ns = 250'000'000;

void wait_slice(sem_t* semaphore, const std::chrono::steady_clock::time_point* limit = nullptr)
{
    long slice_ns = wait_slice_ns;
    if (limit != nullptr) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*limit - std::chrono::steady_clock::now());
        slice_ns = std::clamp<long>(static_cast<long>(left.count()), 0, wait_slice_ns);
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += slice_ns;
    if (deadline.tv_nsec >= 1'000'000'000) {
        deadline.tv_nsec -= 1'000'000'000;
        ++deadline.tv_sec;
    }
    while (sem_clockwait(semaphore, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == ETIMEDOUT)
            return;
        throw std::system_error(errno, std::system_category(), "Failed to wait on semaphore");
    }
}

uint32_t load_index(uint32_t& index) noexcept
{
    // Indices are kept in 0..31; a larger stored value is taken modulo 32.
    return std::atomic_ref<uint32_t>(index).load(std::memory_order_acquire) % shm_ring_entries;
}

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
    return std::atomic_ref<uint32_t>(index).compare_exchange_strong(expected, (from + 1) % shm_ring_entries,
                                                                    std::memory_order_acq_rel);
}

/// Stores an entry at the write index and publishes it by exchanging the index.
void append(uint32_t& write_index, uint32_t* entries, uint32_t value) noexcept
{
    const uint32_t w = load_index(write_index);
    std::atomic_ref<uint32_t>(entries[w]).store(value, std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(write_index).exchange((w + 1) % shm_ring_entries, std::memory_order_seq_cst);
}

} // namespace

shm_channel::shm_channel(std::shared_ptr<shared_memory_impl> direction) noexcept : direction_(std::move(direction)) {}

int shm_channel::slot_number(std::span<std::byte> slot) const noexcept
{
    const std::span<std::byte> area = direction_->slots();
    const auto address = reinterpret_cast<std::uintptr_t>(slot.data());
    const auto base = reinterpret_cast<std::uintptr_t>(area.data());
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
        if (limit != nullptr && std::chrono::steady_clock::now() >= *limit)
            break;
        wait_slice(direction_->free_semaphore(), limit);
        std::unique_lock lock(mutex_);
        if (direction_->is_closed())
            break;
        const uint32_t r = load_index(page.free_read);
        if (r == load_index(page.free_write))
            continue; // a wake-up without a slot, or a wait that timed out
        const uint32_t entry = load_entry(page.free_entries[r]);
        if (!advance(page.free_read, r))
            continue;
        if (entry >= shm_slot_count) {
            lock.unlock();
            close();
            break;
        }
        return direction_->slots().subspan(entry * shm_slot_size, shm_slot_size);
    }
    return {};
}

bool shm_channel::push_packet(std::span<std::byte> slot)
{
    const int number = slot_number(slot);
    std::lock_guard lock(mutex_);
    if (direction_->is_closed() || number < 0)
        return false;
    shm_control_page& page = direction_->page();
    append(page.filled_write, page.filled_entries, static_cast<uint32_t>(number));
    sem_post(direction_->data_semaphore());
    return true;
}

shm_pop_result shm_channel::pop()
{
    shm_control_page& page = direction_->page();
    while (!direction_->is_closed()) {
        {
            std::unique_lock lock(mutex_);
            const uint32_t r = load_index(page.filled_read);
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
                return result;
            }
            shm_pop_result result;
            for (std::size_t word = 0; word < shm_notification_words; ++word) {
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
        wait_slice(direction_->data_semaphore());
    }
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
    shm_control_page& page = direction_->page();
    append(page.free_write, page.free_entries, static_cast<uint32_t>(number));
    sem_post(direction_->free_semaphore());
}

bool shm_channel::signal_notification(uint64_t n)
{
    std::lock_guard lock(mutex_);
    if (direction_->is_closed())
        return false;
    if (n >= shm_notification_bits)
        return true;
    const uint64_t bit = uint64_t{1} << (n % 64);
    const uint64_t before = std::atomic_ref<uint64_t>(direction_->page().notification_bits[n / 64])
                                .fetch_or(bit, std::memory_order_acq_rel);
    if ((before & bit) == 0)
        sem_post(direction_->data_semaphore());
    return true;
}

void shm_channel::close() noexcept
{
    direction_->close();
}

} // namespace ipc_rpc::impl
