// The process-wide list of the streams that hold a camera's stream channel.
#include "gds_gentl_producer/stream_channel_holders.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace gds_producer {

namespace {

struct stream_channel_holder_table {
    std::mutex mutex;
    std::vector<std::pair<std::string, const void*>> holders;
};

stream_channel_holder_table& stream_channel_holder_list()
{
    static stream_channel_holder_table list;
    return list;
}

} // namespace

void note_stream_channel_held(const std::string& device_id, const void* stream)
{
    auto& list = stream_channel_holder_list();
    std::lock_guard lock(list.mutex);
    try {
        list.holders.emplace_back(device_id, stream);
    } catch (...) {
        // Without room the refusal text of another opening is less precise; nothing else depends on it.
    }
}

void note_stream_channel_released(const void* stream)
{
    auto& list = stream_channel_holder_list();
    std::lock_guard lock(list.mutex);
    std::erase_if(list.holders, [stream](const auto& holder) { return holder.second == stream; });
}

bool stream_channel_held_in_this_process(const std::string& device_id, const void* asking)
{
    auto& list = stream_channel_holder_list();
    std::lock_guard lock(list.mutex);
    return std::ranges::any_of(list.holders, [&](const auto& holder) {
        return holder.second != asking && holder.first == device_id;
    });
}

} // namespace gds_producer
