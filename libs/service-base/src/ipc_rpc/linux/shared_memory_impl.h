// One direction of a connection as one process sees it: the shared-memory
// object with its control page (two slot rings, the notification bitmap and
// two process-shared semaphores) and its 16 packet slots. The service creates
// both directions of a connection; the client opens them by name and removes
// the names at once. Held through std::shared_ptr by the channel users.
#pragma once

#include "ipc_rpc/linux/shm_control_page.h"
#include "ipc_rpc/linux/shm_object.h"

#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace ipc_rpc::impl {

class shared_memory_impl {
public:
    /// Mode of a connection's objects: only their owner may open them (the
    /// service hands them to the connecting user).
    static constexpr mode_t object_mode = 0600;

    ~shared_memory_impl();
    shared_memory_impl(const shared_memory_impl&) = delete;
    shared_memory_impl& operator=(const shared_memory_impl&) = delete;

    /// "/{base}_{suffix}_{uuid}", zeroed control page, semaphores initialised
    /// process-shared with 0. The direction has no free slot yet.
    static std::shared_ptr<shared_memory_impl> create(std::string_view base, std::string_view suffix);
    /// Created with all 16 slots free: slot numbers 0 to 15 in the free ring
    /// and the free-slot semaphore at 16.
    static std::shared_ptr<shared_memory_impl> create_recv(std::string_view base);
    static std::shared_ptr<shared_memory_impl> create_send(std::string_view base);
    /// Opens the object by name and removes the name at once. An object of
    /// another size than a channel's is refused (EINVAL).
    static std::shared_ptr<shared_memory_impl> open_recv(const std::string& name);
    static std::shared_ptr<shared_memory_impl> open_send(const std::string& name);
    /// A direction with all slots free in an anonymous shared mapping: both
    /// ends in this process, or in a child forked afterwards.
    static std::shared_ptr<shared_memory_impl> create_anonymous();

    std::string name() const { return object_.name(); }
    /// Unmaps and closes; removes the name when owner; destroys the semaphores
    /// this process initialised.
    void destroy() noexcept;

    shm_control_page& page() const noexcept { return *page_; }
    std::span<std::byte> slots() const noexcept { return {slots_, shm_slot_area_size}; }
    sem_t* data_semaphore() const noexcept { return data_semaphore_; }
    sem_t* free_semaphore() const noexcept { return free_semaphore_; }

    /// Closed by either process (the shared flag) or by this one. The local
    /// flag keeps a close final here even if the peer clears the shared one.
    bool is_closed() const noexcept;
    /// Sets both flags and wakes every waiter of both processes; only the
    /// first close posts.
    void close() noexcept;

private:
    shared_memory_impl() = default;
    static std::shared_ptr<shared_memory_impl> create_named(std::string_view base, std::string_view suffix,
                                                            bool fill_free_ring);
    static std::shared_ptr<shared_memory_impl> open(const std::string& name);
    void attach(shm_object object) noexcept;
    void initialise(bool fill_free_ring);

    sem_t* data_semaphore_ = nullptr;
    bool data_semaphore_owned_ = false;
    sem_t* free_semaphore_ = nullptr;
    bool free_semaphore_owned_ = false;
    shm_object object_;
    shm_control_page* page_ = nullptr;
    std::byte* slots_ = nullptr;
    std::atomic<bool> closed_here_{false};
};

} // namespace ipc_rpc::impl
