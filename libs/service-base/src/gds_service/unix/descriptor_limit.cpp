// Raising the soft descriptor limit to the hard one.
#include "gds_service/unix/descriptor_limit.h"

#include "gds_helper/log/log.h"
#include "gds_service/log_channel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace unix {
namespace {

/// The kernel's fs.nr_open: no soft limit may pass it. 0 when unknown.
rlim_t kernel_descriptor_ceiling() noexcept
{
    // The "e" mode sets close-on-exec, so a program started meanwhile does not inherit the
    // descriptor.
    std::FILE* file = std::fopen("/proc/sys/fs/nr_open", "re");
    if (file == nullptr)
        return 0;
    unsigned long long ceiling = 0;
    if (std::fscanf(file, "%llu", &ceiling) != 1)
        ceiling = 0;
    std::fclose(file);
    return static_cast<rlim_t>(ceiling);
}

} // namespace

descriptor_limit_result raise_descriptor_limit() noexcept
{
    descriptor_limit_result result;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        result.error.assign(errno, std::system_category());
        return result;
    }
    result.before = limit.rlim_cur;
    // Set before any change is tried, so a later failure reports the limit still in force. If
    // getrlimit itself fails, both values stay 0.
    result.now = limit.rlim_cur;
    if (limit.rlim_cur == limit.rlim_max)
        return result;
    limit.rlim_cur = limit.rlim_max;
    // With a hard limit of 2000000 and a ceiling of 1048576, the request is 1048576. An unknown
    // ceiling of 0 leaves the hard limit as the target. Only rlim_cur is altered, so the hard
    // limit is passed back unchanged.
    if (const rlim_t ceiling = kernel_descriptor_ceiling(); ceiling != 0 && limit.rlim_cur > ceiling)
        limit.rlim_cur = ceiling;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        result.error.assign(errno, std::system_category());
        return result;
    }
    result.now = limit.rlim_cur;
    return result;
}

descriptor_reserve::descriptor_reserve() noexcept
{
    // A failed open leaves -1 in its place, which release skips, so the reserve may hold fewer
    // descriptors than its size.
    for (int& descriptor : held_)
        descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void descriptor_reserve::release() noexcept
{
    // Each entry becomes -1 as it is closed, so the destructor after an explicit release does not
    // close a number that has since been given to another file.
    for (int& descriptor : held_)
        if (descriptor >= 0)
            ::close(std::exchange(descriptor, -1));
}

descriptor_limit_result raise_and_log_descriptor_limit() noexcept
{
    const descriptor_limit_result result = raise_descriptor_limit();
    if (result.error)
        GDS_LOG(gds_helper::log::level::warn, gds_service::log_channel,
                "The descriptor limit stays at {}: raising it failed ({}).", result.before, result.error.message());
    else
        GDS_LOG(gds_helper::log::level::info, gds_service::log_channel, "Descriptor limit {} (was {}).", result.now,
                result.before);
    return result;
}

} // namespace unix
