// The service's hold on uploads that outlived their interface objects.
#include "gds_service/rpc/adopted_firmware_uploads.h"

#include "gds_service/rpc/firmware_upload_op.h"

#include <algorithm>
#include <mutex>

namespace gds_service::rpc {

namespace {

using upload_list = std::vector<std::shared_ptr<firmware_upload_op>>;

struct adopted {
    std::mutex mutex;
    upload_list uploads;
};

adopted& held()
{
    static adopted uploads;
    return uploads;
}

} // namespace

void adopt_firmware_uploads(upload_list uploads)
{
    upload_list ended;
    {
        adopted& all = held();
        const std::lock_guard lock(all.mutex);
        all.uploads.insert(all.uploads.end(), std::make_move_iterator(uploads.begin()),
                           std::make_move_iterator(uploads.end()));
        // A record whose upload never started a thread has nothing to wait for.
        const auto running = std::stable_partition(all.uploads.begin(), all.uploads.end(), [](const auto& upload) {
            return upload->completion.joinable() && !upload->ended();
        });
        ended.assign(std::make_move_iterator(running), std::make_move_iterator(all.uploads.end()));
        all.uploads.erase(running, all.uploads.end());
    }
    // Joined outside the lock: each has only its thread's end left.
    ended.clear();
}

void end_adopted_firmware_uploads()
{
    upload_list uploads;
    {
        adopted& all = held();
        const std::lock_guard lock(all.mutex);
        uploads.swap(all.uploads);
    }
    uploads.clear();
}

std::size_t adopted_firmware_uploads()
{
    adopted& all = held();
    const std::lock_guard lock(all.mutex);
    return all.uploads.size();
}

} // namespace gds_service::rpc
