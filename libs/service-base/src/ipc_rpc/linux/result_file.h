// Result blocks that travel as memory files instead of slot packets. The
// sender writes the block into a new memory file (memfd) with write(), so
// the kernel allocates its pages without a page fault in either process,
// seals it against shrinking and growing (and the seals themselves), and
// hands the receiver a descriptor opened for reading only. The receiver
// checks the seals and the size before it reads the file with pread() into
// its own buffer: no mapping, so neither a fault nor a SIGBUS, whatever the
// file turns out to be.
//
// The file is not sealed against writing: the sender keeps its own
// descriptor and, once the receiver acknowledges the file (or the
// connection ends), punches its pages out. A receiver that keeps the
// descriptor after acknowledging then holds an empty file, never memory the
// sender has stopped counting. (A write seal would forbid that release.)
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

/// The sender's descriptor (read-write, kept for release) and the one to
/// hand over (read-only).
struct result_file {
    unique_fd own;
    unique_fd for_peer;
};

/// A sealed memory file holding `block`; errno values on failure.
std::expected<result_file, std::error_code> create_result_file(std::span<const std::byte> block) noexcept;

/// Frees the file's pages, whoever still holds a descriptor of it.
void release_result_file(int own) noexcept;

/// Checks a received file (a sealed memory file of exactly `size` bytes) and
/// reads it whole into `out`. EPERM when it is no memory file or lacks a
/// seal, EINVAL for another size, EIO when it reads short; `out` is empty
/// on failure.
std::error_code read_result_file(int descriptor, uint64_t size, std::vector<std::byte>& out) noexcept;

} // namespace ipc_rpc::impl_linux
