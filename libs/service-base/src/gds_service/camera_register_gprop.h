// The hidden CameraRegisterControl features of every served camera document:
// an address and a 32-bit value shared by all clients and documents of the
// camera, read and write commands that move the value from or to the camera
// register at the address, and a 1 MiB address space onto camera memory from
// the address on. Camera accesses go through the device's camera-register
// interface, below the software-register overlay.
#pragma once

#include "gds_service/camera_register_rw_interface.h"

#include <atomic>
#include <cstdint>

namespace gds_service {

class device_document_builder;

class camera_register_gprop {
public:
    /// Length of the address-space register.
    static constexpr std::uint64_t address_space_length = 0x100000;

    explicit camera_register_gprop(camera_register_rw_interface& port) : port_(port) {}
    camera_register_gprop(const camera_register_gprop&) = delete;
    camera_register_gprop& operator=(const camera_register_gprop&) = delete;

    /// Adds the nodes and their registers to the document being assembled and
    /// lists the category in its root. The object must outlive the document.
    void add_to(device_document_builder& builder);

    std::uint64_t address() const noexcept { return address_.load(); }
    std::uint32_t value() const noexcept { return value_.load(); }

private:
    std::error_code camera_write();
    std::error_code camera_read();

    std::atomic<std::uint64_t> address_{0};
    std::atomic<std::uint32_t> value_{0};
    camera_register_rw_interface& port_;
};

} // namespace gds_service
