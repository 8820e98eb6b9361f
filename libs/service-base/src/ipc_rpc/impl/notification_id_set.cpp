// Lowest-free-first allocation of notification ids.
#include "ipc_rpc/impl/notification_id_set.h"

namespace ipc_rpc::impl {

// Hands out ids by scanning the bit set upward from 0 under the mutex: a fresh set gives 0, then
// 1, and once 0 is freed the next call gives 0 again.
std::optional<uint64_t> notification_id_set::allocate()
{
    std::lock_guard lock(mutex_);
    for (std::size_t id = 0; id < id_count; ++id) {
        if (!taken_.test(id)) {
            taken_.set(id);
            return id;
        }
    }
    return std::nullopt;
}

std::error_code notification_id_set::free(uint64_t id)
{
    if (id >= id_count)
        return std::make_error_code(std::errc::result_out_of_range);
    std::lock_guard lock(mutex_);
    taken_.reset(id);
    return {};
}

} // namespace ipc_rpc::impl
