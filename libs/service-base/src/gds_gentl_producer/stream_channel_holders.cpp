// The process-wide list of the streams that hold a camera's stream channel,
// and the text that names a holder.
#include "gds_gentl_producer/stream_channel_holders.h"

#include <fmt/format.h>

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
    // Never destroyed: a consumer that ends its process without GCCloseLib
    // may still be stopping or closing a stream on another thread while the
    // process's static objects go.
    static auto* list = new stream_channel_holder_table;
    return *list;
}

// The service sends printable user names of at most 64 bytes and program
// paths of at most 4096; held to that here too, so the text stays bounded
// whatever answers.
std::string_view bounded_name(const std::string& name, std::size_t max_bytes = 64)
{
    return std::string_view(name).substr(0, max_bytes);
}

// "user alice, uid 1000", or "uid 1000" when the machine has no name for it.
std::string user_text(const gds_ipc_interface::stream_channel_holder_info& holder)
{
    if (holder.user_name.empty())
        return fmt::format("uid {}", holder.uid);
    return fmt::format("user {}, uid {}", bounded_name(holder.user_name), holder.uid);
}

// "pid 42 'program', user alice, uid 1000" of a holder whose pid the service told.
std::string process_text(const gds_ipc_interface::stream_channel_holder_info& holder)
{
    const std::string program =
        holder.program.empty() ? std::string() : fmt::format(" '{}'", bounded_name(holder.program, 4096));
    return fmt::format("pid {}{}, {}", holder.pid, program, user_text(holder));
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

std::string stream_channel_refusal_text(bool in_this_process,
                                        const std::optional<gds_ipc_interface::stream_channel_holder_info>& holder)
{
    constexpr std::string_view freed_by_process = "it is free again once that process stops its acquisition";
    if (in_this_process || (holder && holder->same_process))
        return "The camera's data stream is held by this process, through another opening of the camera; it is "
               "free again once that opening stops its acquisition";
    if (holder && !holder->held)
        return "The camera's data stream was held by another client and is free now: start the acquisition again";
    if (!holder || !holder->user_known)
        return fmt::format("The camera's data stream is held by another process; {} (the service's log names the "
                           "holding client)",
                           freed_by_process);
    if (holder->pid == 0)
        return fmt::format("The camera's data stream is held by another process of {}; {} (its pid is told only to "
                           "that user and root)",
                           user_text(*holder), freed_by_process);
    return fmt::format("The camera's data stream is held by another process ({}); {}", process_text(*holder),
                       freed_by_process);
}

bool is_acquisition_control_refusal(const std::error_code& error) noexcept
{
    return error == std::make_error_code(std::errc::device_or_resource_busy);
}

std::string camera_busy_text(std::uint64_t address)
{
    return fmt::format("The camera answered the write at 0x{:x} with its busy status: the camera refuses this while "
                       "acquiring (a setting it locks while it streams, such as Width or PixelFormat); stop the "
                       "acquisition, write, and start it again",
                       address);
}

std::string acquisition_control_refusal_text(const std::optional<gds_ipc_interface::stream_channel_holder_info>& holder)
{
    constexpr std::string_view refused =
        "This register belongs to the camera's acquisition (its start, stop, mode or a setting locked while it streams), which only the holder of its data stream may change";
    if (holder && holder->same_process)
        return fmt::format("{}: another opening of the camera in this process holds it", refused);
    if (!holder || !holder->held || !holder->user_known)
        return fmt::format("{}: another process holds it (the service's log names the holding client)", refused);
    if (holder->pid == 0)
        return fmt::format("{}: a process of {} holds it", refused, user_text(*holder));
    return fmt::format("{}: the process ({}) holds it", refused, process_text(*holder));
}

} // namespace gds_producer
