// The behaviour behind one address range of a generated document's port: a
// register the service implements itself, or the document's own XML text.
// Entries see offsets from the start of their range, never absolute
// addresses; the register map owns them and dispatches port accesses to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

namespace genicam_gen {

/// The number of bytes an access reports, or why it failed (GenICam error
/// category, or whatever code a feature's function returned).
using port_access_result = std::expected<std::uint64_t, std::error_code>;

/// One generated register's behaviour. Owned through a pointer to this base
/// by the register map and then by the port registry; called on the caller's
/// thread without locks of its own.
class document_port_registry_entry {
public:
    virtual ~document_port_registry_entry() = default;
    virtual port_access_result read(std::uint64_t offset, std::span<std::byte> buffer) const = 0;
    virtual port_access_result write(std::uint64_t offset, std::span<const std::byte> data) const = 0;
    /// True for an entry that answers a read running past the end of its range
    /// with the bytes up to that end (the document text); every other entry
    /// gets only accesses that lie wholly inside its range.
    virtual bool shortens_reads_at_range_end() const noexcept { return false; }
    /// True for an entry whose every access reads or writes only memory it
    /// refers to and calls nothing else (no function, no callback): it
    /// reaches no camera, walks no selector and starts nothing, so its
    /// owner may serve it under a lock of its own. False unless the entry
    /// kind says so, so that an entry nobody judged keeps the strictest lock.
    virtual bool reaches_only_memory() const noexcept { return false; }
    /// For an entry that is a window onto the camera's own registers (its
    /// every access is one access of the camera at an address it computes,
    /// and nothing else): the camera address of `length` bytes at `offset`,
    /// or why the entry refuses them. Its owner may then reach the camera
    /// itself, as it reaches the camera's own registers, rather than run the
    /// entry's access as a whole. Empty for every other entry.
    virtual std::optional<port_access_result> camera_window_address(std::uint64_t offset,
                                                                    std::uint64_t length) const
    {
        (void)offset;
        (void)length;
        return std::nullopt;
    }

protected:
    document_port_registry_entry() = default;
    document_port_registry_entry(const document_port_registry_entry&) = default;
    document_port_registry_entry& operator=(const document_port_registry_entry&) = default;
};

/// One range of the port address space and the entry that serves it.
struct port_registry_range {
    std::uint64_t address = 0;
    std::uint64_t length = 0;
    std::unique_ptr<document_port_registry_entry> entry;

    /// True when the range holds `address`; overflow-free near the top of the address space.
    bool holds(std::uint64_t at) const noexcept { return at >= address && at - address < length; }
};

} // namespace genicam_gen
