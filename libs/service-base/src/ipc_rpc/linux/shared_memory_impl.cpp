// Creation, opening and closing of one packet-channel direction.
#include "ipc_rpc/linux/shared_memory_impl.h"

#include "gds_helper/uuid.h"

#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace ipc_rpc::impl {
namespace {

constexpr int close_wake_count = 100;

} // namespace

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
    data_semaphore_ = reinterpret_cast<sem_t*>(page_->data_semaphore);
    free_semaphore_ = reinterpret_cast<sem_t*>(page_->free_semaphore);
}

void shared_memory_impl::initialise(bool fill_free_ring)
{
    // The whole page is zeroed, reserved bytes included, so that nothing of
    // this process's memory reaches the peer.
    std::memset(static_cast<void*>(page_), 0, sizeof(shm_control_page));
    if (sem_init(data_semaphore_, 1, 0) != 0)
        throw std::system_error(errno, std::system_category(), "Failed to create semaphore");
    data_semaphore_owned_ = true;
    if (sem_init(free_semaphore_, 1, 0) != 0)
        throw std::system_error(errno, std::system_category(), "Failed to create semaphore");
    free_semaphore_owned_ = true;
    if (!fill_free_ring)
        return;
    for (uint32_t slot = 0; slot < shm_slot_count; ++slot)
        page_->free_entries[slot] = slot;
    std::atomic_ref<uint32_t>(page_->free_write).store(shm_slot_count, std::memory_order_release);
    for (std::size_t i = 0; i < shm_slot_count; ++i)
        sem_post(free_semaphore_);
}

std::shared_ptr<shared_memory_impl> shared_memory_impl::create_named(std::string_view base, std::string_view suffix,
                                                                    bool fill_free_ring)
{
    const std::string name = "/" + gds_helper::make_unique_object_name(base, suffix);
    std::shared_ptr<shared_memory_impl> direction(new shared_memory_impl());
    direction->attach(shm_object::create(name, shm_object_size, object_mode));
    // A failed semaphore set-up throws; the destructor then destroys what was
    // initialised and removes the name.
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

std::shared_ptr<shared_memory_impl> shared_memory_impl::open(const std::string& name)
{
    shm_object object = shm_object::open(name);
    // Once open, the name has done its work: removing it at once leaves no
    // object behind if either process dies, and no one else can open it.
    shm_unlink(name.c_str());
    if (object.length() != shm_object_size)
        throw std::system_error(EINVAL, std::system_category(), "Shared memory object has the wrong size");
    std::shared_ptr<shared_memory_impl> direction(new shared_memory_impl());
    direction->attach(std::move(object));
    return direction;
}

std::shared_ptr<shared_memory_impl> shared_memory_impl::open_recv(const std::string& name)
{
    return open(name);
}

std::shared_ptr<shared_memory_impl> shared_memory_impl::open_send(const std::string& name)
{
    return open(name);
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
    if (data_semaphore_owned_)
        sem_destroy(data_semaphore_);
    if (free_semaphore_owned_)
        sem_destroy(free_semaphore_);
    data_semaphore_owned_ = false;
    free_semaphore_owned_ = false;
    data_semaphore_ = nullptr;
    free_semaphore_ = nullptr;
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
    if (std::atomic_ref<uint8_t>(page_->closed).exchange(1, std::memory_order_acq_rel) != 0)
        return;
    for (int i = 0; i < close_wake_count; ++i) {
        sem_post(data_semaphore_);
        sem_post(free_semaphore_);
    }
}

} // namespace ipc_rpc::impl
