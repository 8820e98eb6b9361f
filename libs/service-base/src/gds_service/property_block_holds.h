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
// (sync_with), and every block only when the last such sync of all is
// full_sync_interval old: the users who hold many write opens of the
// camera cost another user's access one exchange of theirs at most, not one
// per access (before, each access exchanged every block, and eight writing
// users made another's reads last hundreds of milliseconds). A writer's
// change reaches the others at its own next access, or within the interval
// of anyone's. The shared block
// leaves the list with the user's last read-only hold: from then on it
// shows that user nothing new, as a block of its own would.
//
// Owned by the device reference beside the camera's block. Any thread may
// call; one mutex, taken by nothing else, serialises the syncs and the list.
#pragma once

#include "gds_service/device_property_block.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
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

    /// `full_interval`: how old the last sync of all blocks may be before
    /// an access makes the next (tests set it).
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
    /// the camera's values into every hold.
    void sync();
    /// A client's access: exchanges `own` (the client's hold; none for a
    /// client without one) with the camera's block, and every block when
    /// the last sync of all is full_sync_interval old.
    void sync_with(const property_block_hold* own);
    /// Holds open.
    std::size_t size() const;
    /// Blocks each sync reads and writes (the writers' and one per reading user).
    std::size_t blocks() const;

private:
    friend class property_block_hold;
    void close(property_block_copy& copy);
    void sync_locked();
    /// The exchange of one block: its writer's changes to the camera's
    /// block, then the camera's values into it.
    void exchange_locked(property_block_copy& copy);

    device_property_block& camera_;
    const std::chrono::milliseconds full_interval_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<property_block_copy>> copies_;
    std::size_t holds_ = 0;
    std::chrono::steady_clock::time_point last_full_sync_{};
};

} // namespace gds_service
