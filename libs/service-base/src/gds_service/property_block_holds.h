// Each client's own copy of a camera's property block, and the one place
// where the camera's block and the clients' copies meet.
//
// A mapping cannot be taken back from a process: a client that was once
// handed the camera's block could write into it for as long as it lives,
// after it closed the camera or while another client holds it exclusively.
// So no client maps the camera's block. Each opening of the camera (a hold)
// gets a block of its own, writable only when the client may write; sync()
// takes into the camera's block what the current writers changed or posted
// in theirs since the last sync (the automatics' results by exchange, every
// other field where it differs from what the service last wrote there) and
// then writes the camera's values into every hold. A hold that ends leaves
// the list: whatever its client writes afterwards reaches nobody.
//
// Read-only holds of one user share one block (none of them can write it),
// so what a sync costs grows with the writers and with the users who read,
// never with how many objects one user holds read-only.
//
// A client's register access exchanges its own block with the camera's
// (sync_with) and no other: what other users' write opens hold never makes
// an access slower. Every block is exchanged by the camera's own thread
// ("blk-sync") each full_sync_interval, a few blocks at a time, so that an
// access waits at most for those few, however many blocks there are. A
// writer's change reaches the others at its own next access, or within an
// interval. The shared block leaves the list with the user's last read-only
// hold: from then on it shows that user nothing new, as a block of its own
// would.
//
// Owned by the device reference beside the camera's block. Any thread may
// call; one mutex, taken by nothing else, guards the list and each turn of
// blocks.
#pragma once

#include "gds_service/device_property_block.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

namespace gds_service {

class property_block_holds;
/// One block the sync writes: a writer's own, or the one a user's read-only
/// holds share.
struct property_block_copy;

/// One client's block, for as long as the client holds the camera.
class property_block_hold {
public:
    ~property_block_hold();
    property_block_hold(const property_block_hold&) = delete;
    property_block_hold& operator=(const property_block_hold&) = delete;

    /// The descriptor to hand to the client: the memory file itself for a
    /// writer (once: the service keeps no descriptor of a writer's block, so
    /// write opens cost it none beyond their connections), a read-only
    /// descriptor of it for a reader.
    std::expected<ipc_rpc::impl_linux::unique_fd, std::error_code> client_descriptor();
    bool writer() const noexcept { return writer_; }
    /// The block as the client sees it (for tests).
    device_property_fields& fields() noexcept;

private:
    friend class property_block_holds;
    property_block_hold(property_block_holds& owner, property_block_copy& copy, bool writer);

    property_block_holds& owner_;
    property_block_copy& copy_;
    bool writer_;
};

class property_block_holds {
public:
    static constexpr std::chrono::milliseconds full_sync_interval{20};

    /// Blocks one turn of a sync of all exchanges under the lock.
    static constexpr std::size_t blocks_per_turn = 16;

    /// `full_interval`: how often the camera's thread syncs every block
    /// (tests set it).
    explicit property_block_holds(device_property_block& camera,
                                  std::chrono::milliseconds full_interval = full_sync_interval);
    ~property_block_holds();
    property_block_holds(const property_block_holds&) = delete;
    property_block_holds& operator=(const property_block_holds&) = delete;

    /// A new hold holding the camera's current values; the memory file's
    /// creation error otherwise. It leaves the list when it is destroyed,
    /// which must be before this object. A reader's hold shares the block
    /// of the other read-only holds of `reader_uid` (the kernel's view of
    /// the client); without one it gets a block of its own.
    std::expected<std::unique_ptr<property_block_hold>, std::error_code> open(bool writer,
                                                                             std::optional<uid_t> reader_uid = {});
    /// Takes what the current writers wrote into their blocks, then writes
    /// the camera's values into every hold, blocks_per_turn at a time.
    void sync();
    /// A client's access: exchanges `own` (the client's hold; nothing for a
    /// client without one) with the camera's block.
    void sync_with(const property_block_hold* own);
    /// Holds open.
    std::size_t size() const;
    /// Blocks each sync reads and writes (the writers' and one per reading user).
    std::size_t blocks() const;

private:
    friend class property_block_hold;
    void close(property_block_copy& copy);
    /// The exchange of one block: its writer's changes to the camera's
    /// block, then the camera's values into it.
    void exchange_locked(property_block_copy& copy);
    /// The camera's thread: a sync of all each interval until stopped.
    void sync_each_interval(std::stop_token stop);

    device_property_block& camera_;
    const std::chrono::milliseconds full_interval_;
    mutable std::mutex mutex_;
    // Shared with a sync of all under way, which skips a block closed meanwhile.
    std::vector<std::shared_ptr<property_block_copy>> copies_;
    std::size_t holds_ = 0;
    // One sync of all at a time (the camera's thread, the automatics' pass).
    std::mutex full_sync_mutex_;
    std::mutex interval_mutex_;
    std::condition_variable_any interval_;
    // Last: stopped and joined before what it uses goes.
    std::jthread full_syncs_;
};

} // namespace gds_service
