// Creation, adoption and closing of one packet-channel direction.
#include "ipc_rpc/linux/shared_memory_impl.h"

#include "gds_helper/uuid.h"
#include "ipc_rpc/linux/futex_wake.h"

#include <atomic>
#include <cstring>

namespace ipc_rpc::impl {

shared_memory_impl::~shared_memory_impl()
{
    destroy();
}

void shared_memory_impl::attach(shm_object object) noexcept
{
    object_ = std::move(object);
    auto* base = static_cast<std::byte*>(object_.address());
    page_ = reinterpret_cast<shm_control_page*>(base);
    slots_ = base + shm_control_page_size;
}

void shared_memory_impl::initialise(bool fill_free_ring) noexcept
{
    // The whole page is zeroed, reserved bytes included, so that nothing of
    // this process's memory reaches the peer (a new memory file is zero
    // already; the anonymous mapping of tests is too, but say so here).
    std::memset(static_cast<void*>(page_), 0, sizeof(shm_control_page));
    if (!fill_free_ring)
        return;
    for (uint32_t slot = 0; slot < shm_slot_count; ++slot)
        page_->free_entries[slot] = slot;
    std::atomic_ref<uint32_t>(page_->free_write).store(shm_slot_count, std::memory_order_release);
}

std::shared_ptr<shared_memory_impl> shared_memory_impl::create_named(std::string_view base, std::string_view suffix,
                                                                    bool fill_free_ring)
{
    std::shared_ptr<shared_memory_impl> direction(new shared_memory_impl());
    direction->attach(shm_object::create(gds_helper::make_unique_object_name(base, suffix), shm_object_size));
    direction->initialise(fill_free_ring);
    return direction;
}

std::shared_ptr<shared_memory_impl> shared_memory_impl::create(std::string_view base, std::string_view suffix)
{
    return create_named(base, suffix, false);
}

std::shared_ptr<shared_memory_impl> shared_memory_impl::create_recv(std::string_view base)
{
    return create_named(base, "recv", true);
}

std::shared_ptr<shared_memory_impl> shared_memory_impl::create_send(std::string_view base)
{
    return create_named(base, "send", true);
}

std::shared_ptr<shared_memory_impl> shared_memory_impl::open(impl_linux::unique_fd descriptor)
{
    std::shared_ptr<shared_memory_impl> direction(new shared_memory_impl());
    direction->attach(shm_object::adopt(std::move(descriptor), shm_object_size));
    return direction;
}

std::shared_ptr<shared_memory_impl> shared_memory_impl::create_anonymous()
{
    std::shared_ptr<shared_memory_impl> direction(new shared_memory_impl());
    direction->attach(shm_object::create_anonymous(shm_object_size));
    direction->initialise(true);
    return direction;
}

void shared_memory_impl::destroy() noexcept
{
    page_ = nullptr;
    slots_ = nullptr;
    object_.destroy();
}

bool shared_memory_impl::is_closed() const noexcept
{
    if (closed_here_.load(std::memory_order_acquire))
        return true;
    return page_ == nullptr || std::atomic_ref<uint8_t>(page_->closed).load(std::memory_order_acquire) != 0;
}

void shared_memory_impl::close() noexcept
{
    if (page_ == nullptr || closed_here_.exchange(true, std::memory_order_acq_rel))
        return;
    std::atomic_ref<uint8_t>(page_->closed).store(1, std::memory_order_seq_cst);
    // Waiters of this process are woken even when the peer had set the flag
    // already (or forged it): the wake words reach both processes.
    futex_wake::post_all(page_->data_wake);
    futex_wake::post_all(page_->free_wake);
    // A reply cell is woken when a thread of this process may wait in it, or
    // when the shared count says one of the peer's does (a count the peer
    // forged delays only its own threads). Each wake of a shared word is a
    // system call that looks the page up: waking all 64 cells of both
    // directions made 128 of them for every connection's end, on the
    // service's acceptor thread as on the client's, mostly for nobody.
    const uint64_t waited_here = cells_waited_here_.load(std::memory_order_acquire);
    for (std::size_t index = 0; index < shm_reply_cells; ++index) {
        wake_word& word = page_->reply_cells[index].wake;
        if ((waited_here & (uint64_t{1} << index)) != 0 || futex_wake::has_waiters(word))
            futex_wake::post_all(word);
    }
}

void shared_memory_impl::note_reply_cell_waiter(uint32_t cell) noexcept
{
    const uint64_t bit = uint64_t{1} << (cell % shm_reply_cells);
    // Read first: a cell is armed with every call, set here once.
    if ((cells_waited_here_.load(std::memory_order_acquire) & bit) == 0)
        cells_waited_here_.fetch_or(bit, std::memory_order_acq_rel);
}

} // namespace ipc_rpc::impl
