// One firmware upload as a client polls it: the device it writes, its flags,
// the last progress and its state, and the thread that runs it. Owned by the
// interface object's upload list while that object lives, then, if the
// upload still runs, by the service (adopt_firmware_uploads) until it ends:
// a client that leaves during an upload never makes the thread that drops
// its objects wait for the upload (a flash takes up to minutes). The running
// upload only borrows its record, so the record's destructor (which waits
// for that thread) never runs on it, and reports to its interface object
// through the record, only while that object lives.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace gds_service::rpc {

class interface_base;

class firmware_upload_op {
public:
    /// Bit 0 of the flags: read from the camera, write nothing to it.
    static constexpr std::uint32_t dry_run_flag = 0x1;

    firmware_upload_op(std::string device_id, std::uint32_t flags);
    firmware_upload_op(const firmware_upload_op&) = delete;
    firmware_upload_op& operator=(const firmware_upload_op&) = delete;
    /// Waits for the upload thread.
    virtual ~firmware_upload_op();

    /// Reports go to `to` from now on (before the upload starts).
    void attach_reporter(interface_base& to);
    /// No report reaches the interface object any more; waits for one under
    /// way (a report only records and posts a message).
    void detach_reporter();
    /// Calls `report` with the interface object while it takes reports.
    template <class Report>
    void report(const Report& report)
    {
        const std::lock_guard lock(report_mutex_);
        if (reporter_ != nullptr)
            report(*reporter_);
    }
    /// The upload's last step: nothing of it runs any more but the end of its thread.
    void mark_ended() noexcept { ended_.store(true); }
    bool ended() const noexcept { return ended_.load(); }

    const std::string device_id;
    const std::uint32_t flags;

    // Guarded by the owning interface object's operation guard.
    std::string message;
    std::int32_t percent = -1;
    std::uint32_t state = 1;

private:
    std::mutex report_mutex_;
    interface_base* reporter_ = nullptr;
    std::atomic<bool> ended_{false};

public:
    /// Declared last so it is joined before the fields it writes go away.
    std::jthread completion;
};

} // namespace gds_service::rpc
