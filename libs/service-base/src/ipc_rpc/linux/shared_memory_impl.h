// One direction of a connection as one process sees it: the sealed memory
// file with its control page (two slot rings, the notification bitmap and two
// futex wake words) and its 16 packet slots. The service creates both
// directions of a connection and hands their descriptors to the client with
// its announce; the client checks and maps them. Held through
// std::shared_ptr by the channel users.
#pragma once

#include "ipc_rpc/linux/shm_control_page.h"
#include "ipc_rpc/linux/shm_object.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace ipc_rpc::impl {

class shared_memory_impl {
public:
    ~shared_memory_impl();
    shared_memory_impl(const shared_memory_impl&) = delete;
    shared_memory_impl& operator=(const shared_memory_impl&) = delete;

    /// A memory file labelled "{base}_{suffix}_{uuid}" with a zeroed control
    /// page. The direction has no free slot yet.
    static std::shared_ptr<shared_memory_impl> create(std::string_view base, std::string_view suffix);
    /// Created with all 16 slots free: slot numbers 0 to 15 in the free ring.
    static std::shared_ptr<shared_memory_impl> create_recv(std::string_view base);
    static std::shared_ptr<shared_memory_impl> create_send(std::string_view base);
    /// Maps a direction received from the service after checking its seals
    /// and size (see shm_object::adopt).
    static std::shared_ptr<shared_memory_impl> open(impl_linux::unique_fd descriptor);
    /// A direction with all slots free in an anonymous shared mapping: both
    /// ends in this process, or in a child forked afterwards.
    static std::shared_ptr<shared_memory_impl> create_anonymous();

    std::string name() const { return object_.name(); }
    /// The memory file to hand to the peer; -1 once closed or when adopted.
    int descriptor() const noexcept { return object_.fd(); }
    /// The peer has its copy: this process keeps only the mapping.
    void close_descriptor() noexcept { object_.close_descriptor(); }
    /// Unmaps and closes.
    void destroy() noexcept;

    shm_control_page& page() const noexcept { return *page_; }
    std::span<std::byte> slots() const noexcept { return {slots_, shm_slot_area_size}; }

    /// Closed by either process (the shared flag) or by this one. The local
    /// flag keeps a close final here even if the peer clears the shared one.
    bool is_closed() const noexcept;
    /// Sets both flags and wakes every waiter of both processes; only the
    /// first close wakes.
    void close() noexcept;
    /// A thread of this process may wait in reply cell `cell` from now on:
    /// its close wakes that cell whatever the peer wrote into it.
    void note_reply_cell_waiter(uint32_t cell) noexcept;

private:
    shared_memory_impl() = default;
    static std::shared_ptr<shared_memory_impl> create_named(std::string_view base, std::string_view suffix,
                                                            bool fill_free_ring);
    void attach(shm_object object) noexcept;
    void initialise(bool fill_free_ring) noexcept;

    shm_object object_;
    shm_control_page* page_ = nullptr;
    std::byte* slots_ = nullptr;
    std::atomic<bool> closed_here_{false};
    std::atomic<uint64_t> cells_waited_here_{0}; // one bit per reply cell
};

} // namespace ipc_rpc::impl
