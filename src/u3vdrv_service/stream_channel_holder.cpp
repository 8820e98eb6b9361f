// The holder of a camera's stream channel as a refused client may see it.
#include "u3vdrv_service/stream_channel_holder.h"

#include "ipc_rpc/impl/announce_packets.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <string_view>
#include <vector>

namespace u3vdrv_service {

namespace {

// Names reach a GenTL error text: long ones are cut to keep the text whole.
constexpr std::size_t max_name_bytes = 64;
// A program's path is told whole up to the longest path Linux takes.
constexpr std::size_t max_program_bytes = 4096;

std::string printable_name(std::string_view name, std::size_t max_bytes = max_name_bytes)
{
    std::string text = ipc_rpc::impl::printable_peer_text(name);
    if (text.size() > max_bytes)
        text.resize(max_bytes);
    return text;
}

} // namespace

gds_ipc_interface::stream_channel_holder_info describe_stream_channel_holder(
    const std::optional<peer_credentials>& holder, const std::optional<peer_credentials>& asking, bool privileged)
{
    gds_ipc_interface::stream_channel_holder_info info;
    info.held = true;
    if (!holder)
        return info;
    info.user_known = true;
    info.uid = holder->uid;
    info.user_name = user_name_of(holder->uid);
    const bool same_user = asking && asking->uid == holder->uid;
    if (!same_user && !privileged)
        return info;
    info.pid = static_cast<std::uint32_t>(holder->pid);
    info.program = program_name_of(holder->pid);
    info.same_process = asking && asking->pid == holder->pid;
    return info;
}

std::string user_name_of(uid_t uid)
{
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr)
        return {};
    return printable_name(found->pw_name);
}

std::string program_name_of(pid_t pid)
{
    if (pid <= 0)
        return {};
    // The program as it was started (the command line's first word), whole;
    // comm, which the kernel cuts at 15 characters, only when the process has
    // no command line (a kernel thread, a process being reaped).
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string name;
    if (std::ifstream cmdline(proc + "/cmdline"); cmdline && std::getline(cmdline, name, '\0') && !name.empty())
        return printable_name(name, max_program_bytes);
    std::ifstream comm(proc + "/comm");
    if (!comm || !std::getline(comm, name))
        return {};
    return printable_name(name);
}

} // namespace u3vdrv_service
