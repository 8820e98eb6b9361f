// Reads and writes of a camera's own registers, below the service's
// software-register overlay: what the overlay does not answer goes here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <system_error>

namespace gds_service {

class camera_register_rw_interface {
public:
    virtual ~camera_register_rw_interface() = default;
    /// The number of bytes read.
    virtual std::expected<std::uint64_t, std::error_code> read(std::uint64_t address, std::span<std::byte> buffer,
                                                               std::uint32_t flags, std::uint64_t timeout) = 0;
    /// The number of bytes written.
    virtual std::expected<std::uint64_t, std::error_code> write(std::uint64_t address,
                                                                std::span<const std::byte> data,
                                                                std::uint32_t flags, std::uint64_t timeout) = 0;
    /// The most bytes one transfer to or from the camera carries; a larger
    /// access is carried in several. 0 when not known.
    virtual std::uint64_t max_read_transfer() const { return 0; }
    virtual std::uint64_t max_write_transfer() const { return 0; }
    /// True when each transfer of read() and write() takes its turn on the
    /// camera's channel and only then enters the gate the calling thread
    /// names (gds_helper::camera_transfer_gate); false when the caller must
    /// hold the gate across each call itself.
    virtual bool transfers_enter_the_gate() const { return false; }

protected:
    camera_register_rw_interface() = default;
    camera_register_rw_interface(const camera_register_rw_interface&) = default;
    camera_register_rw_interface& operator=(const camera_register_rw_interface&) = default;
};

} // namespace gds_service
