// Reading and raising the usbfs memory limit.
#include "u3vdrv_service/usbfs_memory.h"

#include "gds_helper/environment.h"
#include "gds_helper/log/log.h"
#include "gds_helper/operator_message.h"
#include "gds_helper/property_store_env.h"
#include "gds_helper/system_root.h"
#include "u3vdrv_service/log_channel.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <string>

#include <fcntl.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace u3vdrv_service {

namespace {

namespace level = gds_helper::log::level;

// Below this the limit would starve a single camera; the kernel's own default is 16.
constexpr int64_t smallest_value = 16;
constexpr uint64_t fallback_total_memory = uint64_t{1} << 30;
constexpr size_t largest_read = 64;

std::optional<int32_t> read_current_value(const std::filesystem::path& parameter_file)
{
    const int descriptor = ::open(parameter_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    std::array<char, largest_read> buffer{};
    ssize_t got = 0;
    do {
        got = ::read(descriptor, buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    ::close(descriptor);
    if (got <= 0)
        return std::nullopt;
    std::string_view text(buffer.data(), static_cast<size_t>(got));
    text = text.substr(0, text.find('\0'));
    return parse_int(text);
}

// The candidate from the variable: its whole text a number of MiB from the
// smallest value on (as every number the environment gives is read). Nothing
// when the variable is not set, or (after a warning line, whatever the log
// level) when its text is no such number: the default then applies.
std::optional<int64_t> candidate_from_environment()
{
    const auto text = gds_helper::get_env(usbfs_memory_variable);
    if (!text)
        return std::nullopt;
    int64_t value = 0;
    if (gds_helper::property_store_env{}.read_int64(usbfs_memory_variable, value) || value < smallest_value ||
        value > std::numeric_limits<int32_t>::max()) {
        gds_helper::warn_setting(fmt::format("{}={} is not a whole number of MiB from {} to {}: the usbfs limit "
                                             "becomes a quarter of the RAM instead.",
                                             usbfs_memory_variable, *text, smallest_value,
                                             std::numeric_limits<int32_t>::max()));
        return std::nullopt;
    }
    return value;
}

int64_t candidate_from_memory(const usbfs_memory_platform& platform)
{
    std::optional<uint64_t> total = platform.total_memory ? platform.total_memory() : std::nullopt;
    if (!total) {
        GDS_LOG(level::warn, log_channel, "Failed to fetch totalram from sysinfo call.");
        total = fallback_total_memory;
    }
    GDS_LOG(level::trace, log_channel, "sysinfo.totalram = {} KiB.", *total >> 10);
    // A quarter of the RAM in MiB.
    return static_cast<int64_t>(std::min<uint64_t>(*total >> 22, std::numeric_limits<int32_t>::max()));
}

// The kernel reports a rejected value from the write itself, so the write is
// unbuffered and its result, and the close's, decide.
bool write_value(const std::filesystem::path& parameter_file, int64_t value)
{
    const int descriptor = ::open(parameter_file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (descriptor < 0) {
        GDS_LOG(level::warn, log_channel, "Failed to open '{}'", parameter_file.string());
        return false;
    }
    const std::string text = fmt::format("{}\n", value);
    ssize_t written = 0;
    do {
        written = ::write(descriptor, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    const bool closed = ::close(descriptor) == 0;
    if (written != static_cast<ssize_t>(text.size()) || !closed) {
        GDS_LOG(level::warn, log_channel, "Failed to write '{}' to '{}'", text, parameter_file.string());
        return false;
    }
    GDS_LOG(level::info, log_channel, "Wrote value of '{}' (MB) to usbfs_memory_mb.", value);
    return true;
}

} // namespace

std::optional<int32_t> parse_int(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    int64_t magnitude = 0;
    size_t digits = 0;
    for (const char each : text) {
        if (each < '0' || each > '9')
            break;
        magnitude = magnitude * 10 + (each - '0');
        if (magnitude > int64_t{std::numeric_limits<int32_t>::max()} + 1)
            return std::nullopt;
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(value);
}

std::optional<uint64_t> get_total_memory_size()
{
    struct sysinfo info{};
    if (::sysinfo(&info) != 0 || info.mem_unit == 0)
        return std::nullopt;
    return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

bool init_usbfs_memory_mb(const usbfs_memory_platform& platform)
{
    const std::optional<int32_t> current = read_current_value(platform.parameter_file);
    if (current)
        GDS_LOG(level::info, log_channel, "Current value of usbfs_memory_mb is '{}'.", *current);

    const std::optional<int64_t> wanted = candidate_from_environment();
    const int64_t candidate = wanted ? *wanted : candidate_from_memory(platform);
    if (candidate < smallest_value) {
        GDS_LOG(level::warn, log_channel,
                "A quarter of the RAM is {} MiB, below {}: usbfs_memory_mb is left as it is (set {} to raise it).",
                candidate, smallest_value, usbfs_memory_variable);
        return false;
    }
    // 0 means no limit at all; a value at least as large stays as the administrator set it.
    if (current && (*current == 0 || *current >= candidate)) {
        GDS_LOG(level::info, log_channel, "Kept value of '{}' (MB) of usbfs_memory_mb, not lowered to '{}'{}.",
                *current, candidate, wanted ? fmt::format(" ({})", usbfs_memory_variable) : std::string{});
        return false;
    }
    return write_value(platform.parameter_file, candidate);
}

bool init_usbfs_memory_mb()
{
    return init_usbfs_memory_mb({gds_helper::system_path(usbfs_memory_parameter), get_total_memory_size});
}

} // namespace u3vdrv_service
