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
// Owned by the device reference beside the camera's block. Any thread may
// call; one mutex, taken by nothing else, serialises the syncs and the list.
#pragma once

#include "gds_service/device_property_block.h"

#include <expected>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace gds_service {

class property_block_holds;

/// One client's block, for as long as the client holds the camera.
class property_block_hold {
public:
    ~property_block_hold();
    property_block_hold(const property_block_hold&) = delete;
    property_block_hold& operator=(const property_block_hold&) = delete;

    /// The descriptor to hand to the client: the memory file itself for a
    /// writer, a read-only descriptor of it for a reader.
    std::expected<ipc_rpc::impl_linux::unique_fd, std::error_code> client_descriptor() const;
    bool writer() const noexcept { return writer_; }
    /// The block as the client sees it (for tests).
    device_property_fields& fields() noexcept { return block_->fields(); }

private:
    friend class property_block_holds;
    property_block_hold(property_block_holds& owner, std::unique_ptr<device_property_block> block, bool writer);

    property_block_holds& owner_;
    std::unique_ptr<device_property_block> block_;
    bool writer_;
    // Each field as the service last left it in the block: a field that
    // differs was written by the client since.
    device_property_fields written_{};
};

class property_block_holds {
public:
    explicit property_block_holds(device_property_block& camera) : camera_(camera) {}
    ~property_block_holds();
    property_block_holds(const property_block_holds&) = delete;
    property_block_holds& operator=(const property_block_holds&) = delete;

    /// A new hold holding the camera's current values; the memory file's
    /// creation error otherwise. It leaves the list when it is destroyed,
    /// which must be before this object.
    std::expected<std::unique_ptr<property_block_hold>, std::error_code> open(bool writer);
    /// Takes what the current writers wrote into their blocks, then writes
    /// the camera's values into every hold.
    void sync();
    std::size_t size() const;

private:
    friend class property_block_hold;
    void close(property_block_hold* hold);
    void sync_locked();

    device_property_block& camera_;
    mutable std::mutex mutex_;
    std::vector<property_block_hold*> holds_;
};

} // namespace gds_service
