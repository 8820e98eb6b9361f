// One firmware upload as a client polls it: the device it writes, its flags,
// the last progress and its state, and the thread that runs it. Owned by the
// interface object's upload list; the running upload only borrows it, so the
// record's destructor (which waits for that thread) never runs on it.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

namespace gds_service::rpc {

class firmware_upload_op {
public:
    /// Bit 0 of the flags: read from the camera, write nothing to it.
    static constexpr std::uint32_t dry_run_flag = 0x1;

    firmware_upload_op(std::string device_id, std::uint32_t flags);
    firmware_upload_op(const firmware_upload_op&) = delete;
    firmware_upload_op& operator=(const firmware_upload_op&) = delete;
    /// Waits for the upload thread.
    virtual ~firmware_upload_op();

    const std::string device_id;
    const std::uint32_t flags;

    // Guarded by the owning interface object's operation guard.
    std::string message;
    std::int32_t percent = -1;
    std::uint32_t state = 1;

    /// Declared last so it is joined before the fields it writes go away.
    std::jthread completion;
};

} // namespace gds_service::rpc
