// The flags word that every node read and write carries and passes on,
// unchanged, to every node it reads or writes in turn.
#pragma once

#include <cstdint>

namespace GenICam::access_flags {

/// Answer register accesses from the port's register cache only.
inline constexpr std::uint32_t cache_only = 0x100;
/// Read or write the device and leave the register cache untouched.
inline constexpr std::uint32_t bypass_cache = 0x200;
/// Skip Min, Max, Inc and valid-value-set checks of a value being set.
inline constexpr std::uint32_t skip_value_check = 0x400;
/// Skip the implemented, available, access-mode and locked checks.
inline constexpr std::uint32_t skip_access_check = 0x800;
/// String registers: transfer the bytes as they are (no cut at, no added NUL).
inline constexpr std::uint32_t raw_string = 0x1000;
/// Write even when pIsLocked is true.
inline constexpr std::uint32_t ignore_locked = 0x2000;

} // namespace GenICam::access_flags
