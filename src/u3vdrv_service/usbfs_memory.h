// The Linux limit on the memory that all user-space USB transfers together
// may hold (the usbcore parameter usbfs_memory_mb, in MiB). The service raises
// it at backend start to ORV_GENTL_U3V_USBFS_MEMORY or, without the variable,
// to a quarter of the RAM, so that several cameras can stream at once (a
// variable whose whole text is no number of MiB from 16 on is reported and
// the quarter of the RAM applies). The
// value is only ever raised: a larger (or unlimited, 0) value the
// administrator set is kept. Without the right to write the parameter the
// service runs on with the limit it finds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace u3vdrv_service {

inline constexpr std::string_view usbfs_memory_parameter = "/sys/module/usbcore/parameters/usbfs_memory_mb";
inline constexpr std::string_view usbfs_memory_variable = "ORV_GENTL_U3V_USBFS_MEMORY";

/// An optional minus sign, then decimal digits up to the first other
/// character (the parameter file's "4096\n"); nothing without a digit or
/// outside the 32-bit signed range.
std::optional<int32_t> parse_int(std::string_view text);

/// Total RAM in bytes from sysinfo; nothing when it fails or reports unit 0.
std::optional<uint64_t> get_total_memory_size();

/// Where the parameter lives and how much RAM the machine has; tests give
/// their own so they never touch the real parameter.
struct usbfs_memory_platform {
    std::filesystem::path parameter_file;
    std::function<std::optional<uint64_t>()> total_memory;
};

/// True when a value was written.
bool init_usbfs_memory_mb(const usbfs_memory_platform& platform);
/// The same on the machine's parameter (below the test root when one is set).
bool init_usbfs_memory_mb();

} // namespace u3vdrv_service
