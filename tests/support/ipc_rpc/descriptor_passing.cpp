/*
 * Sends descriptors as SCM_RIGHTS data beside ordinary bytes on a unix socket, and counts this
 * process's entries in /proc/self/fd.
 */
#include "support/ipc_rpc/descriptor_passing.h"

#include <dirent.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

namespace ipc_rpc_test {

ssize_t send_descriptors(int socket, std::string_view bytes, std::span<const int> descriptors, int flags)
{
    iovec part{const_cast<char*>(bytes.data()), bytes.size()};
    // CMSG_SPACE includes the trailing alignment, while cmsg_len below leaves it out: on 64-bit
    // Linux, three descriptors need 32 bytes of buffer but a length of 28.
    std::vector<unsigned char> control(CMSG_SPACE(sizeof(int) * descriptors.size()));
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
    std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
    // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of ending the process with
    // SIGPIPE.
    return ::sendmsg(socket, &message, MSG_NOSIGNAL | flags);
}

std::size_t open_descriptors()
{
    std::size_t count = 0;
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr)
        return 0;
    while (const dirent* entry = ::readdir(listing))
        count += entry->d_name[0] != '.';
    ::closedir(listing);
    return count - 1; // the listing's own
}

} // namespace ipc_rpc_test
