// Blocks that travel as memory files instead of slot packets (results to
// the client, large parameters to the service), as the receiver takes them.
// The sender makes the file (see reusable_result_file), seals it against
// shrinking and growing (and the seals themselves), and hands the receiver a
// descriptor opened for reading only. The receiver checks the seals and the
// size before it reads the file with pread() into its own buffer: no
// mapping, so neither a fault nor a SIGBUS, whatever the file turns out to
// be.
//
// The file is not sealed against writing: the sender fills it again for a
// later block, and frees its pages when it lets it go. (A write seal would
// forbid both.)
#pragma once

#include "ipc_rpc/linux/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <system_error>
#include <vector>

namespace ipc_rpc::impl_linux {

/// What a received result file must carry.
inline constexpr int result_file_seals = 0x0001 | 0x0002 | 0x0004; // F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW

/// The size of a sealed memory file, checked by calls that never block
/// (whatever the descriptor is: a socket or a file of a FUSE mount is
/// refused before anything could wait on it). EPERM when it is no memory
/// file or lacks a seal.
std::expected<uint64_t, std::error_code> sealed_file_size(int descriptor) noexcept;

/// Checks a received file (a sealed memory file of exactly `size` bytes) and
/// reads it whole into `out`. EPERM when it is no memory file or lacks a
/// seal, EINVAL for another size, EIO when it reads short; `out` is empty
/// on failure.
std::error_code read_result_file(int descriptor, uint64_t size, std::vector<std::byte>& out) noexcept;

} // namespace ipc_rpc::impl_linux
