// The first page of a packet channel's shared-memory object, byte for byte.
// Both processes map it; every field lies at the same offset in both and is
// little-endian. Everything in it may be written by the peer at any moment,
// so readers take each value once and check it before use.
//
// The two wake words (where process-shared semaphores once were) are futex
// words: a sequence number the poster bumps and a count of waiters. Nothing
// the peer writes there can make a futex call of ours fail; a forged value
// costs at most a spurious or a missed wake-up on the peer's own connection,
// and a missed one is caught by the waiter's bounded wait slice.
//
// The reply cells let a calling thread wait for its own reply: the caller
// (the process that reads this direction) arms a cell with the call's
// sequence id and names it in its call_start; the callee (the writing
// process) may then hand a reply that fits into one packet over in that cell
// instead of the filled ring, and wake the caller on the cell's own word. The
// reading process's receive thread never sees such a packet; the caller
// gives the slot back itself. A cell whose sequence id does not match the
// call is not used (the reply takes the ring).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ipc_rpc::impl {

inline constexpr std::size_t shm_ring_entries = 32;
inline constexpr std::size_t shm_slot_count = 16;
inline constexpr std::size_t shm_slot_size = 4096;
inline constexpr std::size_t shm_control_page_size = 4096;
inline constexpr std::size_t shm_slot_area_size = shm_slot_count * shm_slot_size; // 0x10000
inline constexpr std::size_t shm_object_size = shm_control_page_size + shm_slot_area_size; // 0x11000
inline constexpr std::size_t shm_notification_bits = 512;
inline constexpr std::size_t shm_notification_words = shm_notification_bits / 64;

struct wake_word {
    uint32_t sequence; // bumped by every post
    uint32_t waiters;  // threads (of either process) about to sleep on sequence
};

inline constexpr std::size_t shm_reply_cells = 64;

struct reply_cell {
    wake_word wake;  // bumped by whoever completes the call (either process)
    uint32_t state;  // cell_state_armed, _filled or _taken
    uint32_t slot;   // the slot that holds the reply packet once filled
    uint64_t seq_id; // the call the cell waits for, written by the caller
    uint8_t reserved[8];
};
static_assert(sizeof(reply_cell) == 32);
inline constexpr uint32_t cell_state_armed = 0;
inline constexpr uint32_t cell_state_filled = 1;
inline constexpr uint32_t cell_state_taken = 2;

struct shm_control_page {
    uint8_t closed; // 0 open, 1 closed
    uint8_t reserved0[3];
    uint32_t filled_read;  // written by the reading side
    uint32_t filled_write; // written by the writing side
    uint32_t filled_entries[shm_ring_entries];
    uint32_t free_read;  // written by the writing side
    uint32_t free_write; // written by the reading side
    uint32_t free_entries[shm_ring_entries];
    uint8_t reserved1[44];
    uint64_t notification_bits[shm_notification_words];
    alignas(32) wake_word data_wake; // a packet or a notification bit was published
    uint8_t data_wake_reserved[24];
    uint8_t reserved2[32];
    alignas(32) wake_word free_wake; // a slot was given back
    uint8_t free_wake_reserved[24];
    uint8_t reserved3[32];
    alignas(32) reply_cell reply_cells[shm_reply_cells];
    uint8_t reserved4[1536];
};

static_assert(sizeof(shm_control_page) == shm_control_page_size);
static_assert(offsetof(shm_control_page, closed) == 0);
static_assert(offsetof(shm_control_page, filled_read) == 4);
static_assert(offsetof(shm_control_page, filled_write) == 8);
static_assert(offsetof(shm_control_page, filled_entries) == 12);
static_assert(offsetof(shm_control_page, free_read) == 140);
static_assert(offsetof(shm_control_page, free_write) == 144);
static_assert(offsetof(shm_control_page, free_entries) == 148);
static_assert(offsetof(shm_control_page, notification_bits) == 320);
static_assert(offsetof(shm_control_page, data_wake) == 384);
static_assert(offsetof(shm_control_page, free_wake) == 448);
static_assert(offsetof(shm_control_page, reserved3) == 480);
static_assert(offsetof(shm_control_page, reply_cells) == 512);

} // namespace ipc_rpc::impl
