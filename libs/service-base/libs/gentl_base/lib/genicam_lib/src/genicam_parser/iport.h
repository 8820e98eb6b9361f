// GenICam::IPort: a Port node, bound by its user either to a device port or to
// a span of memory (event data, chunk data). Register nodes reach the device
// through it; while it is unbound their accesses fail with 0x80000116.
#pragma once

#include "genicam_parser/inode.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>

namespace GenICam {

class IDevicePort;

class IPort : public INode {
public:
    /// A bit set.
    using bind_flags = std::uint32_t;
    /// After (un)binding, every node that depends on the port drops its cached value and is notified.
    static constexpr bind_flags bind_notify = 1;
    /// Copy the bound bytes into a buffer owned by the port instead of referring to them.
    static constexpr bind_flags bind_copy = 2;
    /// Discard the port's register cache.
    static constexpr bind_flags bind_clear_cache = 4;

    /// The number of bytes read; 0x80000116 when unbound.
    virtual expected<std::size_t> read(std::uint64_t address, std::span<std::byte> destination,
                                       std::uint32_t flags) = 0;
    virtual std::error_code write(std::uint64_t address, std::span<const std::byte> source,
                                  std::uint32_t flags) = 0;
    virtual std::error_code bind(std::span<std::byte> memory, bind_flags flags) = 0;
    /// Refused with 0x80000005 while bound to a device port.
    virtual std::error_code bind_readonly(std::span<const std::byte> memory, bind_flags flags) = 0;
    /// Refused with 0x80000005 while already bound; the first binding stays.
    virtual std::error_code bind(IDevicePort* device_port, bind_flags flags) = 0;
    virtual std::error_code unbind(bind_flags flags) = 0;
    virtual bool is_bound() const = 0;
    /// ChunkID or pChunkID; 0x80000004 without either.
    virtual expected<std::uint64_t> get_chunk_id(std::uint32_t flags) = 0;

protected:
    virtual ~IPort() = default;
};

} // namespace GenICam
